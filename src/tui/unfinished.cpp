#include "tui/unfinished.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "platform/files.hpp"

namespace tessild::tui {

namespace {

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
  path.replace_extension("unfinished");
  return path;
}

void note_unfinished_request(const std::filesystem::path& config_path, ServiceRequestKind kind) {
  const auto path = unfinished_note_path(config_path);
  if (auto written =
          platform::write_private_file_atomically(path, std::string(note_text(kind)) + "\n");
      !written)
    log::warn(kTuiAppLogTarget, "could not note the request the panel quit during",
              {{"path", path.string()}, {"error", written.error().message()}});
}

void forget_unfinished_request(const std::filesystem::path& config_path) {
  std::error_code ec;
  std::filesystem::remove(unfinished_note_path(config_path), ec);
}

std::optional<std::string> take_unfinished_request(const std::filesystem::path& config_path) {
  const auto path = unfinished_note_path(config_path);
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string note((std::istreambuf_iterator<char>(in)), {});
  in.close();
  std::error_code ec;
  std::filesystem::remove(path, ec);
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
