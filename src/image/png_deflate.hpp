#pragma once

#include <cstddef>
#include <cstdint>

namespace velamark::image_detail {

// Deflate (RFC 1951) for filtered PNG rows, matching only runs of the byte before (distance 1)
// with the same greedy choice as zlib's run-length strategy, but a few times faster. Blocks
// are cut where zlib cuts them, and neighbouring ones joined where one block costs less than
// two; each is stored, fixed or dynamic, whichever is the smallest.
//
// With `last`, the final block ends the stream. Otherwise the output ends with an empty stored
// block that brings it to a whole byte (a sync flush), so that another such run of blocks can
// follow it in the same stream. Nothing refers to bytes before `data`: each call starts afresh.
//
// `out` must hold deflate_runs_bound(size) bytes; returns the number of bytes written.
std::size_t deflate_runs(const std::uint8_t* data, std::size_t size, bool last, std::uint8_t* out);

std::size_t deflate_runs_bound(std::size_t size);

}  // namespace velamark::image_detail
