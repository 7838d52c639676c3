#pragma once
// The images of an ICO file: the ICONDIR header, one ICONDIRENTRY per image, and the images
// themselves, which may be whole PNG files. Only PNG images are handed out: every size of our tray
// icon is stored that way, and both Windows and the Linux panels take PNG as it is.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace util {

struct IcoImage {
  int width = 0;   // 1 to 256
  int height = 0;
  bool png = false;
  std::span<const std::uint8_t> data;  // inside the file
};

// Every image the directory lists, in its order; nothing when the file is not an icon or an entry
// points outside it.
std::optional<std::vector<IcoImage>> readIco(std::span<const std::uint8_t> file);

// The square PNG image of `size` pixels; else the smallest larger one, to be scaled down; else the
// largest. Nothing when the file holds no square PNG image.
std::optional<std::span<const std::uint8_t>> icoPng(std::span<const std::uint8_t> file, int size);

}  // namespace util
