/*
 * Parses an ICO directory into views of the file's bytes and chooses the best square PNG for a
 * requested size. readIco checks the 6-byte header, then reads each 16-byte entry's size and
 * offset, rejecting any entry that reaches outside the file; icoPng ranks only the entries that
 * are PNG and square.
 */
#include "util/ico.h"

#include <algorithm>
#include <array>

namespace util {

namespace {

constexpr std::size_t dirSize = 6;
constexpr std::size_t entrySize = 16;
constexpr std::uint16_t typeIcon = 1;
constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t little(std::span<const std::uint8_t> b, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  // Reads `bytes` little-endian bytes from `at`, highest first: 0x06 0x00 gives 6.
  for (std::size_t i = bytes; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

// A width or height byte: 0 stands for 256.
int side(std::uint8_t b) { return b == 0 ? 256 : b; }

}  // namespace

std::optional<std::vector<IcoImage>> readIco(std::span<const std::uint8_t> file) {
  // The reserved field must be 0 and the type 1, the icon type; cursor files, type 2, are refused.
  if (file.size() < dirSize || little(file, 0, 2) != 0 || little(file, 2, 2) != typeIcon) return std::nullopt;
  std::size_t count = little(file, 4, 2);
  // count is at most 65535, so count*16 cannot overflow, and this check keeps every entry read
  // below in range.
  if (file.size() < dirSize + count * entrySize) return std::nullopt;
  std::vector<IcoImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = dirSize + i * entrySize;
    std::size_t size = little(file, entry + 8, 4);
    std::size_t offset = little(file, entry + 12, 4);
    // Size is compared with the room after offset so that offset+size cannot wrap.
    if (offset > file.size() || size > file.size() - offset) return std::nullopt;
    auto data = file.subspan(offset, size);
    bool png = data.size() >= pngSignature.size() && std::equal(pngSignature.begin(), pngSignature.end(), data.begin());
    images.push_back({side(file[entry]), side(file[entry + 1]), png, data});
  }
  return images;
}

std::optional<std::span<const std::uint8_t>> icoPng(std::span<const std::uint8_t> file, int size) {
  auto images = readIco(file);
  if (!images) return std::nullopt;
  const IcoImage* best = nullptr;
  // Larger than wanted beats smaller; among larger ones the nearest, among smaller ones the largest.
  auto better = [size](const IcoImage& a, const IcoImage& b) {
    // For size 32 with widths 16, 48 and 64, both larger ones beat 16 and 48 beats 64; with only
    // 16 and 24, 24 wins.
    if ((a.width >= size) != (b.width >= size)) return a.width >= size;
    return a.width >= size ? a.width < b.width : a.width > b.width;
  };
  for (const IcoImage& image : *images)
    if (image.png && image.width == image.height && (!best || better(image, *best))) best = &image;
  if (!best) return std::nullopt;
  return best->data;
}

}  // namespace util
