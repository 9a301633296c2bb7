#include "image/png_deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace velamark::image_detail {
namespace {

// zlib's block length at its default memory level: it closes a block after this many symbols.
constexpr std::size_t kBlockSymbols = 16383;
constexpr std::size_t kMinRun = 3;
constexpr std::size_t kMaxRun = 258;
constexpr std::size_t kStoredMax = 65535;
constexpr int kLitLenCodes = 286;
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeLength = 15;
constexpr int kMaxCodeLengthCodeLength = 7;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which the lengths of the code-length code are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// The index (0 … 28) of the length code of every run length 3 … 258.
struct LengthCodes {
  std::array<std::uint8_t, kMaxRun + 1> of{};
  constexpr LengthCodes() {
    for (std::size_t length = kMinRun; length <= kMaxRun; ++length) {
      std::uint8_t code = 0;
      while (code + 1 < 29 && kLengthBase[code + 1] <= length) {
        ++code;
      }
      of[length] = code;
    }
  }
};
constexpr LengthCodes kLengthCodes;

// Symbols as the tokenizer leaves them: a literal byte (0 … 255), or 256 + run length − 3 for a
// run of the byte before.
constexpr std::uint16_t run_symbol(std::size_t length) {
  return static_cast<std::uint16_t>(256 + length - kMinRun);
}

std::uint32_t reverse_bits(std::uint32_t code, int length) {
  std::uint32_t reversed = 0;
  for (int i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Canonical Huffman codes for the given lengths, bit-reversed for LSB-first output.
void make_codes(const std::uint8_t* lengths, int count, std::uint32_t* codes) {
  std::uint32_t per_length[kMaxCodeLength + 1] = {};
  for (int s = 0; s < count; ++s) {
    ++per_length[lengths[s]];
  }
  per_length[0] = 0;
  std::uint32_t next[kMaxCodeLength + 2] = {};
  std::uint32_t code = 0;
  for (int bits = 1; bits <= kMaxCodeLength; ++bits) {
    code = (code + per_length[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int s = 0; s < count; ++s) {
    if (lengths[s] != 0) {
      codes[s] = reverse_bits(next[lengths[s]]++, lengths[s]);
    }
  }
}

// Minimum-redundancy code lengths, in place, for weights sorted in ascending order (Moffat and
// Katajainen's in-place method): on return weights[i] is the length of the i-th symbol.
void minimum_redundancy(std::uint32_t* weights, int n) {
  weights[0] += weights[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || weights[root] < weights[leaf]) {
      weights[next] = weights[root];
      weights[root++] = static_cast<std::uint32_t>(next);
    } else {
      weights[next] = weights[leaf++];
    }
    if (leaf >= n || (root < next && weights[root] < weights[leaf])) {
      weights[next] += weights[root];
      weights[root++] = static_cast<std::uint32_t>(next);
    } else {
      weights[next] += weights[leaf++];
    }
  }
  weights[n - 2] = 0;
  for (int next = n - 3; next >= 0; --next) {
    weights[next] = weights[weights[next]] + 1;
  }
  int available = 1, used = 0, depth = 0;
  root = n - 2;
  int next = n - 1;
  while (available > 0) {
    while (root >= 0 && weights[root] == static_cast<std::uint32_t>(depth)) {
      ++used;
      --root;
    }
    while (available > used) {
      weights[next--] = static_cast<std::uint32_t>(depth);
      --available;
    }
    available = 2 * used;
    ++depth;
    used = 0;
  }
}

// Huffman code lengths of at most `limit` bits for `count` symbols. At least two symbols get a
// code, so that every code is complete (a single-symbol code is refused by some decoders).
void build_lengths(const std::uint32_t* freq, int count, int limit, std::uint8_t* lengths) {
  std::uint64_t keys[kLitLenCodes];
  int used = 0;
  for (int s = 0; s < count; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) {
      keys[used++] = std::uint64_t{freq[s]} << 16 | static_cast<std::uint64_t>(s);
    }
  }
  for (int s = 0; used < 2; ++s) {
    if (freq[s] == 0) {
      keys[used++] = static_cast<std::uint64_t>(s);  // weight 0: the longest code
    }
  }
  std::sort(keys, keys + used);
  std::uint32_t weights[kLitLenCodes];
  for (int i = 0; i < used; ++i) {
    weights[i] = static_cast<std::uint32_t>(keys[i] >> 16);
  }
  minimum_redundancy(weights, used);

  // Codes longer than the limit are folded back in (as miniz and others do): the Kraft sum is
  // restored by lengthening the longest codes that are still short enough.
  std::uint32_t per_length[kLitLenCodes + 1] = {};
  for (int i = 0; i < used; ++i) {
    ++per_length[std::min<std::uint32_t>(weights[i], kLitLenCodes)];
  }
  for (int bits = limit + 1; bits <= kLitLenCodes; ++bits) {
    per_length[limit] += per_length[bits];
    per_length[bits] = 0;
  }
  std::uint32_t kraft = 0;
  for (int bits = limit; bits > 0; --bits) {
    kraft += per_length[bits] << (limit - bits);
  }
  while (kraft != (1u << limit)) {
    --per_length[limit];
    for (int bits = limit - 1; bits > 0; --bits) {
      if (per_length[bits] != 0) {
        --per_length[bits];
        per_length[bits + 1] += 2;
        break;
      }
    }
    --kraft;
  }
  // The most frequent symbols (the end of the sorted keys) get the shortest codes.
  int i = used;
  for (int bits = 1; bits <= limit; ++bits) {
    for (std::uint32_t k = per_length[bits]; k > 0; --k) {
      lengths[keys[--i] & 0xFFFF] = static_cast<std::uint8_t>(bits);
    }
  }
}

// Bits go out least significant first; whole 32-bit words are stored as they fill.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  void put(std::uint32_t bits, unsigned count) {
    buffer_ |= std::uint64_t{bits} << count_;
    count_ += count;
    if (count_ >= 32) {
      store32(static_cast<std::uint32_t>(buffer_));
      buffer_ >>= 32;
      count_ -= 32;
    }
  }

  // Pads with zero bits to a whole byte.
  void align() {
    while (count_ > 0) {
      *out_++ = static_cast<std::uint8_t>(buffer_);
      buffer_ >>= 8;
      count_ = count_ > 8 ? count_ - 8 : 0;
    }
    buffer_ = 0;
  }

  // Only after align().
  void put_bytes(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
      return;
    }
    std::memcpy(out_, bytes, count);
    out_ += count;
  }

