#include "platform/os_error.hpp"

#include <fmt/format.h>

namespace tessild::platform {

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace tessild::platform
