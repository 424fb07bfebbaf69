/*
 * Keeps a one-line note beside the configuration that names the service request under way when the
 * panel quit. The note is written on quitting, deleted if the request ends after all, and
 * otherwise read, deleted and turned into a status line at the next start. The texts written are
 * the ones matched on reading, so both sides share the constants below.
 */
#include "tui/unfinished.hpp"

#include <system_error>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "config/files.hpp"

namespace tessild::tui {

namespace {

// These words are the file format: a note written with one wording is not recognised once the
// wording changes. None begins with another, so the order of the prefix tests does not matter.
constexpr std::string_view kPairingStart = "pairing start";
constexpr std::string_view kPairingPoll = "pairing claim";
constexpr std::string_view kRemoval = "removal";

std::string_view note_text(ServiceRequestKind kind) {
  switch (kind) {
    case ServiceRequestKind::PairingStart:
      return kPairingStart;
    case ServiceRequestKind::PairingPoll:
      return kPairingPoll;
    case ServiceRequestKind::Removal:
      break;
  }
  return kRemoval;
}

}  // namespace

std::filesystem::path unfinished_note_path(const std::filesystem::path& config_path) {
  auto path = config_path;
  // "conf.toml" gives "conf.unfinished"; a name without an extension gets it appended.
  path.replace_extension("unfinished");
  return path;
}

void note_unfinished_request(const std::filesystem::path& config_path, ServiceRequestKind kind) {
  const auto path = unfinished_note_path(config_path);
  if (auto written =
          config::write_private_file_atomically(path, std::string(note_text(kind)) + "\n");
      !written)
    log::warn(kTuiAppLogTarget, "could not note the request the panel quit during",
              {{"path", path.string()}, {"error", written.error().what()}});
}

void forget_unfinished_request(const std::filesystem::path& config_path) {
  std::error_code ec;
  // The error_code form does not throw, so a note that was never written, or cannot be removed,
  // passes silently.
  std::filesystem::remove(unfinished_note_path(config_path), ec);
}

std::optional<std::string> take_unfinished_request(const std::filesystem::path& config_path) {
  const auto path = unfinished_note_path(config_path);
  // A regular file of a bounded size only: nothing else at this path may
  // hold the start up (a FIFO) or be removed (a directory). A regular file
  // is dropped whatever it says, so that a garbled one is said once.
  auto read = config::read_text_file(path);
  // No note is the ordinary case and is not logged; other read failures go on, so that an
  // unreadable regular file is still removed.
  if (!read && read.error().not_found()) return std::nullopt;
  std::error_code ec;
  // symlink_status looks at the link itself, so a symbolic link at this path is not a regular file
  // and stays.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
    std::filesystem::remove(path, ec);
  if (!read) {
    log::warn(kTuiAppLogTarget, "could not read the note of the last run",
              {{"path", path.string()}, {"error", read.error().what()}});
    return std::nullopt;
  }
  const std::string_view note = *read;
  // Compared by prefix because the note ends in a line break.
  if (note.starts_with(kPairingStart))
    return "the last run quit before the service answered the pairing start; a code it made "
           "expires on its own";
  if (note.starts_with(kPairingPoll))
    return "the last run quit while the service was asked whether the code was approved; if it "
           "was, its credentials were not saved: press p to pair again";
  if (note.starts_with(kRemoval))
    return "the last run quit before the service answered the removal; the service may have "
           "removed this harness: press d and y to finish it";
  return std::nullopt;
}

}  // namespace tessild::tui
