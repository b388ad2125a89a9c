# Third-party libraries behind one set of names, the same on every platform:
#   kesp::json kesp::fmt kesp::spdlog kesp::cli11 kesp::asio kesp::crypto kesp::http
#
# Natively we use Debian's packages as shipped. The mingw build (and the libc++ fuzz build, where
# Debian's compiled fmt/spdlog cannot be linked) takes the header-only libraries through an include
# folder of our own under the build dir, so that /usr/include itself never reaches the compiler.

if(WIN32 OR KESP_FUZZ)
  set(_kesp_header_only_default ON)
else()
  set(_kesp_header_only_default OFF)
endif()
option(KESP_HEADER_ONLY_DEPS "Use fmt/spdlog header-only from a private include folder"
       ${_kesp_header_only_default})
set(KESP_SYSTEM_INCLUDE_ROOT "/usr/include" CACHE PATH
    "Where the host's header-only library headers live")

foreach(_name json fmt spdlog cli11 asio crypto http)
  add_library(kesp_3p_${_name} INTERFACE)
  add_library(kesp::${_name} ALIAS kesp_3p_${_name})
endforeach()

if(KESP_HEADER_ONLY_DEPS)
  set(KESP_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${KESP_THIRD_PARTY_INCLUDE})
  foreach(_entry nlohmann fmt spdlog CLI asio asio.hpp)
    set(_src ${KESP_SYSTEM_INCLUDE_ROOT}/${_entry})
    if(NOT EXISTS ${_src})
      message(FATAL_ERROR "kesp: ${_src} is missing (run scripts/setup)")
    endif()
    if(NOT EXISTS ${KESP_THIRD_PARTY_INCLUDE}/${_entry})
      file(CREATE_LINK ${_src} ${KESP_THIRD_PARTY_INCLUDE}/${_entry} SYMBOLIC)
    endif()
  endforeach()

  foreach(_name json fmt spdlog cli11 asio)
    target_include_directories(kesp_3p_${_name} SYSTEM INTERFACE ${KESP_THIRD_PARTY_INCLUDE})
  endforeach()
  target_compile_definitions(kesp_3p_fmt INTERFACE FMT_HEADER_ONLY)
  target_compile_definitions(kesp_3p_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
  target_link_libraries(kesp_3p_spdlog INTERFACE kesp_3p_fmt)
  target_compile_definitions(kesp_3p_asio INTERFACE ASIO_STANDALONE)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(fmt 9 REQUIRED)
  find_package(spdlog 1.10 REQUIRED)
  find_package(CLI11 2.1 REQUIRED)
  target_link_libraries(kesp_3p_json INTERFACE nlohmann_json::nlohmann_json)
  target_link_libraries(kesp_3p_fmt INTERFACE fmt::fmt)
  target_link_libraries(kesp_3p_spdlog INTERFACE spdlog::spdlog)
  target_link_libraries(kesp_3p_cli11 INTERFACE CLI11::CLI11)
  # Debian's asio has no CMake package; its headers sit in the default include path.
  find_path(KESP_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
  target_compile_definitions(kesp_3p_asio INTERFACE ASIO_STANDALONE)
endif()

if(WIN32)
  target_link_libraries(kesp_3p_asio INTERFACE ws2_32 mswsock)
  target_link_libraries(kesp_3p_crypto INTERFACE bcrypt)
  target_link_libraries(kesp_3p_http INTERFACE winhttp)
else()
  set(THREADS_PREFER_PTHREAD_FLAG ON)
  find_package(Threads REQUIRED)
  target_link_libraries(kesp_3p_asio INTERFACE Threads::Threads)
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  target_link_libraries(kesp_3p_crypto INTERFACE OpenSSL::Crypto)
  find_package(CURL REQUIRED)
  target_link_libraries(kesp_3p_http INTERFACE CURL::libcurl)
endif()

# GoogleTest: the packaged libraries natively; built from Debian's sources for mingw (and for
# libc++, whose ABI the packaged libraries do not share).
if(KESP_TESTS)
  if(WIN32 OR KESP_HEADER_ONLY_DEPS)
    set(KESP_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KESP_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest 1.12 REQUIRED)
  endif()
  include(GoogleTest)
endif()

if(KESP_BENCH AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark 1.7 REQUIRED)
endif()
