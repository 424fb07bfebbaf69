# Sources compile in unity batches: the files of one library or test program
# share most of their heavy headers and template instances, so a batch costs
# far less than its files one by one.
option(TESSILD_UNITY "Compile sources in unity batches" ON)
if(TESSILD_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(TESSILD_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch (0: one batch per target)")
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TESSILD_UNITY_BATCH_SIZE})
endif()

# Files whose file-local names clash with a neighbour's compile alone.
set(TESSILD_UNITY_SKIP
  src/base/asio_impl.cpp
  src/base/beast_impl.cpp
  src/base/url_impl.cpp
  tests/records/posted_message_test.cpp
  tests/update/launcher_test.cpp
  src/platform/files.cpp
  src/platform/tty.cpp
  src/tui/term/terminal.cpp
  src/tui/term/render.cpp
  src/tui/term/input.cpp
  tests/records/message_parent_test.cpp
  tests/records/identity_test.cpp
  tests/config/load_test.cpp
  src/json/uuid.cpp
  src/cli/service_event.cpp
  src/agent/running_process.cpp
)

function(tessild_apply_unity_skips)
  foreach(f IN LISTS TESSILD_UNITY_SKIP)
    # A packager's build without tests has no test folders to mark.
    if(f MATCHES "^tests/" AND NOT TESSILD_TESTS)
      continue()
    endif()
    set(path ${PROJECT_SOURCE_DIR}/${f})
    get_filename_component(dir ${path} DIRECTORY)
    while(NOT EXISTS ${dir}/CMakeLists.txt)
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    set_source_files_properties(${path} DIRECTORY ${dir}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