  unsigned pending_bits() const { return count_; }
  std::uint8_t* position() const { return out_; }

 private:
  void store32(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out_, &word, 4);
    } else {
      out_[0] = static_cast<std::uint8_t>(word);
      out_[1] = static_cast<std::uint8_t>(word >> 8);
      out_[2] = static_cast<std::uint8_t>(word >> 16);
      out_[3] = static_cast<std::uint8_t>(word >> 24);
    }
    out_ += 4;
  }

  std::uint8_t* out_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

// A run of symbols with their counts and the bytes they stand for.
struct Span {
  std::size_t first_symbol = 0;
  std::size_t symbol_count = 0;
  std::size_t first_byte = 0;
  std::size_t byte_count = 0;
  std::uint32_t freq[kLitLenCodes] = {};
  std::uint32_t runs = 0;

  void append(const Span& next) {
    symbol_count += next.symbol_count;
    byte_count += next.byte_count;
    for (int s = 0; s < kLitLenCodes; ++s) {
      freq[s] += next.freq[s];
    }
    freq[kEndOfBlock] = 1;
    runs += next.runs;
  }
};

// Greedy runs, as zlib's run-length strategy: at every byte, a run of at least three copies
// of the byte before is taken whole (up to 258 bytes); otherwise the byte is a literal. Stops
// after kBlockSymbols symbols or at the end of the data.
void tokenize(const std::uint8_t* data, std::size_t size, std::uint16_t* symbols, Span& span) {
  std::size_t at = span.first_byte;
  std::uint16_t* out = symbols + span.first_symbol;
  std::size_t n = 0;
  while (n < kBlockSymbols && at < size) {
    if (at > 0 && size - at >= kMinRun) {
      const std::uint8_t prev = data[at - 1];
      if (data[at] == prev && data[at + 1] == prev && data[at + 2] == prev) {
        const std::size_t max = std::min(kMaxRun, size - at);
        std::size_t length = kMinRun;
        const std::uint64_t pattern = prev * 0x0101010101010101ull;
        bool ended = false;
        while (length + 8 <= max) {
          std::uint64_t word;
          std::memcpy(&word, data + at + length, 8);
          const std::uint64_t differs = word ^ pattern;
          if (differs != 0) {
            length += static_cast<std::size_t>(std::endian::native == std::endian::little
                                                   ? std::countr_zero(differs)
                                                   : std::countl_zero(differs)) >>
                      3;
            ended = true;
            break;
          }
          length += 8;
        }
        if (!ended) {
          while (length < max && data[at + length] == prev) {
            ++length;
          }
        }
        out[n++] = run_symbol(length);
        ++span.freq[257 + kLengthCodes.of[length]];
        ++span.runs;
        at += length;
        continue;
      }
    }
    out[n++] = data[at];
    ++span.freq[data[at]];
    ++at;
  }
  span.symbol_count = n;
  span.byte_count = at - span.first_byte;
  span.freq[kEndOfBlock] = 1;
}

