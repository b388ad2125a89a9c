/*
 * Tells whether an open handle is itself a reparse point, counting a failed query as yes.
 */
#include <windows.h>

#include "core/os/file_kind.hpp"

namespace kesp::core::os {

bool is_reparse_handle(void* handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return true;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace kesp::core::os
