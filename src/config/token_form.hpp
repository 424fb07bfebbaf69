// Whether a stored harness token looks like one the service issued.
#pragma once

#include <string_view>

namespace tessild::config {

// The service's token prefix, a build setting (TESSILD_TOKEN_PREFIX).
std::string_view service_token_prefix();

// True when the token is longer than the prefix and begins with it; a
// configuration whose token fails this counts as unpaired.
bool has_service_token_form(std::string_view token);

}  // namespace tessild::config
