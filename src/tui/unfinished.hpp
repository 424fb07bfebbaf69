// What the panel was waiting for when a second Ctrl+C or a quit signal
// ended it at once: a note beside the configuration, so that the next start
// can say what may have happened at the service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tui/service_answer.hpp"

namespace tessild::tui {

// The configuration path with its extension replaced by "unfinished".
std::filesystem::path unfinished_note_path(const std::filesystem::path& config_path);

// Notes that the panel quit while `kind` was under way; a failure to write
// is logged and otherwise ignored, since the panel is quitting.
void note_unfinished_request(const std::filesystem::path& config_path, ServiceRequestKind kind);

// The request noted has ended after all: the note goes.
void forget_unfinished_request(const std::filesystem::path& config_path);

// The status line for a note left by the last run, which is removed; none
// without a note.
std::optional<std::string> take_unfinished_request(const std::filesystem::path& config_path);

}  // namespace tessild::tui
