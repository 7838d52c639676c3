#include "agent/frame.h"

#include <turbojpeg.h>
#include <xxhash.h>
#if defined(__x86_64__) && !defined(XXH_INLINE_ALL)
// Replaces the XXH3 calls below with the library's entry points that pick the widest vector unit
// of the running processor (AVX2, AVX-512) instead of the SSE2 baseline: the same hashes, about
// four times faster on pixels in cache. The Windows build uses xxHash's headers alone
// (XXH_INLINE_ALL), which have no such entry points: it hashes with the SSE2 baseline.
#include <xxh_x86dispatch.h>
#endif

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "util/bytes.h"

namespace brevanta {

namespace {

std::uint64_t drawSeed() {
  std::uint64_t seed = 0;
  util::randomBytes(std::span(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed));
  return seed;
}

const std::uint64_t frameSeed = drawSeed();

#if defined(__x86_64__)
// The library's AVX code returns with the upper halves of the vector registers in use; until they
// are cleared, the SSE code that follows (the downscale, and any other in the process) runs at
// half speed.
__attribute__((target("avx"))) void clearUpperHalves() { __builtin_ia32_vzeroupper(); }
const bool hashUsesAvx = __builtin_cpu_supports("avx");
void afterHashing() {
  if (hashUsesAvx) clearUpperHalves();
}
#else
void afterHashing() {}
#endif

// Sums of a block of n pixels stay below 2^24 (n ≤ 65536); for such sums, multiplying by
// ceil(2^(24+l) / n), l = ceil(log2 n), and shifting by 24 + l gives exactly sum / n.
constexpr int sumBits = 24;

int log2Ceil(std::uint64_t n) {
  int l = 0;
  while ((std::uint64_t{1} << l) < n) ++l;
  return l;
}

BoxFilter::Reciprocal reciprocalOf(std::uint64_t n) {
  int shift = sumBits + log2Ceil(n);
  return {n <= (1u << 16) ? ((std::uint64_t{1} << shift) + n - 1) / n : 0, shift, static_cast<std::uint32_t>(n)};
}

inline std::uint8_t divide(std::uint32_t sum, const BoxFilter::Reciprocal& r) {
  if (r.multiplier == 0) return static_cast<std::uint8_t>(sum / r.count);  // blocks too large for the multiplier
  return static_cast<std::uint8_t>((sum * r.multiplier) >> r.shift);
}

// Blocks of at most 2 × 2 pixels (ratios up to 2) are counted as 2 × 2 blocks whose single rows
// and columns appear twice: every mean is then four pixels added and shifted right by 2, and
// doubling both the sum and the count keeps the truncated mean exact ((2a + 2b) / 4 = (a + b) / 2).
// Sums of four bytes fit 16-bit lanes. GCC's vector types become SSE2 on x86-64 and NEON on ARM;
// the lanes are read little-endian, as the pixels are.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Words8 = std::uint16_t __attribute__((vector_size(16)));
using Words4 = std::uint16_t __attribute__((vector_size(8)));
using Dwords4 = std::uint32_t __attribute__((vector_size(16)));

constexpr Bytes16 opaque = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

template <class V>
V load(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Four pixels' blue and red bytes (even) or green and fourth bytes (odd), in 16-bit lanes.
inline Words8 evenBytes(Bytes16 v) { return std::bit_cast<Words8>(v) & 0xff; }
inline Words8 oddBytes(Bytes16 v) { return std::bit_cast<Words8>(v) >> 8; }

// The lanes of pixels 0 + 1 and 2 + 3 of `a`, then of `b`: four output pixels.
inline Words8 addNeighbours(Words8 a, Words8 b) {
  const auto da = std::bit_cast<Dwords4>(a), db = std::bit_cast<Dwords4>(b);
  return std::bit_cast<Words8>(__builtin_shufflevector(da, db, 0, 2, 4, 6)) +
         std::bit_cast<Words8>(__builtin_shufflevector(da, db, 1, 3, 5, 7));
}

// Four output pixels from four blocks' sums of four, one pixel's 4 lanes after another.
inline Bytes16 meansOfFour(Words8 first, Words8 second) {
  return __builtin_shufflevector(std::bit_cast<Bytes16>(first >> 2), std::bit_cast<Bytes16>(second >> 2), 0, 2, 4, 6,
                                 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30) |
         opaque;
}

// One output pixel of a block of at most 2 × 2, from its first and last rows and columns.
inline void meanPixel(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t x0, std::size_t x1,
                      std::uint8_t* o) {
  for (int c = 0; c < 3; ++c)
    o[c] = static_cast<std::uint8_t>((top[x0 + c] + top[x1 + c] + bottom[x0 + c] + bottom[x1 + c]) >> 2);
  o[3] = 255;
}

// Output columns that are all source column pairs (2x, 2x + 1): four output pixels from eight
// source pixels of each row, no table. The next block's rows are fetched from memory meanwhile,
// one cache line of each per 64 bytes read here: memory and arithmetic overlap.
void halveRow(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* o, std::size_t outW,
              const std::uint8_t* nextTop, const std::uint8_t* nextBottom) {
  std::size_t x = 0;
  for (; x + 4 <= outW; x += 4, top += 32, bottom += 32, o += 16) {
    if (x % 8 == 0) {
      __builtin_prefetch(nextTop + x * 8);
      __builtin_prefetch(nextBottom + x * 8);
    }
    const Bytes16 t0 = load<Bytes16>(top), t1 = load<Bytes16>(top + 16);
    const Bytes16 b0 = load<Bytes16>(bottom), b1 = load<Bytes16>(bottom + 16);
    const Words8 blueRed = addNeighbours(evenBytes(t0) + evenBytes(b0), evenBytes(t1) + evenBytes(b1)) >> 2;
    const Words8 greenRest = addNeighbours(oddBytes(t0) + oddBytes(b0), oddBytes(t1) + oddBytes(b1)) >> 2;
    const Bytes16 means = std::bit_cast<Bytes16>(blueRed | greenRest << 8) | opaque;
    std::memcpy(o, &means, sizeof means);
  }
  for (; x < outW; ++x, top += 8, bottom += 8, o += 4) meanPixel(top, bottom, 0, 4, o);
}

// Output columns of one or two source columns each, in an irregular pattern: the two rows added
// first into `sums` (a loop the compiler vectorises), then each output pixel adds its first and
// last column's sums.
void pairRow(const std::uint8_t* top, const std::uint8_t* bottom, std::span<std::uint16_t> sums,
             std::span<const BoxFilter::Span> cols, std::uint8_t* o) {
  std::uint16_t* acc = sums.data();
  for (std::size_t i = 0; i < sums.size(); ++i) acc[i] = static_cast<std::uint16_t>(top[i] + bottom[i]);
  auto block = [acc](const BoxFilter::Span& c) {  // the block's first and last column
    return load<Words4>(acc + c.from * 4) + load<Words4>(acc + (c.to - 1) * 4);
  };
  std::size_t x = 0;
  for (; x + 4 <= cols.size(); x += 4, o += 16) {
    const Words8 left = __builtin_shufflevector(block(cols[x]), block(cols[x + 1]), 0, 1, 2, 3, 4, 5, 6, 7);
    const Words8 right = __builtin_shufflevector(block(cols[x + 2]), block(cols[x + 3]), 0, 1, 2, 3, 4, 5, 6, 7);
    const Bytes16 means = meansOfFour(left, right);
    std::memcpy(o, &means, sizeof means);
  }
  for (; x < cols.size(); ++x, o += 4)
    meanPixel(top, bottom, static_cast<std::size_t>(cols[x].from) * 4, static_cast<std::size_t>(cols[x].to - 1) * 4, o);
}

// Adds a picture's rows to a hasher up to a given row, each row once and in order; without a
// hasher it does nothing. The last row block ends at the last row: every row gets added.
class RowFeed {
 public:
  RowFeed(FrameHasher* hasher, std::span<const std::uint8_t> src, std::size_t stride)
      : hasher_(hasher), src_(src), stride_(stride) {}

  void upTo(std::int64_t row) {
    if (!hasher_ || row <= next_) return;
    const std::size_t from = static_cast<std::size_t>(next_) * stride_, to = static_cast<std::size_t>(row) * stride_;
    hasher_->add(src_.subspan(from, to - from));
    next_ = row;
  }

 private:
  FrameHasher* hasher_;
  std::span<const std::uint8_t> src_;
  std::size_t stride_;
  std::int64_t next_ = 0;
};

}  // namespace

std::uint64_t frameHash(std::span<const std::uint8_t> pixels) {
  const std::uint64_t sum = XXH3_64bits_withSeed(pixels.data(), pixels.size(), frameSeed);
  afterHashing();
  return sum;
}

namespace {
XXH3_state_t* xxh3(void* state) { return static_cast<XXH3_state_t*>(state); }
}  // namespace

FrameHasher::FrameHasher() : state_(XXH3_createState()) {
  if (!state_) throw std::bad_alloc();
  reset();
}

FrameHasher::~FrameHasher() { XXH3_freeState(xxh3(state_)); }

void FrameHasher::reset() { XXH3_64bits_reset_withSeed(xxh3(state_), frameSeed); }

void FrameHasher::add(std::span<const std::uint8_t> bytes) {
  XXH3_64bits_update(xxh3(state_), bytes.data(), bytes.size());
  afterHashing();
}

std::uint64_t FrameHasher::digest() const { return XXH3_64bits_digest(xxh3(state_)); }

std::pair<int, int> outputSize(int w, int h, int profileWidth) {
  if (profileWidth >= w) return {w, h};
  auto outH = static_cast<int>(static_cast<std::int64_t>(profileWidth) * h / w);
  return {profileWidth, outH < 1 ? 1 : outH};
}

void BoxFilter::prepare(int w, int h, int outW, int outH) {
  // Each output column x covers source columns [w·x/outW, w·(x+1)/outW), at least one; rows alike.
  auto spans = [](int in, int outN) {
    std::vector<Span> s(static_cast<std::size_t>(outN));
    for (std::int64_t i = 0; i < outN; ++i) {
      std::int64_t from = in * i / outN, to = in * (i + 1) / outN;
      if (to <= from) to = from + 1;
      s[static_cast<std::size_t>(i)] = {from, to};
    }
    return s;
  };
  cols_ = spans(w, outW);
  rows_ = spans(h, outH);
  // Block sizes take few values (rows and columns each span one of two lengths): one divisor per
  // output column for each row length, computed here and reused for every frame of this size.
  std::int64_t tallest = 0;
  columnDivisors_.clear();
  for (const Span& r : rows_) {
    auto rowsIn = static_cast<std::uint32_t>(r.to - r.from);
    tallest = std::max<std::int64_t>(tallest, rowsIn);
    if (std::any_of(columnDivisors_.begin(), columnDivisors_.end(), [&](const auto& d) { return d.first == rowsIn; }))
      continue;
    std::vector<Reciprocal> divisors;
    for (const Span& c : cols_) divisors.push_back(reciprocalOf(rowsIn * static_cast<std::uint64_t>(c.to - c.from)));
    columnDivisors_.emplace_back(rowsIn, std::move(divisors));
  }
  tallest_ = tallest;
  auto atMostTwo = [](const Span& b) { return b.to - b.from <= 2; };
  if (tallest > 2 || !std::all_of(cols_.begin(), cols_.end(), atMostTwo)) kernel_ = Kernel::general;
  else if (w == 2 * static_cast<std::int64_t>(outW)) kernel_ = Kernel::halves;  // every column span is (2x, 2x + 1)
  else kernel_ = Kernel::pairs;
  w_ = w, h_ = h, outW_ = outW, outH_ = outH;
}

template <class Acc>
void BoxFilter::scaleWith(std::span<const std::uint8_t> src, std::vector<Acc>& rowSums, std::uint8_t* o,
                          FrameHasher* rowHasher) {
  const std::size_t stride = static_cast<std::size_t>(w_) * 4;
  rowSums.resize(stride);
  Acc* acc = rowSums.data();
  RowFeed feed(rowHasher, src, stride);
  for (const Span& row : rows_) {
    // Add the block's source rows byte by byte (a loop the compiler vectorises), then sum each
    // output column's span of that: every source pixel is read once.
    const std::uint8_t* first = src.data() + static_cast<std::size_t>(row.from) * stride;
    for (std::size_t i = 0; i < stride; ++i) acc[i] = first[i];
    for (std::int64_t yy = row.from + 1; yy < row.to; ++yy) {
      const std::uint8_t* line = src.data() + static_cast<std::size_t>(yy) * stride;
      for (std::size_t i = 0; i < stride; ++i) acc[i] = static_cast<Acc>(acc[i] + line[i]);
    }
    feed.upTo(row.to);
    const auto rowsIn = static_cast<std::uint32_t>(row.to - row.from);
    const Reciprocal* divisor = nullptr;
    for (const auto& [length, divisors] : columnDivisors_)
      if (length == rowsIn) divisor = divisors.data();
    for (const Span& col : cols_) {
      const Acc* p = acc + col.from * 4;
      std::uint32_t b = p[0], g = p[1], r = p[2];
      for (p += 4; p < acc + col.to * 4; p += 4) {  // blocks are mostly one or two columns wide
        b += p[0];
        g += p[1];
        r += p[2];
      }
      const Reciprocal& m = *divisor++;
      o[0] = divide(b, m);
      o[1] = divide(g, m);
      o[2] = divide(r, m);
      o[3] = 255;
      o += 4;
    }
  }
}

void BoxFilter::scalePairs(std::span<const std::uint8_t> src, std::uint8_t* o, FrameHasher* rowHasher) {
  const std::size_t stride = static_cast<std::size_t>(w_) * 4, outStride = static_cast<std::size_t>(outW_) * 4;
  narrowSums_.resize(stride);
  RowFeed feed(rowHasher, src, stride);
  auto rowAt = [&](std::int64_t y) { return src.data() + static_cast<std::size_t>(y) * stride; };
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Span& row = rows_[i];
    const std::uint8_t* top = rowAt(row.from);
    const std::uint8_t* bottom = rowAt(row.to - 1);  // top for single rows
    if (kernel_ == Kernel::halves) {
      const Span& next = rows_[std::min(i + 1, rows_.size() - 1)];
      halveRow(top, bottom, o, static_cast<std::size_t>(outW_), rowAt(next.from), rowAt(next.to - 1));
    } else {
      pairRow(top, bottom, narrowSums_, cols_, o);
    }
    feed.upTo(row.to);
    o += outStride;
  }
}

void BoxFilter::scale(std::span<const std::uint8_t> src, int w, int h, std::vector<std::uint8_t>& out, int outW,
                      int outH, FrameHasher* rowHasher) {
  if (w != w_ || h != h_ || outW != outW_ || outH != outH_) prepare(w, h, outW, outH);
  out.resize(static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH) * 4);
  if (kernel_ != Kernel::general) return scalePairs(src, out.data(), rowHasher);
  // Up to 257 rows of bytes fit a 16-bit sum: half the memory traffic of 32-bit sums.
  if (tallest_ <= 257) scaleWith(src, narrowSums_, out.data(), rowHasher);
  else scaleWith(src, wideSums_, out.data(), rowHasher);
}