// A code for every symbol of the tokenizer (literals, then runs with their extra bits and the
// distance code), so each symbol is one lookup and one write.
struct SymbolCodes {
  std::uint32_t bits[512];
  std::uint8_t count[512];
  std::uint32_t end_bits;
  std::uint8_t end_count;
};

void make_symbol_codes(const std::uint8_t* litlen_lengths, const std::uint32_t* litlen_codes,
                       std::uint32_t distance_code, unsigned distance_length, SymbolCodes& out) {
  for (int s = 0; s < 256; ++s) {
    out.bits[s] = litlen_codes[s];
    out.count[s] = litlen_lengths[s];
  }
  for (std::size_t length = kMinRun; length <= kMaxRun; ++length) {
    const int index = kLengthCodes.of[length];
    const int code = 257 + index;
    std::uint32_t bits = litlen_codes[code];
    unsigned count = litlen_lengths[code];
    bits |= static_cast<std::uint32_t>(length - kLengthBase[index]) << count;
    count += kLengthExtra[index];
    bits |= distance_code << count;
    count += distance_length;
    out.bits[run_symbol(length)] = bits;
    out.count[run_symbol(length)] = static_cast<std::uint8_t>(count);
  }
  out.end_bits = litlen_codes[kEndOfBlock];
  out.end_count = litlen_lengths[kEndOfBlock];
}

struct FixedCode {
  std::uint8_t lengths[288];
  SymbolCodes symbols;
  FixedCode() {
    for (int s = 0; s < 288; ++s) {
      lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    std::uint32_t codes[288] = {};
    make_codes(lengths, 288, codes);
    make_symbol_codes(lengths, codes, 0, 5, symbols);
  }
};

const FixedCode& fixed_code() {
  static const FixedCode code;
  return code;
}

// The code lengths of both codes as code-length symbols: 0–15 a length, 16 the one before
// again 3–6 times, 17 zeros 3–10 times, 18 zeros 11–138 times.
struct LengthRun {
  std::uint8_t symbol;
  std::uint8_t extra;
};

std::size_t encode_lengths(const std::uint8_t* lengths, std::size_t count, LengthRun* out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count;) {
    const std::uint8_t length = lengths[i];
    std::size_t run = 1;
    while (i + run < count && lengths[i + run] == length) {
      ++run;
    }
    i += run;
    if (length == 0) {
      while (run >= 11) {
        const std::size_t r = std::min<std::size_t>(run, 138);
        out[n++] = {18, static_cast<std::uint8_t>(r - 11)};
        run -= r;
      }
      if (run >= 3) {
        out[n++] = {17, static_cast<std::uint8_t>(run - 3)};
        run = 0;
      }
    } else {
      out[n++] = {length, 0};
      --run;
      while (run >= 3) {
        const std::size_t r = std::min<std::size_t>(run, 6);
        out[n++] = {16, static_cast<std::uint8_t>(r - 3)};
        run -= r;
      }
    }
    while (run > 0) {
      out[n++] = {length, 0};
      --run;
    }
  }
  return n;
}

constexpr unsigned length_run_extra_bits(std::uint8_t symbol) {
  return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0;
}

std::uint64_t symbol_bits(const std::uint32_t* freq, const std::uint8_t* lengths) {
  std::uint64_t bits = 0;
  for (int s = 0; s < kLitLenCodes; ++s) {
    bits += std::uint64_t{freq[s]} * lengths[s];
  }
  for (int index = 0; index < 29; ++index) {
    bits += std::uint64_t{freq[257 + index]} * kLengthExtra[index];
  }
  return bits;
}

