/*
 * Checks for a newer release in a background coroutine, installs it for the next launch and
 * announces it once. A cycle fetches the latest release, compares versions, picks an asset, stages
 * it and installs it; a cycle that stops earlier is logged and followed by a wait and another. The
 * first success ends the loop. The announcement travels through a oneshot channel to
 * take_update_notice, which the owner polls. Environment variables are read once, when the checker
 * is spawned.
 */
#include "update/checker.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/text.hpp"
#include "config/env.hpp"
#include "json/writer.hpp"
#include "platform/os_error.hpp"
#include "platform/self_exe.hpp"
#include "update/release_version.hpp"
#include "update/staging.hpp"
#include "update/update_log.hpp"
#include "update/versions.hpp"

namespace tessild::update {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kRetryMessage = "tessild self-update failed; retrying at the next check";

// What the coroutine needs for its whole life. `clock` is borrowed, so it must outlive the task;
// `ready` can deliver one notice, which fits a loop that ends at the first install.
struct CheckerSettings {
  fs::path executable;
  ReleaseClient client;
  std::uint64_t interval = kDefaultCheckInterval;
  async::OneshotSender<UpdateReady> ready;
  ReleaseVersion current;
  async::Clock* clock = nullptr;
};

// Puts the outcome on the span and in the update log together, so that the two agree.
void record_outcome(log::Span& span, const ReleaseVersion& current, std::string_view tag,
                    CheckOutcome outcome, std::string_view name) {
  span.record({"outcome", name});
  log_check_event(current, tag, outcome);
}

// One cycle; true once a release is installed and announced.
asio::awaitable<bool> check_once(CheckerSettings& s) {
  const std::string current = to_string(s.current);
  log::Span span("tessild.update.check", {{"current", current}});
  auto latest = co_await fetch_latest_release(s.client);
  if (!latest) {
    append_update_log(log_event::Check{current, std::nullopt, CheckOutcome::Failed});
    UpdateFailureStage failure{UpdateFailureStage::Fetch{std::move(latest.error())}};
    span.warn(kUpdateLogTarget, std::string(kRetryMessage), {{"error", failure.debug_text()}});
    co_return false;
  }
  const std::string& tag = latest->tag_name;
  span.record({"latest", escape_controls(tag)});
  auto version = parse_version_tag(tag);
  if (!version) {
    record_outcome(span, s.current, tag, CheckOutcome::UnrecognizedTag, "unrecognized_tag");
    co_return false;
  }
  // An equal or older release counts as up to date, so a release withdrawn at the source never
  // leads to a downgrade.
  if (*version <= s.current) {
    record_outcome(span, s.current, tag, CheckOutcome::UpToDate, "up_to_date");
    co_return false;
  }
  auto asset = select_release_asset(*latest, s.client.source);
  if (!asset) {
    record_outcome(span, s.current, tag, CheckOutcome::NoAsset, "no_asset");
    span.info(kUpdateLogTarget, "newer tessild has no build for this platform", {{"tag", tag}});
    co_return false;
  }
  record_outcome(span, s.current, tag, CheckOutcome::Newer, "newer");

  log::Span download =
      span.child("tessild.update.download", {{"tag", tag}, {"asset", asset->name}});
  // Filled through a reference, so that the count is at hand for the log entry when staging fails
  // too.
  std::uint64_t bytes = 0;
  auto staged =
      co_await stage_release(s.client, *asset, bytes, s.executable, *latest, *s.clock, download);
  // Written before the failure is acted on, so that failed downloads are logged as well;
  // `staged.error()` is touched only on the failed branch.
  append_update_log(log_event::Download{tag, bytes,
                                        staged ? true : staged.error().checksum_verified(),
                                        staged ? std::string("staged") : staged.error().what()});
  if (!staged) {
    span.warn(kUpdateLogTarget, std::string(kRetryMessage),
              {{"error", staged.error().debug_text()}});
    co_return false;
  }

  // The lock is moved into the lambda because `staged` itself lives until the coroutine ends; a
  // local is released as soon as the install returns, whether it worked or not.
  auto installed = [&] {
    // Released once the core is in place, so that the next staging may start.
    auto lock = std::move(staged->lock);
    return install_staged_version(versions_dir(s.executable), tag);
  }();
  std::string failure_text;
  if (!installed) failure_text = platform::os_error_text(installed.error());
  append_update_log(log_event::Apply{std::string(kCurrentVersion), tag, UpdateMethod::NextLaunch, 0,
                                     installed ? std::string("installed for the next launch")
                                               : "could not install: " + failure_text});
  if (!installed) {
    UpdateFailureStage failure{UpdateFailureStage::Stage{InstallError::io(failure_text), true}};
    span.warn(kUpdateLogTarget, std::string(kRetryMessage), {{"error", failure.debug_text()}});
    co_return false;
  }
  // Installed all the same: the launcher runs it, so downloading it again
  // at every check would gain nothing.
  if (installed->sync_error)
    span.warn(kUpdateLogTarget, "could not flush the versions directory after installing",
              {{"tag", tag}, {"error", platform::os_error_text(*installed->sync_error)}});
  span.info(kUpdateLogTarget, "downloaded a newer tessild", {{"tag", tag}});
  // A panel that has gone no longer wants the notice.
  (void)s.ready.send(UpdateReady{tag, std::move(installed->core), s.executable});
  co_return true;
}

// Checks at once, then after each wait until a release is installed.
asio::awaitable<void> run_update_checker(CheckerSettings& s) {
  while (!co_await check_once(s)) {
    // check_interval accepts any 64-bit number, so a huge one is cut to the longest sleep allowed.
    auto wait = std::min(s.interval, kMaxSleepSeconds);
    // With an interval of 0 there is no sleep, but posting to the executor still gives other work
    // a turn between checks.
    if (wait == 0) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    } else {
      co_await s.clock->sleep_for(std::chrono::seconds(static_cast<std::int64_t>(wait)));
    }
  }
}

}  // namespace

