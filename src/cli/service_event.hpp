// The headless protocol of service mode: one JSON object a line on standard
// output, tagged by its "event" member.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/timestamp.hpp"
#include "json/uuid.hpp"

namespace tessild::cli {

// A configured agent as this machine detects it.
struct AgentIdentity {
  std::string id;    // a preset id, such as "claude-code"
  std::string name;  // its display name
  bool operator==(const AgentIdentity&) const = default;
};

namespace events {

struct Config {
  std::filesystem::path path;  // as given, not made absolute
  // None when the command matches no preset or one not detected here.
  std::optional<AgentIdentity> agent;
  std::filesystem::path workspace;
  bool paired = false;
  std::string web_url;  // as configured
};
struct InstallingAdapter {
  std::string package;  // exactly as npm receives it
};
struct AdapterInstalled {
  std::string package;
};
struct Pairing {
  std::string code;
  std::string url;
  json::Timestamp expires_at;
};
struct Paired {
  json::Uuid harness_id;
};
struct Running {
  json::Uuid harness_id;
};
struct Fatal {
  std::string message;
};

}  // namespace events

using ServiceEvent =
    std::variant<events::Config, events::InstallingAdapter, events::AdapterInstalled,
                 events::Pairing, events::Paired, events::Running, events::Fatal>;

// The compact JSON object, without a line end. Paths are written as their
// text with invalid sequences replaced by U+FFFD.
std::string service_event_json(const ServiceEvent& event);

// The one-line message of a rendered error report (Report::render_plain):
// the first line that is not empty and not an attachment ("╰"), with white
// space and leading bullets ("●") removed; the whole text when none is.
std::string fatal_message(std::string_view rendered_report);

}  // namespace tessild::cli
