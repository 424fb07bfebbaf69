// Small gzip bodies that decode to a great many zero bytes, coded once or
// coded again over and over, for the limits of the content decoding.
#pragma once

#include <cstddef>
#include <string>

namespace tessild::test_support {

// `zeros` zero bytes, gzip-coded `layers` times.
std::string gzip_bomb(std::size_t zeros, int layers = 1);

}  // namespace tessild::test_support
