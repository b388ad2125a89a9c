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

# The Qt 6 for mingw that scripts/qt-mingw builds, when it has finished: the desktop program and
# its tests build against it (with Debian's Qt, the same release, as the host tools). Without it
# the Qt parts are left out of this build.
if(NOT DEFINED KESP_QT_MINGW)
  if(DEFINED ENV{KESP_QT_MINGW})
    set(KESP_QT_MINGW "$ENV{KESP_QT_MINGW}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(KESP_QT_MINGW "$ENV{XDG_CACHE_HOME}/kesp/qt-6.4.2-mingw")
  else()
    set(KESP_QT_MINGW "$ENV{HOME}/.cache/kesp/qt-6.4.2-mingw")
  endif()
endif()
if(EXISTS "${KESP_QT_MINGW}/.kesp-complete")
  list(APPEND CMAKE_FIND_ROOT_PATH "${KESP_QT_MINGW}")
  list(APPEND CMAKE_PREFIX_PATH "${KESP_QT_MINGW}")
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  set(KESP_QT_MINGW_FOUND ON)
else()
  set(KESP_QT_MINGW_FOUND OFF)
endif()
