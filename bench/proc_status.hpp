#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

// kB from a "Name:   123 kB" line of /proc/self/status.
inline std::size_t status_kib(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name)) return std::stoul(line.substr(line.find(':') + 1));
  return 0;
}

// kB from a "Name:   123 kB" line of a file under /proc/<pid>, such as
// "status" or "smaps_rollup"; also a plain count ("Threads:").
inline std::size_t proc_kib(int pid, const char* file, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name)) return std::stoul(line.substr(line.find(':') + 1));
  return 0;
}

// The file names of the shared libraries a process maps.
inline std::set<std::string> mapped_libraries(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    const auto slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    std::string name = line.substr(slash + 1);
    if (name.find(".so") != std::string::npos) names.insert(std::move(name));
  }
  return names;
}

// The CPU a process has spent, all its threads together (and, asked for,
// that of the children it has reaped), in the kernel's ticks.
inline std::chrono::milliseconds proc_cpu_time(int pid, bool with_children = false) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  if (stat.rfind(')') == std::string::npos) return {};
  // Fields after the command's closing parenthesis, which may hold blanks.
  const std::string rest = stat.substr(stat.rfind(')') + 2);
  unsigned long utime = 0, stime = 0;
  long cutime = 0, cstime = 0;
  std::sscanf(rest.c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %ld %ld", &utime,
              &stime, &cutime, &cstime);
  long ticks = static_cast<long>(utime + stime);
  if (with_children) ticks += cutime + cstime;
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// What a process holds. The resident size counts every page of the shared
// libraries it maps in full, though it shares them: an empty program
// linked with the same libraries is already most of it. Its own memory is
// the anonymous and the private part; the proportional size charges it a
// share of each shared page.
struct HeldMemory {
  std::size_t rss_kib = 0;
  std::size_t anon_kib = 0;
  std::size_t private_kib = 0;
  std::size_t pss_kib = 0;
  std::size_t threads = 0;

  static HeldMemory of(int pid) {
    HeldMemory m;
    m.rss_kib = proc_kib(pid, "status", "VmRSS:");
    m.anon_kib = proc_kib(pid, "status", "RssAnon:");
    m.private_kib = proc_kib(pid, "smaps_rollup", "Private_Clean:") +
                    proc_kib(pid, "smaps_rollup", "Private_Dirty:");
    m.pss_kib = proc_kib(pid, "smaps_rollup", "Pss:");
    m.threads = proc_kib(pid, "status", "Threads:");
    return m;
  }

  // As the benchmark's counters (a benchmark::State).
  template <class State>
  void count(State& state) const {
    state.counters["rss_kib"] = static_cast<double>(rss_kib);
    state.counters["rss_anon_kib"] = static_cast<double>(anon_kib);
    state.counters["private_kib"] = static_cast<double>(private_kib);
    state.counters["pss_kib"] = static_cast<double>(pss_kib);
    state.counters["threads"] = static_cast<double>(threads);
  }

  // The failure against a target, or nothing.
  std::string above(std::size_t max_anon_kib, std::size_t max_pss_kib,
                    std::size_t max_threads) const {
    if (anon_kib <= max_anon_kib && pss_kib <= max_pss_kib && threads <= max_threads) return {};
    return fmt::format(
        "anonymous {} KiB (at most {}), proportional {} KiB (at most {}), {} threads (at most {}); "
        "private {} KiB, resident {} KiB",
        anon_kib, max_anon_kib, pss_kib, max_pss_kib, threads, max_threads, private_kib, rss_kib);
  }
};
