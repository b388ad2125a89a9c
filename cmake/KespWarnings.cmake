# The warning set every target of ours compiles with (linked PRIVATE, so it never leaks to users).
add_library(kesp_warnings INTERFACE)

if(MSVC)
  # The official Qt for Windows builds with MSVC: its warning levels, and sources read as UTF-8.
  target_compile_options(kesp_warnings INTERFACE /W4 /permissive- /utf-8)
  if(KESP_WERROR)
    target_compile_options(kesp_warnings INTERFACE /WX)
  endif()
  return()
endif()

target_compile_options(kesp_warnings INTERFACE
  -Wall
  -Wextra
  -Wpedantic
  -Wshadow
  -Wconversion
  -Wsign-conversion
  -Wold-style-cast
  -Wnon-virtual-dtor
  -Woverloaded-virtual
  -Wnull-dereference
  -Wdouble-promotion
  -Wformat=2
  -Wimplicit-fallthrough
)

# g++ 12 reports -Wrestrict inside libstdc++'s string code it inlined (e.g. `"x" + std::string`,
# GCC PR 105651): a false positive from a system header that -isystem cannot silence.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kesp_warnings INTERFACE -Wno-restrict)
endif()

if(KESP_WERROR)
  target_compile_options(kesp_warnings INTERFACE -Werror)
endif()
