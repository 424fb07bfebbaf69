// Service mode: the daemon run headless for an embedding application,
// which reads its state changes as JSON lines on standard output and stops
// it with Ctrl-C, SIGTERM or by closing its standard input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/presets.hpp"
#include "base/async/clock.hpp"
#include "base/report.hpp"
#include "cli/command_line.hpp"
#include "cli/service_event.hpp"
#include "cli/service_output.hpp"
#include "config/config.hpp"
#include "config/instance_lock.hpp"
#include "daemon/serving.hpp"
#include "platform/shutdown_signal.hpp"

namespace tessild::cli {

// Whether log lines are coloured: unless NO_COLOR holds a value (any
// non-empty text); `no_color` is its value, null when unset.
bool service_log_colour(const char* no_color);

// --config, else the default path; fails when there is neither.
Result<std::filesystem::path> service_config_path(const Service& service);

// The agent of the preset with exactly this id as this machine has it.
// Fails with "agent `{}` is not installed on this machine; run `tessild
// detect-agents`", also for ids no preset has (such as "custom").
Result<agent::DetectedAgent> find_installed_agent(std::string_view id,
                                                  const agent::DetectionEnvironment& env);

// Applies the setup options to the file: creates the workspace and the
// configuration directory, then writes a new configuration or edits the
// existing one (the Workspace row's rule checks --workspace there).
Status prepare_service_config(const std::filesystem::path& config_path, const Service& service,
                              const std::optional<agent::DetectedAgent>& agent);

// The start-up's first step: without setup options an existing file is
// left alone and a missing one fails; with any option the agent is looked
// up before anything is created, then prepare_service_config runs.
Status apply_setup_options(const std::filesystem::path& config_path, const Service& service,
                           const agent::DetectionEnvironment& env);

// A report of a plain failure text: of the adapter installation, and of the
// Workspace refusal in the setup.
Report service_report_from_message(std::string message);
Report setup_report_from_message(std::string message);

// The `config` event for the loaded file and the configured agent as
// detected here (see agent::detect_configured_agent).
events::Config service_config_event(const std::filesystem::path& config_path,
                                    const config::Config& config,
                                    const std::optional<agent::DetectedAgent>& agent);

// When the next claim is due: the service's interval after `now`, a zero
// interval counting as one second. An interval too long for the clock
// waits forever rather than wrapping round to a short one.
async::Clock::time_point pairing_poll_deadline(async::Clock::time_point now,
                                               std::uint64_t poll_interval_seconds);

// Where the start-up's events go: standard output in the program.
using ServiceEventSink = std::function<void(const ServiceEvent&)>;

// The start-up's pairing, for a configuration without usable credentials:
// starts a pairing and announces it (`pairing`), claims it once per
// interval until it is approved, expired or refused, stores the claimed
// credentials in the file and announces them (`paired`). The sink is taken
// by value: the pairing is often made first and awaited later (in a race),
// when a lambda passed for it would be gone. Nothing is asked of the
// service unless the file can be saved (config::check_config_savable, with
// `lock` when given).
boost::asio::awaitable<Result<config::HarnessCredentials>> pair_for_service(
    const config::Config& config, const std::filesystem::path& config_path, ServiceEventSink emit,
    async::Clock& clock, config::InstanceLock* lock = nullptr);

enum class ServingEnd { StopRequested, CoreEnded };

// Serving: the shutdown signal raced against a 5 s timer, neither favoured;
// at each tick `core_finished` says whether the serving core has ended by
// itself, so its end is noticed within about 5 s.
boost::asio::awaitable<ServingEnd> wait_for_shutdown_or_core_exit(
    platform::ShutdownSignal& signal, std::function<bool()> core_finished, async::Clock& clock);

// The start-up: the setup options, the `config` event, the agent's npm
// adapter, the credentials (pairing when there are none usable), then the
// serving core, announced by `running`. Emits every event but `fatal`.
boost::asio::awaitable<Result<daemon::DaemonHandle>> start_service(
    std::filesystem::path config_path, Service service, ServiceEventSink emit, async::Clock& clock,
    config::InstanceLock* lock = nullptr);

// The whole mode on the caller's executor: the instance lock, the start-up
// raced against the shutdown signal, serving until the signal or the core's
// own end, then the core stopped. The lock is watched all along: lost to
// another process, the mode ends as after a failure. Events and log records
// go to `output`. 0 after the signal; 1 after a failure, reported as a
// `fatal` event and then on standard error once the core is stopped and the
// lock released.
boost::asio::awaitable<int> run_service(Service service, ServiceOutput& output);

}  // namespace tessild::cli
