#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/base64.hpp"
#include "image/png_deflate.hpp"

namespace velamark {
namespace {

using image_detail::deflate_runs;
using image_detail::deflate_runs_bound;

Bytes compress(const Bytes& data, bool last) {
  Bytes out(deflate_runs_bound(data.size()));
  out.resize(deflate_runs(data.data(), data.size(), last, out.data()));
  return out;
}

// zlib's raw inflate of `stream`; true in `ended` when the stream's final block was seen.
Bytes inflate_raw(const Bytes& stream, std::size_t expected, bool& ended) {
  Bytes out(expected + 64);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_SYNC_FLUSH);
  ended = status == Z_STREAM_END;
  EXPECT_TRUE(status == Z_OK || status == Z_STREAM_END) << status;
  EXPECT_EQ(z.avail_in, 0u);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (auto& b : out) {
    b = static_cast<std::uint8_t>(random());
  }
  return out;
}

// Runs of every length around the limits of the length codes (3, 258, and just past 258),
// between literals, as filtered screenshot rows have them.
Bytes runs_of_every_length() {
  Bytes out;
  for (std::size_t length = 1; length <= 600; ++length) {
    out.push_back(static_cast<std::uint8_t>(length * 7));
    out.insert(out.end(), length, static_cast<std::uint8_t>(length));
  }
  return out;
}

// Long stretches of zeros with a few literals, more symbols than one block holds, then noise:
// blocks that are worth joining and blocks that are not.
Bytes mixed_blocks() {
  Bytes out(300000, 0);
  std::mt19937 random(3);
  for (std::size_t i = 0; i < out.size(); i += 1 + random() % 9) {
    out[i] = static_cast<std::uint8_t>(random() % 5);
  }
  Bytes noise = random_bytes(90000, 4);
  out.insert(out.end(), noise.begin(), noise.end());
  out.insert(out.end(), 5000, 0);
  return out;
}

// Symbol counts that grow like the Fibonacci numbers: unlimited Huffman codes for them would
// be 18 bits long, past deflate's 15, so the encoder must limit them.
Bytes fibonacci_counts() {
  Bytes out;
  std::uint32_t previous = 1, count = 1;
  for (std::uint8_t symbol = 0; symbol < 19; ++symbol) {
    // Shuffled below: a few runs of the commonest symbols form, which only adds run symbols.
    for (std::uint32_t i = 0; i < count; ++i)
      out.push_back(static_cast<std::uint8_t>(symbol * 13 + 1));
    const std::uint32_t next = previous + count;
    previous = count;
    count = next;
  }
  std::shuffle(out.begin(), out.end(), std::mt19937(7));
  return out;
}

TEST(DeflateRuns, ZlibInflatesEveryKindOfBlockExactly) {
  const std::pair<std::string, Bytes> cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"three equal bytes", {9, 9, 9}},
      {"a long run", Bytes(100000, 0)},
      {"noise, stored", random_bytes(200000, 1)},
      {"short noise", random_bytes(40, 2)},
      {"runs of every length", runs_of_every_length()},
      {"mixed blocks", mixed_blocks()},
      {"Fibonacci symbol counts", fibonacci_counts()},
  };
  for (const auto& [name, data] : cases) {
    for (bool last : {true, false}) {
      const Bytes stream = compress(data, last);
      bool ended = false;
      EXPECT_EQ(inflate_raw(stream, data.size(), ended), data) << name << " last=" << last;
      EXPECT_EQ(ended, last) << name;
      EXPECT_LE(stream.size(), deflate_runs_bound(data.size())) << name;
    }
  }
}

TEST(DeflateRuns, PiecesJoinIntoOneStream) {
  // Each piece starts afresh and ends on a whole byte, so their concatenation is one stream.
  const Bytes pieces[] = {runs_of_every_length(), random_bytes(70000, 5), Bytes(3, 1),
                          mixed_blocks()};
  Bytes joined, expected;
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    const Bytes stream = compress(pieces[i], i + 1 == std::size(pieces));
    joined.insert(joined.end(), stream.begin(), stream.end());
    expected.insert(expected.end(), pieces[i].begin(), pieces[i].end());
  }
  bool ended = false;
  EXPECT_EQ(inflate_raw(joined, expected.size(), ended), expected);
  EXPECT_TRUE(ended);
}

TEST(DeflateRuns, NoLargerThanStoredAndSmallOnRuns) {
  const Bytes noise = random_bytes(300000, 6);
  // Stored blocks cost 5 bytes for each 64 KiB, and the closing empty block 5 more.
  EXPECT_LE(compress(noise, false).size(), noise.size() + 5 * (noise.size() / 65535 + 2));
  EXPECT_LT(compress(Bytes(1 << 20, 0), true).size(), 3000u);
}

}  // namespace
}  // namespace velamark
