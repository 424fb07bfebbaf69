#include "cli/service_event.hpp"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cli/stdout_lines.hpp"
#include "json/writer.hpp"
#include "platform/utf8.hpp"

namespace tessild::cli {
namespace {

constexpr std::string_view BULLET = "\u25CF";
constexpr std::string_view ATTACHMENT = "\u2570";

std::string path_text(const std::filesystem::path& path) {
  return platform::utf8_lossy(path.native());
}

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
    w.key("message").string(platform::utf8_lossy(e.message));
  }

  void tag(std::string_view name) { w.key("event").string(name); }
};

// One code point of valid UTF-8 at the start of the text, with its length;
// nothing for an invalid or truncated sequence.
std::optional<std::pair<char32_t, std::size_t>> first_code_point(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len = b0 < 0x80           ? 1
                    : (b0 >> 5) == 0x6  ? 2
                    : (b0 >> 4) == 0xE  ? 3
                    : (b0 >> 3) == 0x1E ? 4
                                        : 0;
  if (len == 0 || s.size() < len || !platform::is_valid_utf8(s.substr(0, len))) return std::nullopt;
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return std::pair{cp, len};
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  while (auto cp = first_code_point(s)) {
    if (!is_white_space(cp->first)) break;
    s.remove_prefix(cp->second);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    auto cp = first_code_point(s.substr(start));
    if (!cp || start + cp->second != s.size() || !is_white_space(cp->first)) break;
    s.remove_suffix(cp->second);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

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

void emit_service_event(const ServiceEvent& event) {
  std::string line = service_event_json(event);
  line.push_back('\n');
  // A reader that went away is not this mode's failure.
  (void)write_stdout(line);
}

std::string fatal_message(std::string_view rendered_report) {
  for (std::string_view line : split_lines(rendered_report)) {
    line = trim(line);
    while (line.starts_with(BULLET)) line.remove_prefix(BULLET.size());
    line = trim(line);
    if (!line.empty() && !line.starts_with(ATTACHMENT)) return std::string(line);
  }
  return std::string(rendered_report);
}

void emit_fatal_event(std::string_view rendered_report) {
  emit_service_event(events::Fatal{fatal_message(rendered_report)});
}

}  // namespace tessild::cli
