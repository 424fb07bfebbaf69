/*
 * Turns a ServiceEvent into its JSON object: service_event_json opens the object, the visit picks
 * the EventWriter overload for the event held, and that overload writes the tag and then the
 * event's own members. Apart from that, fatal_message cuts a rendered error report down to one
 * line, so that it fits a `fatal` event.
 */
#include "cli/service_event.hpp"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "json/writer.hpp"

namespace tessild::cli {
namespace {

// Both marks take several bytes in UTF-8, so they are compared and removed as whole strings, not
// as single characters.
constexpr std::string_view kBullet = "\u25CF";
constexpr std::string_view kAttachment = "\u2570";

std::string path_text(const std::filesystem::path& path) {
  return text::utf8_lossy(path.native());
}

// Has one overload for each alternative of ServiceEvent; a new event without one here does not
// compile. The overloads write members only, as the object around them belongs to
// service_event_json.
struct EventWriter {
  json::Writer& w;

  void operator()(const events::Config& e) {
    tag("config");
    w.key("path").string(path_text(e.path));
    w.key("agent_id");
    e.agent ? w.string(e.agent->id) : w.null();
    w.key("agent_name");
    e.agent ? w.string(e.agent->name) : w.null();
    w.key("workspace").string(path_text(e.workspace));
    w.key("paired").boolean(e.paired);
    w.key("web_url").string(e.web_url);
  }
  void operator()(const events::InstallingAdapter& e) {
    tag("installing_adapter");
    w.key("package").string(e.package);
  }
  void operator()(const events::AdapterInstalled& e) {
    tag("adapter_installed");
    w.key("package").string(e.package);
  }
  void operator()(const events::Pairing& e) {
    tag("pairing");
    w.key("code").string(e.code);
    w.key("url").string(e.url);
    w.key("expires_at").string(e.expires_at.to_string());
  }
  void operator()(const events::Paired& e) {
    tag("paired");
    w.key("harness_id").string(e.harness_id.to_string());
  }
  void operator()(const events::Running& e) {
    tag("running");
    w.key("harness_id").string(e.harness_id.to_string());
  }
  void operator()(const events::Fatal& e) {
    tag("fatal");
    // The message comes from a rendered report, which may quote a path's
    // raw bytes; invalid UTF-8 would make the line unreadable as JSON.
    w.key("message").string(text::utf8_lossy(e.message));
  }

  // Called first in each overload, so that `event` leads the object.
  void tag(std::string_view name) { w.key("event").string(name); }
};

// The views point into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b"; a final
// line feed adds no empty line, and a carriage return is dropped only before a line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    auto line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace

std::string service_event_json(const ServiceEvent& event) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  std::visit(EventWriter{w}, event);
  w.end_object();
  return out;
}

std::string fatal_message(std::string_view rendered_report) {
  for (std::string_view line : split_lines(rendered_report)) {
    // Trimmed on both sides of the bullet removal: "  ● could not lock" becomes "● could not
    // lock", then " could not lock", then "could not lock".
    line = text::trim(line);
    while (line.starts_with(kBullet)) line.remove_prefix(kBullet.size());
    line = text::trim(line);
    if (!line.empty() && !line.starts_with(kAttachment)) return std::string(line);
  }
  return std::string(rendered_report);
}

}  // namespace tessild::cli
