add_library(tessild_options INTERFACE)
target_compile_options(tessild_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough -Wno-missing-field-initializers)
target_include_directories(tessild_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(TESSILD_SANITIZE)
  target_compile_options(tessild_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tessild_options INTERFACE -fsanitize=address,undefined)
endif()
