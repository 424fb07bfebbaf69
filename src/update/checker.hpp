// The update checker: one task that the control panel starts, which looks
// for a newer release at once and then once per interval, stages and
// installs it for the next launch, writes each step to the update log, and
// sends one notice once a release is installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/clock.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/task.hpp"
#include "update/release_source.hpp"

namespace tessild::update {

struct UpdateReady {
  std::string version;  // the tag as published
  std::filesystem::path installed_core;
  std::filesystem::path executable;
};

// Dropping it aborts the task.
struct UpdateChecker {
  async::Task<void> task;
  async::OneshotReceiver<UpdateReady> ready;
};

// For tests: the clock of the waits and limits, the executable's path and
// the release client's options.
struct CheckerOptions {
  async::ClockRef clock;
  std::optional<std::filesystem::path> executable;
  ReleaseClientOptions release;
};

inline constexpr std::uint64_t kDefaultCheckInterval = 3600;
// The longest single sleep the run time takes.
inline constexpr std::uint64_t kMaxSleepSeconds = 946080000;

// TESSILD_NO_UPDATE: any value but "", "0" or "false" (trimmed, any letter
// case) turns self-update off.
bool update_turned_off(const std::optional<std::string>& value);

// TESSILD_UPDATE_CHECK_SECONDS: "+"? digits, nothing else and no more than
// 64 bits; anything else gives 3600.
std::uint64_t check_interval(const std::optional<std::string>& value);

// A server text for a log field: control characters (C0, DEL, C1) written
// as JSON escapes, so that it stays on its line and sends no terminal
// sequence.
std::string escape_controls(std::string_view text);

// Decides from the setting, the environment, the build's version, the
// executable and the release client whether self-update runs, logs that,
// and spawns the task when it does.
std::optional<UpdateChecker> spawn_update_checker(const boost::asio::any_io_executor& executor,
                                                  bool auto_update, CheckerOptions options);

// The control panel's look at a checker on a tick, without waiting: the
// version of a delivered notice, which releases the checker; a checker
// whose task ended without one is released too.
std::optional<std::string> take_update_notice(std::optional<UpdateChecker>& checker);

}  // namespace tessild::update
