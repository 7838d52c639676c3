#include "agent/frame.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

namespace {

using Pixels = std::vector<std::uint8_t>;

// A w × h BGRA picture whose pixel (x, y) is given by `colour` as {b, g, r}; the fourth byte is junk.
template <class F>
Pixels picture(int w, int h, F colour) {
  Pixels p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto [b, g, r] = colour(x, y);
      p.insert(p.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r), 7});
    }
  return p;
}

TEST(Frame, OutputSizeTable) {
  struct Case {
    int w, h, profile, outW, outH;
  };
  const Case cases[] = {
      {3840, 2160, 1920, 1920, 1080}, {1366, 768, 1600, 1366, 768}, {1366, 768, 960, 960, 539},
      {1920, 1080, 1920, 1920, 1080}, {20000, 1, 960, 960, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(brevanta::outputSize(c.w, c.h, c.profile), std::make_pair(c.outW, c.outH)) << c.w << "x" << c.h;
}

TEST(Frame, BoxFilterAveragesEachBlockAndTruncates) {
  // 3 × 2 → 2 × 1: columns [0,1) and [1,3), rows [0,2).
  Pixels src = picture(3, 2, [](int x, int y) {
    int v = x * 10 + y;  // 0 1 | 10 11 20 21
    return std::array<int, 3>{v, 255 - v, x == 2 ? 255 : 0};
  });
  brevanta::BoxFilter f;
  Pixels out;
  f.scale(src, 3, 2, out, 2, 1);
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ((Pixels(out.begin(), out.begin() + 4)), (Pixels{0, 254, 0, 255}));     // (0+1)/2, (255+254)/2
  EXPECT_EQ((Pixels(out.begin() + 4, out.end())), (Pixels{15, 239, 127, 255}));    // 62/4, 958/4, 510/4
}

TEST(Frame, BoxFilterBlocksFollowTheIndexArithmetic) {
  // 3 rows → 2: row blocks [3·0/2, 3·1/2) = [0,1) and [1,3).
  Pixels src = picture(1, 3, [](int, int y) { return std::array<int, 3>{y * 100, 0, 0}; });
  brevanta::BoxFilter f;
  Pixels out;
  f.scale(src, 1, 3, out, 1, 2);  // rows [0,1) and [1,3)
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 150);
}

// The downscale written plainly: each output pixel the truncated mean of its block.
Pixels plainBoxFilter(const Pixels& src, int w, int h, int outW, int outH) {
  Pixels out;
  for (std::int64_t y = 0; y < outH; ++y) {
    std::int64_t sy0 = h * y / outH, sy1 = h * (y + 1) / outH;
    if (sy1 <= sy0) sy1 = sy0 + 1;
    for (std::int64_t x = 0; x < outW; ++x) {
      std::int64_t sx0 = w * x / outW, sx1 = w * (x + 1) / outW;
      if (sx1 <= sx0) sx1 = sx0 + 1;
      std::uint32_t sum[3] = {0, 0, 0}, n = 0;
      for (std::int64_t yy = sy0; yy < sy1; ++yy)
        for (std::int64_t xx = sx0; xx < sx1; ++xx, ++n)
          for (int c = 0; c < 3; ++c) sum[c] += src[static_cast<std::size_t>((yy * w + xx) * 4 + c)];
      for (int c = 0; c < 3; ++c) out.push_back(static_cast<std::uint8_t>(sum[c] / n));
      out.push_back(255);
    }
  }
  return out;
}

struct ScaleCase {
  int w, h, outW, outH;
};
const ScaleCase scaleCases[] = {
      // Column pairs throughout (2:1 across), with the leftover output columns after groups of four
      // and row blocks of one and two rows.
      {3840, 40, 1920, 20}, {14, 7, 7, 4}, {10, 9, 5, 5}, {2, 3, 1, 2},
      // Blocks of one or two columns and rows in an irregular pattern, odd output widths included.
      {1920, 24, 1600, 20}, {1366, 30, 960, 21}, {9, 5, 7, 4}, {5, 3, 4, 2}, {3, 2, 2, 1},
      // Larger blocks: the general path.
      {1000, 700, 37, 26}, {257, 255, 1, 1}, {7, 7, 2, 3},
      {20, 600, 1, 2},  // blocks of 300 rows: beyond a 16-bit sum
      // More output rows than source rows: blocks share rows.
      {6, 2, 3, 5}, {9, 3, 2, 4}};

Pixels noise(int w, int h) {
  Pixels src(static_cast<std::size_t>(w * h * 4));
  for (auto& b : src) b = static_cast<std::uint8_t>(std::rand() % 3 == 0 ? 255 : std::rand());
  return src;
}

TEST(Frame, BoxFilterMatchesThePlainDefinitionAtManySizes) {
  std::srand(3);
  brevanta::BoxFilter f;  // one filter for all: sizes change between frames
  for (const ScaleCase& c : scaleCases) {
    Pixels src = noise(c.w, c.h), out;
    f.scale(src, c.w, c.h, out, c.outW, c.outH);
    EXPECT_EQ(out, plainBoxFilter(src, c.w, c.h, c.outW, c.outH)) << c.w << "x" << c.h << " → " << c.outW << "x" << c.outH;
  }
}

TEST(Frame, HashingWhileScalingGivesTheFrameHashAndTheSamePixels) {
  std::srand(5);
  brevanta::BoxFilter f;
  brevanta::FrameHasher hasher;  // reused, as the capturer does
  for (const ScaleCase& c : scaleCases) {
    Pixels src = noise(c.w, c.h), out;
    hasher.reset();
    f.scale(src, c.w, c.h, out, c.outW, c.outH, &hasher);
    EXPECT_EQ(hasher.digest(), brevanta::frameHash(src)) << c.w << "x" << c.h << " → " << c.outW << "x" << c.outH;
    EXPECT_EQ(out, plainBoxFilter(src, c.w, c.h, c.outW, c.outH)) << c.w << "x" << c.h << " → " << c.outW << "x" << c.outH;
  }
}

TEST(Frame, HashSeesEveryByte) {
  Pixels a = picture(64, 64, [](int x, int y) { return std::array<int, 3>{x, y, x ^ y}; });
  Pixels b = a;
  EXPECT_EQ(brevanta::frameHash(a), brevanta::frameHash(b));
  b[b.size() - 2] ^= 1;
  EXPECT_NE(brevanta::frameHash(a), brevanta::frameHash(b));
}

TEST(Frame, EncodedFrameDecodesToThePicture) {
  const int w = 64, h = 48;
  Pixels src = picture(w, h, [](int x, int) { return x < 32 ? std::array<int, 3>{200, 40, 10} : std::array<int, 3>{10, 180, 230}; });
  brevanta::FrameEncoder enc;
  auto jpeg = enc.encodeFrame(src, w, h, 62);
  ASSERT_TRUE(jpeg) << jpeg.error().text();
  tjhandle d = tjInitDecompress();
  int dw = 0, dh = 0, sub = 0, cs = 0;
  ASSERT_EQ(tjDecompressHeader3(d, jpeg->data(), jpeg->size(), &dw, &dh, &sub, &cs), 0);
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dh, h);
  EXPECT_EQ(sub, TJSAMP_420);
  Pixels rgb(static_cast<std::size_t>(w * h * 3));
  ASSERT_EQ(tjDecompress2(d, jpeg->data(), jpeg->size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(d);
  auto at = [&](int x, int y, int c) { return rgb[static_cast<std::size_t>((y * w + x) * 3 + c)]; };
  // Red, green, blue come from source bytes 2, 1, 0 (JPEG is lossy: a small tolerance).
  EXPECT_NEAR(at(8, 8, 0), 10, 8);
  EXPECT_NEAR(at(8, 8, 1), 40, 8);
  EXPECT_NEAR(at(8, 8, 2), 200, 8);
  EXPECT_NEAR(at(56, 40, 0), 230, 8);
  EXPECT_NEAR(at(56, 40, 2), 10, 8);
}

TEST(Frame, LowerQualityGivesSmallerFramesAndTheBufferIsReused) {
  const int w = 320, h = 240;
  Pixels noise(static_cast<std::size_t>(w * h * 4));
  std::srand(1);
  for (auto& b : noise) b = static_cast<std::uint8_t>(std::rand());
  brevanta::FrameEncoder enc;
  auto best = enc.encodeFrame(noise, w, h, 62);
  ASSERT_TRUE(best);
  std::size_t bestSize = best->size();
  const std::uint8_t* where = best->data();
  auto low = enc.encodeFrame(noise, w, h, 44);
  ASSERT_TRUE(low);
  EXPECT_LT(low->size(), bestSize);
  EXPECT_EQ(low->data(), where);
}

}  // namespace
