#include "agent/frame.h"

#include <turbojpeg.h>
#include <xxhash.h>

#include <fmt/core.h>

#include <algorithm>

#include "util/bytes.h"

namespace brevanta {

namespace {

std::uint64_t drawSeed() {
  std::uint64_t seed = 0;
  util::randomBytes(std::span(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed));
  return seed;
}

const std::uint64_t frameSeed = drawSeed();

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

}  // namespace

std::uint64_t frameHash(std::span<const std::uint8_t> pixels) {
  return XXH3_64bits_withSeed(pixels.data(), pixels.size(), frameSeed);
}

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
  w_ = w, h_ = h, outW_ = outW, outH_ = outH;
}

template <class Acc>
void BoxFilter::scaleWith(std::span<const std::uint8_t> src, std::vector<Acc>& rowSums, std::uint8_t* o) {
  const std::size_t stride = static_cast<std::size_t>(w_) * 4;
  rowSums.resize(stride);
  Acc* acc = rowSums.data();
  for (const Span& row : rows_) {
    // Add the block's source rows byte by byte (a loop the compiler vectorises), then sum each
    // output column's span of that: every source pixel is read once.
    const std::uint8_t* first = src.data() + static_cast<std::size_t>(row.from) * stride;
    for (std::size_t i = 0; i < stride; ++i) acc[i] = first[i];
    for (std::int64_t yy = row.from + 1; yy < row.to; ++yy) {
      const std::uint8_t* line = src.data() + static_cast<std::size_t>(yy) * stride;
      for (std::size_t i = 0; i < stride; ++i) acc[i] = static_cast<Acc>(acc[i] + line[i]);
    }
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

void BoxFilter::scale(std::span<const std::uint8_t> src, int w, int h, std::vector<std::uint8_t>& out, int outW,
                      int outH) {
  if (w != w_ || h != h_ || outW != outW_ || outH != outH_) prepare(w, h, outW, outH);
  out.resize(static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH) * 4);
  // Up to 257 rows of bytes fit a 16-bit sum: half the memory traffic of 32-bit sums.
  if (tallest_ <= 257) scaleWith(src, narrowSums_, out.data());
  else scaleWith(src, wideSums_, out.data());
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