// Bits of a stored copy of `size` bytes starting `pending` bits into a byte.
std::uint64_t stored_bits(std::size_t size, unsigned pending) {
  std::uint64_t bits = 0;
  unsigned at = pending % 8;
  do {
    const std::size_t piece = std::min(size, kStoredMax);
    bits += 3 + (8 - (at + 3) % 8) % 8 + 32 + std::uint64_t{piece} * 8;
    at = 0;
    size -= piece;
  } while (size > 0);
  return bits;
}

void write_symbols(BitWriter& out, const std::uint16_t* symbols, std::size_t count,
                   const SymbolCodes& codes) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t s = symbols[i];
    out.put(codes.bits[s], codes.count[s]);
  }
  out.put(codes.end_bits, codes.end_count);
}

void write_stored(BitWriter& out, const std::uint8_t* raw, std::size_t size, bool final) {
  do {
    const std::size_t piece = std::min(size, kStoredMax);
    size -= piece;
    out.put(final && size == 0 ? 1u : 0u, 3);
    out.align();
    const std::uint8_t header[4] = {
        static_cast<std::uint8_t>(piece), static_cast<std::uint8_t>(piece >> 8),
        static_cast<std::uint8_t>(~piece), static_cast<std::uint8_t>(~piece >> 8)};
    out.put_bytes(header, 4);
    out.put_bytes(raw, piece);
    raw += piece;
  } while (size > 0);
}

// The distance code: only its first symbol (distance 1) is ever used; it is given a partner
// so that the code is complete.
constexpr int kDistanceCount = 2;
constexpr std::uint8_t kDistanceLengths[kDistanceCount] = {1, 1};

// A block's dynamic code and what each form of the block would cost, in bits.
struct BlockPlan {
  std::uint8_t lengths[kLitLenCodes];
  int litlen_count = 0;
  LengthRun runs[kLitLenCodes + kDistanceCount];
  std::size_t run_count = 0;
  std::uint8_t run_lengths[19];
  int order_count = 0;
  std::uint64_t dynamic_bits = 0;
  std::uint64_t fixed_bits = 0;

  explicit BlockPlan(const Span& span) {
    build_lengths(span.freq, kLitLenCodes, kMaxCodeLength, lengths);
    litlen_count = kLitLenCodes;
    while (litlen_count > 257 && lengths[litlen_count - 1] == 0) {
      --litlen_count;
    }
    // Both codes' lengths are sent as one sequence: a repeat may run from one into the other.
    std::uint8_t sent[kLitLenCodes + kDistanceCount];
    std::memcpy(sent, lengths, static_cast<std::size_t>(litlen_count));
    std::memcpy(sent + litlen_count, kDistanceLengths, kDistanceCount);
    run_count = encode_lengths(sent, static_cast<std::size_t>(litlen_count + kDistanceCount), runs);
    std::uint32_t run_freq[19] = {};
    for (std::size_t i = 0; i < run_count; ++i) {
      ++run_freq[runs[i].symbol];
    }
    build_lengths(run_freq, 19, kMaxCodeLengthCodeLength, run_lengths);
    order_count = 19;
    while (order_count > 4 && run_lengths[kCodeLengthOrder[order_count - 1]] == 0) {
      --order_count;
    }
    dynamic_bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(order_count);
    for (std::size_t i = 0; i < run_count; ++i) {
      dynamic_bits += run_lengths[runs[i].symbol] + length_run_extra_bits(runs[i].symbol);
    }
    dynamic_bits +=
        symbol_bits(span.freq, lengths) + std::uint64_t{span.runs} * kDistanceLengths[0];
    fixed_bits = 3 + symbol_bits(span.freq, fixed_code().lengths) + std::uint64_t{span.runs} * 5;
  }

  std::uint64_t bits(std::size_t byte_count, unsigned pending) const {
    return std::min({dynamic_bits, fixed_bits, stored_bits(byte_count, pending)});
  }
};

