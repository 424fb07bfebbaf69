// The update log: a short history of self-update for the operator, one JSON
// object per line in ~/.tessild/logs/update.log, moved aside to
// update.log.1 once it reaches 1 MiB. Writing it never fails the caller:
// a problem costs the record and one warning in the program's own log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/record.hpp"
#include "json/union.hpp"
#include "update/release_version.hpp"

namespace tessild::update {

enum class CheckOutcome : std::uint8_t { UpToDate, Newer, NoAsset, UnrecognizedTag, Failed };

// Only NextLaunch is written by this program; the others belong to the
// record format.
enum class UpdateMethod : std::uint8_t { ExecveHandoff, FreshAgentFallback, NextLaunch };

constexpr auto json_description(std::type_identity<CheckOutcome>) {
  return json::enumeration<CheckOutcome>("CheckOutcome", "up_to_date", "newer", "no_asset",
                                         "unrecognized_tag", "failed");
}
constexpr auto json_description(std::type_identity<UpdateMethod>) {
  return json::enumeration<UpdateMethod>("UpdateMethod", "execve-handoff", "fresh-agent-fallback",
                                         "next-launch");
}

namespace log_event {

struct Startup {
  std::string version;
  bool from_handoff = false;
};

struct Check {
  std::string current;
  std::optional<std::string> latest;  // null when the source could not be read
  CheckOutcome outcome = CheckOutcome::Failed;
};

struct Download {
  std::string version;
  std::uint64_t bytes = 0;
  bool checksum_ok = false;
  std::string result;
};

struct Apply {
  std::optional<std::string> from;
  std::string to;
  UpdateMethod method = UpdateMethod::NextLaunch;
  std::uint64_t active_prompts = 0;
  std::string result;
};

constexpr auto json_description(std::type_identity<Startup>) {
  return json::struct_variant<Startup>("UpdateLogEvent::Startup",
                                       json::required("version", &Startup::version),
                                       json::required("from_handoff", &Startup::from_handoff));
}
constexpr auto json_description(std::type_identity<Check>) {
  return json::struct_variant<Check>(
      "UpdateLogEvent::Check", json::required("current", &Check::current),
      json::optional("latest", &Check::latest), json::required("outcome", &Check::outcome));
}
constexpr auto json_description(std::type_identity<Download>) {
  return json::struct_variant<Download>("UpdateLogEvent::Download",
                                        json::required("version", &Download::version),
                                        json::required("bytes", &Download::bytes),
                                        json::required("checksum_ok", &Download::checksum_ok),
                                        json::required("result", &Download::result));
}
constexpr auto json_description(std::type_identity<Apply>) {
  return json::struct_variant<Apply>("UpdateLogEvent::Apply", json::optional("from", &Apply::from),
                                     json::required("to", &Apply::to),
                                     json::required("method", &Apply::method),
                                     json::required("active_prompts", &Apply::active_prompts),
                                     json::required("result", &Apply::result));
}

}  // namespace log_event

// One record of the update log, tagged by "event".
struct UpdateLogEvent
    : std::variant<log_event::Startup, log_event::Check, log_event::Download, log_event::Apply> {
  using variant::variant;

  // What the control panel writes when it starts: this build's version, not
  // reached through a hand-off.
  static UpdateLogEvent startup();
};

constexpr auto json_description(std::type_identity<UpdateLogEvent>) {
  return json::internally_tagged<UpdateLogEvent>("UpdateLogEvent", "event", "startup", "check",
                                                 "download", "apply");
}

struct UpdateLogFile {
  std::filesystem::path path;
  std::uint64_t max_bytes = 1048576;  // moved aside at this size or more
};

// HOME, else USERPROFILE, joined with .tessild/logs/update.log; a variable
// set to "" counts, and leaves the path relative to the working directory.
// Nothing without either.
std::optional<UpdateLogFile> update_log_path();

// One line of the log, line feed included: "time" (local, with
// milliseconds and the offset from UTC), "event", then the record's
// members. Bytes that are not UTF-8 become U+FFFD, so every line reads back.
std::string update_log_line(const UpdateLogEvent& event, std::chrono::system_clock::time_point time,
                            std::chrono::seconds utc_offset);

// Appends the record with the current local time. Missing directories are
// made private (0700), the file 0600.
void append_update_log(UpdateLogEvent event);

// A check record whose `current` is the printed version and `latest` the tag.
void log_check_event(const ReleaseVersion& current, std::string_view latest, CheckOutcome outcome);

}  // namespace tessild::update
