/*
 * Asks `ps` once for a process listing and narrows its text down to at most one child process.
 * find_child_process does the waiting and hands the captured output to pick_child_process, which
 * works on text alone and reads the lines twice, for the guards and then for their children and
 * ours. Both passes use parse_ps_line, and names are compared as program_file_name leaves them, so
 * a full path and a bare name can match. No state is kept here: the caller holds the time of the
 * last lookup and passes it to process_lookup_due.
 */
#include "tui/process_lookup.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include "base/async/select.hpp"
#include "base/text.hpp"
#include "platform/guard_name.hpp"
#include "platform/path_lookup.hpp"
#include "platform/process.hpp"
#include "platform/process_io.hpp"

namespace tessild::tui {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kGuardName = platform::kGuardProcessName;

// Fields at runs of white space, any Unicode white space counting.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  std::optional<std::size_t> start;
  while (pos < line.size()) {
    // next_char_lossy moves `pos` past the character, so `at` keeps where it began and a field
    // ends before its white space, however many bytes that takes. The fields are views into `line`
    // and must not outlive it.
    std::size_t at = pos;
    char32_t c = text::next_char_lossy(line, pos);
    if (text::is_white_space(c)) {
      if (start) fields.push_back(line.substr(*start, at - *start));
      start.reset();
    } else if (!start) {
      start = at;
    }
  }
  if (start) fields.push_back(line.substr(*start));
  return fields;
}

std::optional<std::uint32_t> parse_id(std::string_view text) {
  // "+12" gives 12, while "++12" and "-1" fail the digit test. That test does not bound the size:
  // 4294967296 passes it and is refused by from_chars as out of range.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!text::is_ascii_digit(c)) return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool process_lookup_due(std::optional<async::Clock::time_point> last,
                        async::Clock::time_point now) {
  // A `now` before `last` counts as due; without that test the lookup would stay off until the
  // clock had caught up.
  return !last || now - *last >= kProcessLookupPeriod || now < *last;
}

std::optional<PsLine> parse_ps_line(std::uint32_t own_pid, std::string_view line) {
  auto fields = split_fields(line);
  if (fields.size() < 3) return std::nullopt;
  auto pid = parse_id(fields[0]);
  auto ppid = parse_id(fields[1]);
  if (!pid || !ppid || *ppid != own_pid) return std::nullopt;
  // A command may hold spaces, so the fields from the third on are joined again, each run of white
  // space becoming one space. With own_pid 7, "42 7 /opt/my tools/agent" gives pid 42 and the name
  // "agent".
  std::string command(fields[2]);
  for (std::size_t i = 3; i < fields.size(); ++i) {
    command += ' ';
    command += fields[i];
  }
  return PsLine{*pid, program_file_name(command)};
}

std::string program_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  // The bound is inclusive so that the part after the last slash is visited too, even an empty
  // one. "/usr/bin/./" has the parts "", "usr", "bin", "." and "", of which "bin" is the last that
  // counts.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (!last || *last == "..") return std::string(path);
  return std::string(*last);
}

std::optional<HarnessProcess> pick_child_process(std::uint32_t own_pid, std::uint32_t ps_pid,
                                                 std::string_view ps_output,
                                                 std::string_view program) {
  // `lines` holds views into this copy, which therefore has to live as long as they do.
  const std::string text = text::utf8_lossy(ps_output);
  const std::string target = program_file_name(program);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  // Our children, or the children of our guards: a guard stands between us
  // and each program we start.
  std::vector<std::uint32_t> parents{own_pid};
  // The guards have to be known before any child is judged, as a child may be listed ahead of its
  // guard; hence two passes.
  for (auto line : lines)
    if (auto parsed = parse_ps_line(own_pid, line); parsed && parsed->name == kGuardName)
      parents.push_back(parsed->pid);
  std::vector<PsLine> candidates;
  for (auto line : lines) {
    for (auto parent : parents) {
      auto parsed = parse_ps_line(parent, line);
      if (!parsed || parsed->pid == ps_pid || parsed->name == kGuardName) continue;
      if (parsed->name == target) return HarnessProcess{parsed->pid, std::move(parsed->name)};
      candidates.push_back(std::move(*parsed));
    }
  }
  // With no match by name, a single child "node" is taken for the agent, but "node" beside
  // "python" is ambiguous and gives none.
  if (candidates.size() == 1)
    return HarnessProcess{candidates.front().pid, std::move(candidates.front().name)};
  return std::nullopt;
}

asio::awaitable<std::optional<HarnessProcess>> find_child_process(
    std::string program, std::optional<std::string> path_value, async::Clock& clock) {
  auto ps = platform::find_helper_program("ps", path_value);
  if (!ps) co_return std::nullopt;
  platform::SpawnOptions options;
  options.program = *ps;
  // The empty headings after "=" keep `ps` from printing a header line, and the column order is
  // the one parse_ps_line reads.
  options.args = {"-axo", "pid=,ppid=,comm="};
  options.stdin_mode = platform::Stdio::Null;
  auto captured = platform::run_captured(std::move(options));
  auto limited = async::timeout(clock, kPsTimeLimit, std::move(captured));
  auto run = co_await std::move(limited);
  // The outer result is empty when the time limit struck, the inner one when the run itself
  // failed.
  if (!run || !*run) co_return std::nullopt;
  const auto own_pid = static_cast<std::uint32_t>(platform::current_pid());
  co_return pick_child_process(own_pid, static_cast<std::uint32_t>((*run)->pid), (*run)->out,
                               program);
}

}  // namespace tessild::tui
