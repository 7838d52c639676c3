#pragma once
// From captured pixels to one JPEG screen frame: the quality ladder, the change test, the
// downscale and the encoder. Captured pixels are BGRA rows, top to bottom, 4 bytes a pixel.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "util/error.h"

namespace brevanta {

struct FrameProfile {
  int width;    // largest frame width; wider monitors are scaled down to it
  int quality;  // JPEG quality, 1 to 100
};

inline constexpr std::array<FrameProfile, 4> frameProfiles{{{1920, 62}, {1600, 55}, {1280, 49}, {960, 44}}};

// A keyed 64-bit hash of the pixels; the key is drawn once per process.
std::uint64_t frameHash(std::span<const std::uint8_t> pixels);

// frameHash fed piece by piece: after a reset, the pieces added in order hash as frameHash of
// their concatenation.
class FrameHasher {
 public:
  FrameHasher();
  ~FrameHasher();
  FrameHasher(const FrameHasher&) = delete;
  FrameHasher& operator=(const FrameHasher&) = delete;

  void reset();
  void add(std::span<const std::uint8_t> bytes);
  std::uint64_t digest() const;

 private:
  void* state_;  // an XXH3_state_t, whose type name depends on how xxHash is built in (XXH_INLINE_ALL)
};

// The frame size for a w × h monitor under `profileWidth`: never enlarged, aspect kept, height ≥ 1.
std::pair<int, int> outputSize(int w, int h, int profileWidth);

// Integer box filter from w × h to outW × outH; every output pixel is the truncated mean of its
// source block, with the fourth byte 255.
class BoxFilter {
 public:
  struct Span {  // source columns or rows [from, to) of one block
    std::int64_t from, to;
  };
  struct Reciprocal {
    std::uint64_t multiplier = 0;  // 0: divide plainly
    int shift = 0;
    std::uint32_t count = 1;  // the block's pixel count
  };

  // With `rowHasher`, every source row is also added to it, in order, right after the filter has
  // read it: the hash then finds the rows in cache and costs no pass over memory of its own.
  void scale(std::span<const std::uint8_t> src, int w, int h, std::vector<std::uint8_t>& out, int outW, int outH,
             FrameHasher* rowHasher = nullptr);

 private:
  // Blocks of at most 2 × 2 need no division: columns all pairs, columns in an irregular pattern,
  // or larger blocks.
  enum class Kernel { halves, pairs, general };
  void prepare(int w, int h, int outW, int outH);
  void scalePairs(std::span<const std::uint8_t> src, std::uint8_t* out, FrameHasher* rowHasher);
  template <class Acc>
  void scaleWith(std::span<const std::uint8_t> src, std::vector<Acc>& rowSums, std::uint8_t* out,
                 FrameHasher* rowHasher);

  // The source column and row blocks of the last size, kept between frames, with the
  // multipliers that divide a block's sum by its pixel count without a division.
  std::vector<Span> cols_, rows_;
  // For each row-block length, the divisor of every output column.
  std::vector<std::pair<std::uint32_t, std::vector<Reciprocal>>> columnDivisors_;
  int w_ = 0, h_ = 0, outW_ = 0, outH_ = 0;
  std::int64_t tallest_ = 0;
  Kernel kernel_ = Kernel::general;
  // One output row's source rows added, per source byte.
  std::vector<std::uint16_t> narrowSums_;
  std::vector<std::uint32_t> wideSums_;
};

// Encodes BGRA pixels as a baseline JPEG (4:2:0). The buffer is reused from frame to frame: the
// bytes returned stay valid until the next call.
class FrameEncoder {
 public:
  FrameEncoder();
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  util::Result<std::span<const std::uint8_t>> encodeFrame(std::span<const std::uint8_t> bgra, int w, int h,
                                                          int quality);

 private:
  void* handle_;
  std::uint8_t* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace brevanta