void write_block(BitWriter& out, const BlockPlan& plan, const Span& span, const std::uint8_t* data,
                 const std::uint16_t* symbols, bool final) {
  const std::uint64_t stored = stored_bits(span.byte_count, out.pending_bits());
  const std::uint16_t* block_symbols = symbols + span.first_symbol;
  if (stored < plan.dynamic_bits && stored < plan.fixed_bits) {
    write_stored(out, data + span.first_byte, span.byte_count, final);
    return;
  }
  if (plan.fixed_bits <= plan.dynamic_bits) {
    out.put((final ? 1u : 0u) | 1u << 1, 3);
    write_symbols(out, block_symbols, span.symbol_count, fixed_code().symbols);
    return;
  }
  out.put((final ? 1u : 0u) | 2u << 1, 3);
  out.put(static_cast<std::uint32_t>(plan.litlen_count - 257), 5);
  out.put(kDistanceCount - 1, 5);
  out.put(static_cast<std::uint32_t>(plan.order_count - 4), 4);
  for (int i = 0; i < plan.order_count; ++i) {
    out.put(plan.run_lengths[kCodeLengthOrder[i]], 3);
  }
  std::uint32_t run_codes[19] = {};
  make_codes(plan.run_lengths, 19, run_codes);
  for (std::size_t i = 0; i < plan.run_count; ++i) {
    const std::uint8_t s = plan.runs[i].symbol;
    out.put(run_codes[s], plan.run_lengths[s]);
    if (const unsigned extra = length_run_extra_bits(s); extra != 0) {
      out.put(plan.runs[i].extra, extra);
    }
  }
  std::uint32_t codes[kLitLenCodes] = {};
  make_codes(plan.lengths, kLitLenCodes, codes);
  std::uint32_t distance_codes[kDistanceCount] = {};
  make_codes(kDistanceLengths, kDistanceCount, distance_codes);
  SymbolCodes symbol_codes;
  make_symbol_codes(plan.lengths, codes, distance_codes[0], kDistanceLengths[0], symbol_codes);
  write_symbols(out, block_symbols, span.symbol_count, symbol_codes);
}

}  // namespace

std::size_t deflate_runs_bound(std::size_t size) {
  // Never more than stored blocks: 5 bytes for each block and each 64 KiB, the closing empty
  // block and the last partial byte.
  return size + 5 * (size / kStoredMax + size / kBlockSymbols + 3) + 16;
}

std::size_t deflate_runs(const std::uint8_t* data, std::size_t size, bool last, std::uint8_t* out) {
  BitWriter writer(out);
  if (size == 0) {
    if (last) {
      // An empty stream: one final fixed block holding only its end.
      writer.put(1u | 1u << 1, 3);
      writer.put(fixed_code().symbols.end_bits, fixed_code().symbols.end_count);
    }
  } else {
    // The data is cut where zlib would end its blocks; two neighbouring pieces become one block
    // whenever that costs fewer bits than two, so the output is never larger than with zlib's
    // cuts and often smaller (one code table less).
    // Room for one more piece of symbols at a time: a band's worth of symbols at once would be
    // a large block of fresh pages, of which runs use only a small part.
    std::vector<std::uint16_t> symbols(kBlockSymbols);
    auto group = std::make_unique<Span>();
    auto piece = std::make_unique<Span>();
    tokenize(data, size, symbols.data(), *group);
    std::optional<BlockPlan> group_plan;
    group_plan.emplace(*group);
    while (group->first_byte + group->byte_count < size) {
      *piece = Span{};
      piece->first_symbol = group->first_symbol + group->symbol_count;
      piece->first_byte = group->first_byte + group->byte_count;
      symbols.resize(piece->first_symbol + kBlockSymbols);
      tokenize(data, size, symbols.data(), *piece);
      const BlockPlan piece_plan(*piece);
      Span joined = *group;
      joined.append(*piece);
      BlockPlan joined_plan(joined);
      if (joined_plan.bits(joined.byte_count, 0) <
          group_plan->bits(group->byte_count, 0) + piece_plan.bits(piece->byte_count, 0)) {
        *group = joined;
        group_plan.emplace(joined_plan);
        continue;
      }
      write_block(writer, *group_plan, *group, data, symbols.data(), false);
      // The written symbols are done with: the piece's move to the front.
      std::copy_n(symbols.begin() + static_cast<std::ptrdiff_t>(piece->first_symbol),
                  piece->symbol_count, symbols.begin());
      piece->first_symbol = 0;
      *group = *piece;
      group_plan.emplace(piece_plan);
    }
    write_block(writer, *group_plan, *group, data, symbols.data(), last);
  }
  if (!last) {
    write_stored(writer, nullptr, 0, false);
  }
  writer.align();
  return static_cast<std::size_t>(writer.position() - out);
}

}  // namespace velamark::image_detail
