// The read-only reports `inspect` and `detect-agents`: one compact JSON
// object each, for embedding applications and scripts.
#pragma once

#include <optional>
#include <string>

#include "base/report.hpp"
#include "cli/command_line.hpp"

namespace tessild::agent {
struct DetectedAgent;
}

namespace tessild::cli {

// The configuration service mode would use, described without running
// anything: no lock, no file written, no service contacted. A missing or
// invalid file is described inside the object; the only error is that no
// configuration path is known.
Result<std::string> inspect_config(const Inspect& inspect);

// One entry of the detect-agents report.
struct AgentReport {
  std::string id;
  std::string name;
  std::optional<std::string> note;
  bool needs_install = false;  // its npm adapter is not installed yet
  bool operator==(const AgentReport&) const = default;
};

AgentReport agent_report_entry(const agent::DetectedAgent& agent);

// {"agents":[...]}: the presets usable on this machine, in preset order.
std::string detect_agents_report();

}  // namespace tessild::cli
