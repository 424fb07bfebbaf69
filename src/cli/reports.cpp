/*
 * Builds each report as one JSON string in memory and returns it, so printing, and what happens
 * when it fails, stays with the caller. The configuration report writes the path and whether it
 * exists, then goes one of three ways: file absent, file loaded, or load failed with its message.
 * The agent report first turns each detected agent into an AgentReport, then writes that entry.
 */
#include "cli/reports.hpp"

#include "agent/presets.hpp"
#include "base/text.hpp"
#include "config/home.hpp"
#include "config/load.hpp"
#include "config/token_form.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"

namespace tessild::cli {
namespace {

std::string path_text(const std::filesystem::path& path) {
  return text::utf8_lossy(path.native());
}

// A stored token alone does not count as paired: it must also have the service's form. With a
// token of another form the object says `"paired": false` and has no `harness_id`.
void write_loaded(json::Writer& w, const config::Config& config) {
  const bool paired =
      config.credentials && config::has_service_token_form(config.credentials->token);
  w.key("paired").boolean(paired);
  if (paired) w.key("harness_id").string(config.credentials->harness_id.to_string());
  // With no detected agent both keys are left out, unlike the `config` event of service mode,
  // which writes them as null.
  if (auto agent =
          agent::detect_configured_agent(config.harness, agent::DetectionEnvironment::probe())) {
    w.key("agent_id").string(agent::agent_kind_id(agent->kind));
    w.key("agent_name").string(agent->name);
  }
  w.key("workspace").string(path_text(config.workspace.path));
  w.key("web_url").string(config.tessil.web_url);
}

}  // namespace

Result<std::string> inspect_config(const Inspect& inspect) {
  auto path = inspect.config ? inspect.config : config::default_config_path();
  if (!path) return fail("no config path: pass --config or set HOME (USERPROFILE on Windows)");

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("config_path").string(path_text(*path));
  const bool exists = platform::can_examine(*path);
  w.key("exists").boolean(exists);
  // Each of the three branches writes `paired`, so a reader finds that key whatever state the file
  // is in.
  if (!exists) {
    w.key("paired").boolean(false);
  } else if (auto loaded = config::load_config(*path)) {
    write_loaded(w, *loaded);
  } else {
    // The path inside the message may not be UTF-8.
    w.key("error").string(text::utf8_lossy(loaded.error().what()));
    w.key("paired").boolean(false);
  }
  w.end_object();
  return out;
}

AgentReport agent_report_entry(const agent::DetectedAgent& agent) {
  AgentReport report{std::string(agent::agent_kind_id(agent.kind)), std::string(agent.name),
                     std::nullopt, agent.needs_install()};
  if (agent.note) report.note = std::string(*agent.note);
  return report;
}

std::string detect_agents_report() {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("agents").begin_array();
  for (const auto& agent : agent::detect_agents()) {
    AgentReport entry = agent_report_entry(agent);
    w.begin_object();
    w.key("id").string(entry.id);
    w.key("name").string(entry.name);
    // The key is written before the choice, so the member is there for an agent without a note
    // too, as null.
    w.key("note");
    entry.note ? w.string(*entry.note) : w.null();
    w.key("needs_install").boolean(entry.needs_install);
    w.end_object();
  }
  w.end_array().end_object();
  return out;
}

}  // namespace tessild::cli
