/*
 * Asks the Windows shell for a program's icon and copies it into plain pixels. program_icon() gets
 * an icon handle from extract(), icon_pixels() splits it into its colour and mask bitmaps, and
 * read_bitmap_pixels() copies each out through GetDIBits. No handle reaches the caller, who gets a
 * FileIcon or nothing.
 */
#include <windows.h>
// after windows.h
#include <shellapi.h>
#include <shlobj.h>

#include "core/text/utf8.hpp"
#include "ui/details/program_icon.hpp"
#include "windows/misc/com_scope.hpp"

namespace kesp::ui::details {

namespace {

bool valid(HICON icon) { return icon != nullptr && icon != INVALID_HANDLE_VALUE; }

// The file's first icon at `size`, else the shell's icon of ".exe" files (at the system's large
// icon size).
HICON extract(const std::wstring& path, std::int32_t size) {
  HICON large = nullptr;
  const HRESULT hr = SHDefExtractIconW(path.c_str(), 0, 0, &large, nullptr,
                                       static_cast<UINT>(size > 0 ? size : 0));
  // SHDefExtractIconW returns S_FALSE when the file has no such icon, which SUCCEEDED accepts, so
  // the handle is checked too.
  if (SUCCEEDED(hr) && valid(large)) return large;
  SHFILEINFOW info{};
  // With SHGFI_USEFILEATTRIBUTES the shell goes by the name's extension alone, so no file called
  // .exe has to exist.
  const DWORD_PTR got = SHGetFileInfoW(L".exe", FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                                       SHGFI_ICON | SHGFI_USEFILEATTRIBUTES);
  if (got == 0 || !valid(info.hIcon)) return nullptr;
  return info.hIcon;
}

std::optional<FileIcon> icon_pixels(HICON icon) {
  ICONINFO parts{};
  if (!GetIconInfo(icon, &parts)) return std::nullopt;
  std::optional<FileIcon> result;
  BITMAP bm{};
  if (parts.hbmColor != nullptr &&
      GetObjectW(parts.hbmColor, sizeof bm, &bm) == static_cast<int>(sizeof bm) && bm.bmWidth > 0 &&
      bm.bmHeight > 0) {
    if (auto colour = read_bitmap_pixels(parts.hbmColor, bm.bmWidth, bm.bmHeight)) {
      if (!has_alpha(*colour) && parts.hbmMask != nullptr) {
        // The mask is read at the colour bitmap's size, so pixel i is the same spot in both
        // buffers.
        if (auto mask = read_bitmap_pixels(parts.hbmMask, bm.bmWidth, bm.bmHeight)) {
          apply_mask_alpha(*colour, *mask);
        }
      }
      result = FileIcon{bm.bmWidth, bm.bmHeight, std::move(*colour)};
    }
  }
  // GetIconInfo makes these two bitmaps for the caller, so they are deleted whatever happened
  // above.
  if (parts.hbmColor != nullptr) DeleteObject(parts.hbmColor);
  if (parts.hbmMask != nullptr) DeleteObject(parts.hbmMask);
  return result;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_bitmap_pixels(void* bitmap, std::int32_t width,
                                                            std::int32_t height) {
  const auto bytes = pixel_bytes(width, height);
  if (!bytes) return std::nullopt;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(*bytes, 0);
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return std::nullopt;
  const int lines = GetDIBits(screen, static_cast<HBITMAP>(bitmap), 0, static_cast<UINT>(height),
                              pixels.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (lines != height) return std::nullopt;
  return pixels;
}

std::optional<FileIcon> program_icon(std::string_view path, std::int32_t size) {
  const windows::misc::ComScope com;
  const std::wstring wide = core::text::widen(path);
  HICON icon = extract(wide, size);
  if (icon == nullptr) return std::nullopt;
  auto result = icon_pixels(icon);
  // Both ways extract() gets an icon make the caller its owner; the pixels are a copy by now.
  DestroyIcon(icon);
  return result;
}

}  // namespace kesp::ui::details
