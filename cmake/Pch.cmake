# Precompiled headers. A header is reused only under the flags it was built
# with, so there is one per kind of target: the program's libraries (the
# build type's flags), the test programs (-O0, GoogleTest) and the
# benchmarks when they are only compiled (-O0, no debug information). Each
# is built once, in a host target of its own, and reused by the others.
option(TESSILD_PCH "Precompile the heavy headers most sources share" ON)

# tessild_use_pch(<target> <kind> [OPTIONS <flag>...] [LIBS <target>...])
# The first target of a kind creates its host with the given flags and
# libraries; the later ones must compile under the same.
function(tessild_use_pch target kind)
  if(NOT TESSILD_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "OPTIONS;LIBS" ${ARGN})
  set(host tessild_pch_${kind})
  if(NOT TARGET ${host})
    add_library(${host} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/host.cpp)
    # Every library's settings: those of base and its packages.
    target_link_libraries(${host} PRIVATE tessild_options tessild_boost fmt::fmt spdlog::spdlog
      ${ARG_LIBS})
    target_compile_options(${host} PRIVATE ${ARG_OPTIONS})
    set(header program.hpp)
    if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/pch/${kind}.hpp)
      set(header ${kind}.hpp)
    endif()
    target_precompile_headers(${host} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()
