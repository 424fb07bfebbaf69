add_library(tessild_options INTERFACE)
target_compile_options(tessild_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough
  # Aggregates are initialised leaving trailing members to their defaults.
  -Wno-missing-field-initializers)
target_include_directories(tessild_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

# CI turns warnings into errors so the build stays quiet; a developer's
# build only shows them.
option(TESSILD_WERROR "Treat compiler warnings as errors" OFF)
if(TESSILD_WERROR)
  target_compile_options(tessild_options INTERFACE -Werror)
endif()

# Line tables are all a backtrace or a sanitizer report needs; full debug
# information is most of the compile time of the template-heavy batches.
option(TESSILD_LINE_TABLES "Emit line tables only, not full debug information" OFF)
if(TESSILD_LINE_TABLES)
  add_compile_options(-g1)
  # Compressed in the programs, which spares a CI machine's disk; debuggers
  # and the sanitizers' reports read them as they are.
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# A unity batch includes each file like a header, so GCC flags its file-local types.
if(TESSILD_UNITY)
  target_compile_options(tessild_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

if(TESSILD_SANITIZE)
  target_compile_options(tessild_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # A position-independent sanitized program applies millions of relocations
  # (the sanitizer's record of every global) at each start: a test process
  # starts in half the time without them.
  target_link_options(tessild_options INTERFACE -fsanitize=address,undefined
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# ThreadSanitizer cannot share a process with AddressSanitizer.
if(TESSILD_SANITIZE_THREAD)
  if(TESSILD_SANITIZE)
    message(FATAL_ERROR "TESSILD_SANITIZE_THREAD and TESSILD_SANITIZE exclude each other")
  endif()
  # Asio's fenced blocks use a fence, which ThreadSanitizer does not model
  # and GCC warns about; the locks that hand a handler from one thread to
  # another, which it does model, order the same accesses.
  target_compile_options(tessild_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(tessild_options INTERFACE -fsanitize=thread)
endif()


# Each function and object in a section of its own, and the linker keeps
# only those something reaches: the program maps less code it never runs.
# A sanitizer build is for tests, whose links it would only slow.
if(NOT TESSILD_SANITIZE AND NOT TESSILD_SANITIZE_THREAD)
  target_compile_options(tessild_options INTERFACE -ffunction-sections -fdata-sections)
  target_link_options(tessild_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--gc-sections>)
endif()

# Thin archives name their members instead of copying them: the libraries
# then take no disk beyond their objects.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcST <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qST <TARGET> <LINK_FLAGS> <OBJECTS>")

# mold links the large test programs several times faster than ld.bfd.
find_program(TESSILD_MOLD mold)
if(TESSILD_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
