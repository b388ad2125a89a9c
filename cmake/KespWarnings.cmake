# The warning set every target of ours compiles with (linked PRIVATE, so it never leaks to users).
add_library(kesp_warnings INTERFACE)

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

if(KESP_WERROR)
  target_compile_options(kesp_warnings INTERFACE -Werror)
endif()
