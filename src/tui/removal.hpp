// Taking this machine off the service: the keys of the confirmation, the
// removal's answer and the local clean-up once the core has stopped, and
// the leftover file the clean-up deletes.
#pragma once

#include <filesystem>

#include "base/report.hpp"
#include "tui/app.hpp"
#include "tui/effect.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui {

// The configuration path with its extension replaced by
// "webhook-state.json"; a leftover of older versions, deleted on removal.
std::filesystem::path webhook_state_path(const std::filesystem::path& config_path);

// Any key leaves the confirmation; y or Y, with any modifiers, sends the
// removal.
Effects confirm_remove_key(App& app, const term::KeyEvent& key);

// The removal's answer: on success the core stopped, then
// clear_removed_harness; a failure on the status line.
Effects harness_removed(App& app, Status removed);

// Once the core has stopped: the file's credentials, the reload and the
// webhook state.
void clear_removed_harness(App& app);

}  // namespace tessild::tui