// Control characters come out as JSON escapes without surrounding quotes, and invalid bytes are
// replaced.
std::string escape_controls(std::string_view text) {
  return text::quoted(
      text, {.marks = false, .json_escapes = true, .invalid = text::Quoting::Invalid::Replaced});
}

// Unset, blank, "0" and "false" in any case leave updates on; any other text turns them off, "no"
// included.
bool update_turned_off(const std::optional<std::string>& value) {
  if (!value) return false;
  auto trimmed = text::trim(*value);
  return !(trimmed.empty() || trimmed == "0" || text::equals_ignoring_ascii_case(trimmed, "false"));
}

// One leading plus is accepted and everything else must be digits: "+60" gives 60 and "0" gives 0,
// while "60s", " 60" and "-5" give the default.
std::uint64_t check_interval(const std::optional<std::string>& value) {
  if (!value) return kDefaultCheckInterval;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultCheckInterval;
  std::uint64_t result = 0;
  for (char c : digits) {
    if (!text::is_ascii_digit(c)) return kDefaultCheckInterval;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a final 5 still fits, being UINT64_MAX exactly; a 6 does not, and gives
    // the default.
    if (result > (UINT64_MAX - digit) / 10) return kDefaultCheckInterval;
    result = result * 10 + digit;
  }
  return result;
}

std::optional<UpdateChecker> spawn_update_checker(const asio::any_io_executor& executor,
                                                  bool auto_update, CheckerOptions options) {
  bool turned_off = update_turned_off(config::read_env("TESSILD_NO_UPDATE"));
  auto current = parse_version_tag(kCurrentVersion);
  // `current` is dereferenced further down, so a build whose own version does not parse must stop
  // here.
  if (!current || !auto_update || turned_off) {
    log::info(kUpdateLogTarget, "self-update is off", {{"version", kCurrentVersion}});
    return std::nullopt;
  }
  auto executable = options.executable ? options.executable : platform::self_exe_path();
  if (!executable) {
    log::warn(kUpdateLogTarget, "could not locate the running executable; self-update is off",
              {{"error", "Io(\"the system does not tell the running executable's path\")"}});
    return std::nullopt;
  }
  auto source =
      release_source_from(normalize_update_source(config::read_env("TESSILD_UPDATE_SOURCE")));
  log::info(kUpdateLogTarget, "checking for tessild updates hourly",
            {{"version", kCurrentVersion}, {"source", debug_text(source)}});
  async::Clock& clock = *options.clock;
  auto client = build_release_client(std::move(source), clock, std::move(options.release));
  if (!client) {
    log::warn(kUpdateLogTarget, "could not build the release client; self-update is off",
              {{"error", client.error().what()}});
    return std::nullopt;
  }
  auto interval = check_interval(config::read_env("TESSILD_UPDATE_CHECK_SECONDS"));
  auto [sender, receiver] = async::make_oneshot<UpdateReady>();
  // run_update_checker takes the settings by reference, so they live on the heap and the callable
  // handed to async::spawn holds a share in them after this function returns.
  auto settings = std::make_shared<CheckerSettings>(CheckerSettings{
      std::move(*executable), std::move(*client), interval, std::move(sender), *current, &clock});
  auto task = async::spawn(executor, [settings] { return run_update_checker(*settings); });
  return UpdateChecker{std::move(task), std::move(receiver)};
}

// Does not wait. The checker is dropped once it has given its notice or its sender has gone
// without one; while a notice may still come it is kept, and the caller asks again later.
std::optional<std::string> take_update_notice(std::optional<UpdateChecker>& checker) {
  if (!checker) return std::nullopt;
  auto notice = checker->ready.try_receive();
  if (notice) {
    // The notice is already a local value here, so dropping the checker does not take it along.
    checker.reset();
    return std::move(notice->version);
  }
  if (notice.error() == async::TryRecvError::Closed) checker.reset();
  return std::nullopt;
}

}  // namespace tessild::update
