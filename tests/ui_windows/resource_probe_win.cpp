// Reads back what a program file carries for the shell: its manifest and its first icon group
// (its name, each image's size and colour depth, from the group and from the image itself),
// through the Windows resource loader.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

#pragma pack(push, 2)
struct GroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
// The packing makes this 14 bytes, as stored in the resource. With default alignment the DWORD
// would round the size up to 16, and each entry after the first would be read from the wrong
// place.
struct GroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

// Returning FALSE stops the enumeration after the first name. A numeric name is just a number in
// the pointer and is passed on as it is; a string is copied, as it need not outlast the callback.
BOOL CALLBACK first_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  *reinterpret_cast<LPWSTR*>(found) = IS_INTRESOURCE(name) ? name : _wcsdup(name);
  return FALSE;
}

// Null when the resource is not found or cannot be loaded, and size is then left untouched. The
// bytes belong to the module, so they must not be used after FreeLibrary.
const void* resource(HMODULE module, LPCWSTR type, LPCWSTR name, DWORD& size) {
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return nullptr;
  size = SizeofResource(module, found);
  return LockResource(loaded);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) {
    std::fprintf(stderr, "usage: ui-resource-probe FILE.exe\n");
    return 2;
  }
  // Loaded as data, so none of the file's code runs and a program for another architecture can be
  // read as well.
  HMODULE module =
      LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    std::fprintf(stderr, "ui-resource-probe: cannot open the file (error %lu)\n", GetLastError());
    return 1;
  }
  DWORD size = 0;
  const void* manifest = resource(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), size);
  if (manifest != nullptr) {
    std::printf("manifest %lu bytes\n", size);
    // Written by length, since resource data has no terminating zero.
    std::fwrite(manifest, 1, size, stdout);
    std::printf("\nend of manifest\n");
  } else {
    std::printf("no manifest\n");
  }

  LPWSTR group_name = nullptr;
  // The return value is no use here: it is FALSE also when the callback stops the enumeration.
  // Success shows in group_name being set.
  EnumResourceNamesW(module, MAKEINTRESOURCEW(14), first_name,
                     reinterpret_cast<LONG_PTR>(&group_name));
  const auto* group = group_name == nullptr ? nullptr
                                            : static_cast<const std::uint8_t*>(resource(
                                                  module, MAKEINTRESOURCEW(14), group_name, size));
  if (group == nullptr || size < sizeof(GroupHeader)) {
    std::printf("no icon group\n");
    // A file without an icon group is a finding, not an error, hence 0.
    return 0;
  }
  GroupHeader header;
  std::memcpy(&header, group, sizeof header);
  // Named as the resource compiler keeps it (upper case), or by its number.
  std::string name;
  if (IS_INTRESOURCE(group_name))
    name = "#" + std::to_string(reinterpret_cast<std::uintptr_t>(group_name));
  else
    for (const wchar_t* c = group_name; *c != 0; ++c) name += static_cast<char>(*c);
  std::printf("icon group %s of %u images\n", name.c_str(), static_cast<unsigned>(header.count));
  for (unsigned i = 0; i < header.count; ++i) {
    // Guards against a count larger than the data: three entries need 6 + 3 * 14 = 48 bytes, so
    // with 40 bytes the loop stops after two.
    if (sizeof(GroupHeader) + (i + 1) * sizeof(GroupEntry) > size) break;
    GroupEntry entry;
    std::memcpy(&entry, group + sizeof(GroupHeader) + i * sizeof(GroupEntry), sizeof entry);
    // A byte cannot hold 256, so the format stores it as 0.
    const unsigned width = entry.width == 0 ? 256 : entry.width;
    const unsigned height = entry.height == 0 ? 256 : entry.height;
    // The image itself: a bitmap header (or a PNG, whose depth the group alone gives).
    DWORD image_size = 0;
    const void* image =
        resource(module, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(entry.id), image_size);
    std::string own = "missing";
    if (image != nullptr && image_size >= sizeof(BITMAPINFOHEADER)) {
      BITMAPINFOHEADER bitmap;
      std::memcpy(&bitmap, image, sizeof bitmap);
      // The first field of a bitmap header is its own size, which tells it from a PNG. The height
      // is halved because an icon's bitmap counts the colour image and the mask together: a 32x32
      // icon has biHeight 64.
      own = bitmap.biSize == sizeof bitmap
                ? std::to_string(bitmap.biWidth) + "x" + std::to_string(bitmap.biHeight / 2) + " " +
                      std::to_string(bitmap.biBitCount) + "-bit"
                : "png";
    }
    std::printf("icon %ux%u %u-bit, image %s\n", width, height,
                static_cast<unsigned>(entry.bit_count), own.c_str());
  }
  FreeLibrary(module);
  return 0;
}
