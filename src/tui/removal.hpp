// Taking this machine off the service: the service's deletion and the
// leftover file the local clean-up deletes. The confirmation's keys and the
// clean-up itself are the App's updates in removal.cpp.
#pragma once

#include <cstddef>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "base/report.hpp"

namespace tessild::tui {

// The configuration path with its extension replaced by
// "webhook-state.json"; a leftover of older versions, deleted on removal.
std::filesystem::path webhook_state_path(const std::filesystem::path& config_path);

}  // namespace tessild::tui
