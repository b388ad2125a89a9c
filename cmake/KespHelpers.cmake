# Functions every CMakeLists under src/, tests/, bench/ and fuzz/ uses to declare its targets.

# What every test under wine runs with: one prefix, and temporary folders below the build folder.
# Wine shows /tmp as open to Everyone (its sticky bit has no Windows form), and a data folder
# below one such is what a Windows service rightly refuses.
if(CMAKE_CROSSCOMPILING)
  set(KESP_WINE_TMP ${CMAKE_BINARY_DIR}/wine-tmp)
  file(MAKE_DIRECTORY ${KESP_WINE_TMP})
  set(KESP_WINE_TEST_ENV "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;TMPDIR=${KESP_WINE_TMP}")
endif()

# Drops the sources of the other platform: *_win.cpp / *_win_test.cpp only for Windows,
# *_posix.cpp / *_posix_test.cpp everywhere else.
function(kesp_filter_platform_sources out_var)
  set(_kept)
  foreach(_src IN LISTS ARGN)
    get_filename_component(_file ${_src} NAME)
    if(_file MATCHES "_win(_test)?\\.cpp$")
      if(WIN32)
        list(APPEND _kept ${_src})
      endif()
    elseif(_file MATCHES "_posix(_test)?\\.cpp$")
      if(NOT WIN32)
        list(APPEND _kept ${_src})
      endif()
    else()
      list(APPEND _kept ${_src})
    endif()
  endforeach()
  set(${out_var} ${_kept} PARENT_SCOPE)
endfunction()

