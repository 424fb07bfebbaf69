// Taking this machine off the service: the confirmation's keys, the
// service's deletion, and the local clean-up that leaves the panel unpaired.
#pragma once

#include <cstddef>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "base/report.hpp"
#include "tui/effect.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

struct App;

// DELETE /harnesses/me as the harness. 2xx, 401 and 404 all mean the
// service no longer knows this harness.
boost::asio::awaitable<Status> remove_harness(const api::ApiClient& client);

// The configuration path with its extension replaced by
// "webhook-state.json"; a leftover of older versions, deleted on removal.
std::filesystem::path webhook_state_path(const std::filesystem::path& config_path);

// Sends the removal, unless another request is under way; its answer,
// applied by harness_removed, takes the machine off locally.
Effects remove_app_harness(App& app);

// The removal's answer: on success the core stopped, then
// clear_removed_harness; a failure on the status line.
Effects harness_removed(App& app, Status removed);

// Once the core has stopped: the file's credentials, the reload and the
// webhook state.
void clear_removed_harness(App& app);

// Any key leaves the confirmation; y or Y removes.
Effects handle_confirm_remove_key(App& app, const term::KeyEvent& key);

}  // namespace tessild::tui
