/*
 * Captures errno as a generic-category error code, and formats error codes with message and number
 * for display.
 */
#include "platform/os_error.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace tessild::platform {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace tessild::platform