# With KESP_UNITY, the sources named in cmake/unity-alone.txt (paths from the source root) compile
# on their own: their file-local names collide with a neighbour's in a batch.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/unity-alone.txt _kesp_unity_alone REGEX "^[^#]")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/cmake/unity-alone.txt)
function(kesp_unity_alone)
  if(NOT KESP_UNITY)
    return()
  endif()
  foreach(_src IN LISTS ARGN)
    get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_abs})
    if(_rel IN_LIST _kesp_unity_alone)
      set_source_files_properties(${_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# kesp_library(<name> SOURCES <files...> [PUBLIC_DEPS <targets...>] [PRIVATE_DEPS <targets...>])
function(kesp_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS")
  kesp_filter_platform_sources(_sources ${arg_SOURCES})
  if(NOT _sources)
    message(FATAL_ERROR "kesp_library(${name}): no sources for this platform")
  endif()
  add_library(${name} STATIC ${_sources})
  kesp_unity_alone(${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_PUBLIC_DEPS} PRIVATE ${arg_PRIVATE_DEPS} kesp_warnings)
endfunction()

# kesp_program(<name> SOURCES <files...> [DEPS <targets...>])
function(kesp_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
  kesp_filter_platform_sources(_sources ${arg_SOURCES})
  add_executable(${name} ${_sources})
  kesp_unity_alone(${_sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${arg_DEPS} kesp_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# kesp_unit_test(<name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>] [OWN_MAIN])
# Natively each gtest case is its own ctest test; under wine one ctest test runs the whole binary
# (starting wine per case would cost more than the cases themselves). OWN_MAIN: the sources hold
# main() (a test that needs an application object around gtest).
function(kesp_unit_test name)
  if(NOT KESP_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN" "" "SOURCES;DEPS;LABELS")
  kesp_filter_platform_sources(_sources ${arg_SOURCES})
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  kesp_unity_alone(${_sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  if(arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gmock GTest::gtest kesp_warnings)
  else()
    target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gmock GTest::gtest_main kesp_warnings)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # scripts/test picks a subset of the binaries by the folders of their sources (see
  # kesp_write_unit_test_list) and runs it by label: each test carries its binary's name.
  set(_dirs)
  foreach(_src IN LISTS _sources)
    get_filename_component(_dir "${_src}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(_dir "${_dir}" DIRECTORY)
    file(RELATIVE_PATH _dir ${PROJECT_SOURCE_DIR} ${_dir})
    list(APPEND _dirs ${_dir})
  endforeach()
  list(REMOVE_DUPLICATES _dirs)
  string(REPLACE ";" " " _dirs "${_dirs}")
  set_property(GLOBAL APPEND PROPERTY KESP_UNIT_TEST_LIST "${name}\t${_dirs}\n")

  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES
      LABELS "wine;unit;${name};${arg_LABELS}"
      ENVIRONMENT "${KESP_WINE_TEST_ENV}"
      TIMEOUT 600)
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${name}_TESTS)
    # Labels, and the costs of cmake/KespTestCosts.cmake, are applied by a script of our own that
    # runs after discovery: a list passed through gtest_discover_tests(PROPERTIES) loses its
    # separators.
    set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(GENERATE OUTPUT ${_labels_file} CONTENT
"foreach(_test IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${_test}\" PROPERTIES LABELS \"unit;${name};${arg_LABELS}\")
endforeach()
include(\"${PROJECT_SOURCE_DIR}/cmake/KespTestCosts.cmake\")
foreach(_cost IN LISTS KESP_TEST_COSTS)
  string(REGEX REPLACE \"=.*\" \"\" _test \"\${_cost}\")
  list(FIND ${name}_TESTS \"\${_test}\" _at)
  if(_at GREATER -1)
    string(REGEX REPLACE \".*=\" \"\" _seconds \"\${_cost}\")
    set_tests_properties(\"\${_test}\" PROPERTIES COST \${_seconds})
  endif()
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
  endif()
endfunction()

# Writes <build>/unit_tests.txt: one line per unit-test binary, its name, a tab and the folders
# (relative to the source root) of its sources.
function(kesp_write_unit_test_list)
  get_property(_list GLOBAL PROPERTY KESP_UNIT_TEST_LIST)
  string(REPLACE ";" "" _list "${_list}")
  file(WRITE ${CMAKE_BINARY_DIR}/unit_tests.txt "${_list}")
endfunction()

# kesp_precompile(<target> <headers...>) and kesp_precompile(<target> LIKE <other>): with KESP_PCH,
# the target parses these headers once instead of once per source (LIKE: the other target's
# precompiled headers, for targets built with the same flags). Headers as <dir/name.hpp>. A no-op
# for a target this configuration does not build. The sanitizer builds leave it off. In a unity
# build a source missing one of its includes still fails somewhere: the tidy stage compiles each
# changed source (and the one beside a changed header) alone, and tsan and fuzz build without
# batches.
# In a unity build a precompiled header costs about as much as three batches of its target save
# (measured with g++ 12: 30-45 CPU s against 10-15 s saved per batch), so a target with fewer
# than KESP_PCH_MIN_BATCHES batches goes without, unless another target reuses its header.
set(KESP_PCH_MIN_BATCHES 4 CACHE STRING "Unity batches a target needs for its precompiled header")
function(kesp_precompile target)
  if(NOT KESP_PCH OR NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LIKE" "")
  if(arg_LIKE)
    if(NOT TARGET ${arg_LIKE})
      return()
    endif()
    get_target_property(_deferred ${arg_LIKE} KESP_PCH_DEFERRED)
    if(_deferred)
      target_precompile_headers(${arg_LIKE} PRIVATE ${_deferred})
      set_target_properties(${arg_LIKE} PROPERTIES KESP_PCH_DEFERRED "")
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${arg_LIKE} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                                   -Wno-stringop-overread)
      endif()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${arg_LIKE})
  else()
    get_target_property(_sources ${target} SOURCES)
    list(FILTER _sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH _sources _count)
    math(EXPR _batches "(${_count} + ${KESP_UNITY_BATCH_SIZE} - 1) / ${KESP_UNITY_BATCH_SIZE}")
    if(KESP_UNITY AND _batches LESS KESP_PCH_MIN_BATCHES)
      # Kept for a target that reuses it (LIKE above).
      set_target_properties(${target} PROPERTIES KESP_PCH_DEFERRED "${arg_UNPARSED_ARGUMENTS}")
      return()
    endif()
    target_precompile_headers(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS})
  endif()
  # g++ 12 no longer treats libstdc++ as a system header once it comes precompiled, and then
  # reports std::string's inlined copies as out of bounds (the false positive that -Wrestrict in
  # KespWarnings is off for).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread)
  endif()
endfunction()

# kesp_benchmark(<name> SOURCES <files...> [DEPS <targets...>])
function(kesp_benchmark name)
  if(NOT KESP_BENCH OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
  kesp_filter_platform_sources(_sources ${arg_SOURCES})
  add_executable(${name} ${_sources})
  kesp_unity_alone(${_sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${arg_DEPS} benchmark::benchmark_main kesp_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# Builds every fuzzer (the fuzz preset's build target), so unrelated programs stay unbuilt there.
if(KESP_FUZZ)
  add_custom_target(kesp_fuzzers)
endif()

# kesp_fuzzer(<name> SOURCES <files...> [DEPS <targets...>])
# The libraries are compiled with -fsanitize=fuzzer-no-link (preset flags); only the fuzzer binary
# links libFuzzer's main.
function(kesp_fuzzer name)
  if(NOT KESP_FUZZ)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
  kesp_filter_platform_sources(_sources ${arg_SOURCES})
  add_executable(${name} ${_sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${arg_DEPS} kesp_warnings)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
    # Debian's libFuzzer runtime is built against libstdc++; clang maps -lstdc++ to libc++, so
    # name the library file itself. The two standard libraries use distinct namespaces.
    target_link_libraries(${name} PRIVATE -l:libstdc++.so.6)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(kesp_fuzzers ${name})
endfunction()

# kesp_qt_mingw_dll_dirs(<out_var>): the folders a program built against Qt for mingw finds its
# DLLs in: Qt's own, and those of the mingw runtime it imports (libstdc++, winpthread).
function(kesp_qt_mingw_dll_dirs out_var)
  set(_dirs ${KESP_QT_MINGW}/bin)
  foreach(_dll IN ITEMS libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(_dir ${_path} DIRECTORY)
    list(APPEND _dirs ${_dir})
  endforeach()
  set(${out_var} ${_dirs} PARENT_SCOPE)
endfunction()
