/*
 * Judges a token by its prefix alone: the prefix by itself fails, one more character passes.
 */
#include "config/token_form.hpp"

namespace tessild::config {

std::string_view service_token_prefix() {
  return TESSILD_TOKEN_PREFIX;
}

bool has_service_token_form(std::string_view token) {
  auto prefix = service_token_prefix();
  return token.size() > prefix.size() && token.starts_with(prefix);
}

}  // namespace tessild::config
