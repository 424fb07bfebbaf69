// Finding the agent child that the serving core started, for the Overview:
// `ps` lists every process with its parent, and of this program's children
// (or its guards' children) the one named like the configured agent command
// is taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async/clock.hpp"

namespace tessild::tui {

struct HarnessProcess {
  std::uint32_t pid = 0;
  std::string name;  // the file name of the command as ps gave it
  bool operator==(const HarnessProcess&) const = default;
};

struct PsLine {
  std::uint32_t pid = 0;
  std::string name;
  bool operator==(const PsLine&) const = default;
};

// A `ps` that does not end within this is killed and counts as none: the
// panel waits for it.
inline constexpr std::chrono::seconds kPsTimeLimit{2};

// A dashboard refresh looks the child up again only when the last lookup is
// this old, the cadence of a healthy refresh: a refresh that fails is
// retried on every tick, and a `ps` each time would keep a core busy.
inline constexpr std::chrono::seconds kProcessLookupPeriod{3};

// Whether a refresh at `now` runs the lookup, the last one having run at
// `last` (none: never, or not since the core changed).
bool process_lookup_due(std::optional<async::Clock::time_point> last, async::Clock::time_point now);

// One line of `ps -axo pid=,ppid=,comm=`: kept when its parent is `own_pid`
// and it names a command. Fields split at runs of Unicode white space; the
// ids are decimal, at most 4294967295, with an optional single '+'.
std::optional<PsLine> parse_ps_line(std::uint32_t own_pid, std::string_view line);

// The last component of a path by POSIX rules; the whole text when there is
// none ("", "/", ".", "x/..").
std::string program_file_name(std::string_view path);

// The candidate named like `program`, the earliest one; else the only
// candidate, whatever its name; else none. `ps_pid` (the lister itself,
// also our child) is never a candidate.
std::optional<HarnessProcess> pick_child_process(std::uint32_t own_pid, std::uint32_t ps_pid,
                                                 std::string_view ps_output,
                                                 std::string_view program);

// Runs `ps`, found on `path_value` the way helper programs are (never in the
// working directory; nothing stands for an unset PATH), with stdin on the
// null device. Never fails: no ps, a ps that fails or one that outlasts
// kPsTimeLimit on `clock` give none.
boost::asio::awaitable<std::optional<HarnessProcess>> find_child_process(
    std::string program, std::optional<std::string> path_value, async::Clock& clock);

}  // namespace tessild::tui
