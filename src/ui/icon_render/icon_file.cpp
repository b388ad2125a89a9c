/*
 * Builds the whole icon file in memory in two passes over the same sizes: first the directory,
 * then the images. Each directory entry states its image's length and offset before that image
 * exists, so image_bytes must match to the byte what put_image later appends. Numbers go out low
 * byte first, whatever the host's byte order.
 */
#include "ui/icon_render/icon_file.hpp"

#include <cstddef>

#include "ui/icon_render/icon_render.hpp"

namespace kesp::ui::icon {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

constexpr std::uint32_t kDirectoryBytes = 6;
constexpr std::uint32_t kEntryBytes = 16;
constexpr std::uint32_t kBitmapHeaderBytes = 40;

// Mask rows are padded to whole 32-bit words.
std::uint32_t mask_row_bytes(std::uint32_t size) { return (size + 31) / 32 * 4; }

// For size 16 this is 40 + 16 * 16 * 4 + 4 * 16 = 1128 bytes.
std::uint32_t image_bytes(std::uint32_t size) {
  return kBitmapHeaderBytes + size * size * 4 + mask_row_bytes(size) * size;
}

void put_image(std::vector<std::uint8_t>& out, std::uint32_t size) {
  const std::vector<std::uint8_t> rgba = render_straight(size, std::nullopt, false);
  put32(out, kBitmapHeaderBytes);
  put32(out, size);
  put32(out, size * 2);  // the colour rows and the mask rows
  put16(out, 1);         // planes
  put16(out, 32);        // bits per pixel
  put32(out, 0);         // uncompressed
  put32(out, image_bytes(size) - kBitmapHeaderBytes);
  for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution and palette: none
  // The test comes before the decrement, so the body sees size - 1 down to 0; a plain >= 0 test on
  // an unsigned row would never end.
  for (std::uint32_t row = size; row-- > 0;) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::size_t i = (std::size_t{row} * size + x) * 4;
      out.push_back(rgba[i + 2]);
      out.push_back(rgba[i + 1]);
      out.push_back(rgba[i]);
      out.push_back(rgba[i + 3]);
    }
  }
  for (std::uint32_t row = size; row-- > 0;) {
    std::vector<std::uint8_t> bits(mask_row_bytes(size), 0);
    for (std::uint32_t x = 0; x < size; ++x) {
      if (rgba[(std::size_t{row} * size + x) * 4 + 3] == 0) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] | (0x80u >> (x % 8)));
      }
    }
    out.insert(out.end(), bits.begin(), bits.end());
  }
}

}  // namespace

std::vector<std::uint8_t> icon_file(std::span<const std::uint32_t> sizes) {
  std::vector<std::uint8_t> out;
  const auto count = static_cast<std::uint32_t>(sizes.size());
  put16(out, 0);
  put16(out, 1);  // an icon, not a cursor
  put16(out, count);
  // The first image follows the directory directly: with eight sizes, at 6 + 16 * 8 = 134.
  std::uint32_t offset = kDirectoryBytes + kEntryBytes * count;
  for (const std::uint32_t size : sizes) {
    // 256 is written as 0 in the one byte each dimension has.
    out.push_back(static_cast<std::uint8_t>(size & 0xff));
    out.push_back(static_cast<std::uint8_t>(size & 0xff));
    out.push_back(0);  // colours in a palette: none
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, image_bytes(size));
    put32(out, offset);
    offset += image_bytes(size);
  }
  for (const std::uint32_t size : sizes) put_image(out, size);
  return out;
}

}  // namespace kesp::ui::icon