FrameEncoder::FrameEncoder() : handle_(tjInitCompress()) {}

FrameEncoder::~FrameEncoder() {
  tjFree(buffer_);
  if (handle_) tjDestroy(handle_);
}

util::Result<std::span<const std::uint8_t>> FrameEncoder::encodeFrame(std::span<const std::uint8_t> bgra, int w,
                                                                       int h, int quality) {
  if (!handle_) return util::Error("jpeg: codificador indisponível");
  // The largest JPEG of this size, allocated once: the encoder then never grows its buffer.
  unsigned long needed = tjBufSize(w, h, TJSAMP_420);
  if (needed > capacity_) {
    tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(needed));
    capacity_ = buffer_ ? needed : 0;
    if (!buffer_) return util::Error("jpeg: sem memória");
  }
  unsigned long size = capacity_;
  // Blue, green, red and an ignored byte, as captured: no conversion before the encoder.
  if (tjCompress2(handle_, bgra.data(), w, w * 4, h, TJPF_BGRX, &buffer_, &size, TJSAMP_420, quality,
                  TJFLAG_NOREALLOC) != 0)
    return util::Error(fmt::format("jpeg: {}", tjGetErrorStr2(handle_)));
  return std::span<const std::uint8_t>(buffer_, size);
}

}  // namespace brevanta
