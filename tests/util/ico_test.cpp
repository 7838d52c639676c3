/*
 * Builds ICO files in memory and checks two readers. util::readIco lists every directory entry
 * with its size, PNG flag and bytes, and refuses malformed files. util::icoPng picks one square
 * PNG image by size. icoFile writes the six-byte header, one 16-byte entry per image, and then the
 * image data in the same order. So an entry's offset is 6 + 16 × count plus the sizes of the
 * images before it. png and bmp make small images whose bytes start with the PNG signature or a
 * bitmap header, so the PNG flag can be checked.
 */
#include "util/ico.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::string_view pngSignature = "\x89PNG\r\n\x1a\n";

struct Image {
  int width, height;  // 256 is written as 0, as ICO files do
  std::string data;
};

// An ICO file: the directory, then the images in order.
std::vector<std::uint8_t> icoFile(const std::vector<Image>& images, std::uint16_t type = 1) {
  std::vector<std::uint8_t> out;
  // Writes the low `bytes` bytes of v, least significant first, which is the byte order of ICO
  // fields.
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The header holds a reserved word of 0, the type (1 here, while the cursor case uses 2) and the
  // image count.
  put(0, 2);
  put(type, 2);
  put(static_cast<std::uint32_t>(images.size()), 2);
  // With two images the first image's data starts at 6 + 32 = 38.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const Image& image : images) {
    // A size of 256 becomes the byte 0, which readIco must read back as 256.
    out.push_back(static_cast<std::uint8_t>(image.width % 256));
    out.push_back(static_cast<std::uint8_t>(image.height % 256));
    put(0, 2);   // colours, reserved
    put(1, 2);   // planes
    put(32, 2);  // bits per pixel
    // The size field sits at bytes 8 to 11 of an entry and the offset at bytes 12 to 15.
    put(static_cast<std::uint32_t>(image.data.size()), 4);
    put(offset, 4);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  for (const Image& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

Image png(int size) { return {size, size, std::string(pngSignature) + "png " + std::to_string(size)}; }
// A bitmap image starts with its 40-byte header.
Image bmp(int size) { return {size, size, std::string("\x28\0\0\0", 4) + "bmp " + std::to_string(size)}; }

std::string text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Ico, ReadsEveryEntryOfTheDirectory) {
  // The last image is 48 by 24, so width and height are shown to be read separately.
  auto file = icoFile({png(16), bmp(32), png(256), {48, 24, std::string(pngSignature) + "wide"}});
  auto images = util::readIco(file);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 4u);
  EXPECT_EQ((*images)[0].width, 16);
  EXPECT_TRUE((*images)[0].png);
  EXPECT_EQ(text((*images)[0].data), png(16).data);
  EXPECT_FALSE((*images)[1].png);
  EXPECT_EQ(text((*images)[1].data), bmp(32).data);
  EXPECT_EQ((*images)[2].width, 256) << "a width byte of 0 means 256";
  EXPECT_EQ((*images)[2].height, 256);
  EXPECT_EQ((*images)[3].width, 48);
  EXPECT_EQ((*images)[3].height, 24);
}

TEST(Ico, RefusesWhatIsNotAnIconOrPointsOutsideTheFile) {
  auto good = icoFile({png(16), png(32)});
  // Position of an entry's offset field: the 6-byte header, 16 bytes per earlier entry, then 12
  // bytes into the entry.
  auto entryOffset = [](std::size_t entry) { return 6 + 16 * entry + 12; };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  std::vector<Case> cases{
      {"empty", {}},
      {"shorter than the header", {0, 0, 1}},
      {"a cursor", icoFile({png(16)}, 2)},
      {"directory longer than the file", {good.begin(), good.begin() + 30}},
      {"last image cut short", {good.begin(), good.end() - 1}},
  };
  auto farOffset = good;
  // Setting the top byte of the second image's offset to 0x7F points it far past the end of the
  // file.
  farOffset[entryOffset(1) + 3] = 0x7F;
  cases.push_back({"offset past the end", farOffset});
  auto reserved = good;
  reserved[0] = 1;
  cases.push_back({"reserved word set", reserved});
  for (const Case& c : cases) {
    EXPECT_FALSE(util::readIco(c.file)) << c.name;
    // Every file that readIco refuses yields no image from icoPng either.
    EXPECT_FALSE(util::icoPng(c.file, 16)) << c.name;
  }
  EXPECT_TRUE(util::readIco(good));
}

TEST(Ico, PicksTheExactSizeElseTheNearestLargerElseTheLargest) {
  auto file = icoFile({png(16), png(24), png(32), png(48), png(256)});
  struct Case {
    int want;
    int got;
  };
  // 20 gets the next larger size, 24. 64 gets 256, the nearest size above it. 1 gets the smallest,
  // 16. 512, above every size, falls back to the largest, 256.
  const Case cases[] = {{16, 16}, {20, 24}, {32, 32}, {40, 48}, {64, 256}, {1, 16}, {512, 256}};
  for (const Case& c : cases) {
    auto image = util::icoPng(file, c.want);
    ASSERT_TRUE(image) << c.want;
    EXPECT_EQ(text(*image), png(c.got).data) << "wanted " << c.want;
  }
}

TEST(Ico, OnlySquarePngImagesAreHandedOut) {
  // Wanting 20, the 24 bitmap and the 32 by 16 PNG are passed over, so the answer is the 48 PNG.
  auto file = icoFile({bmp(24), {32, 16, std::string(pngSignature) + "wide"}, png(48)});
  auto image = util::icoPng(file, 20);
  ASSERT_TRUE(image);
  EXPECT_EQ(text(*image), png(48).data);
  EXPECT_FALSE(util::icoPng(icoFile({bmp(16), bmp(32)}), 16)) << "no PNG at all";
}

}  // namespace
