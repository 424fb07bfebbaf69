find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)

# Asio and Beast are compiled once, in src/base/asio_impl.cpp.
add_library(tessild_boost INTERFACE)
target_compile_definitions(tessild_boost INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_BOOST_COROUTINE)
target_link_libraries(tessild_boost INTERFACE Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
# GCC 12 pairs the sized delete of Asio's awaitable frames with the wrong new.
target_compile_options(tessild_boost INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-mismatched-new-delete>)

# Adds a subsystem library from every .cpp in the calling folder.
function(tessild_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(tessild_${name} STATIC ${srcs})
  else()
    add_library(tessild_${name} INTERFACE)
  endif()
  if(srcs)
    target_link_libraries(tessild_${name} PUBLIC tessild_options ${ARG_DEPS})
    tessild_use_pch(tessild_${name} program)
  else()
    target_link_libraries(tessild_${name} INTERFACE tessild_options ${ARG_DEPS})
  endif()
endfunction()
