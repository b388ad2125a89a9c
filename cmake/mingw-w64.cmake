# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads variant, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESP_MINGW_TRIPLE}-windres)

# Look for libraries, headers and packages only in the mingw sysroot, never among the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${KESP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
endif()
