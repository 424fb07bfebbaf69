#include "update/update_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "config/env.hpp"
#include "config/files.hpp"
#include "json/writer.hpp"
#include "platform/exec_core.hpp"
#include "platform/utf8.hpp"

namespace tessild::update {
namespace {

namespace chrono = std::chrono;

constexpr std::string_view UPDATE_LOG_TARGET = "tessild::update::log";

// 2026-11-10T08:15:30.123+01:00: local time, milliseconds cut (not
// rounded), Z for no offset.
std::string local_time_text(chrono::system_clock::time_point time, chrono::seconds utc_offset) {
  auto local = chrono::floor<chrono::milliseconds>(time) + utc_offset;
  auto day = chrono::floor<chrono::days>(local);
  chrono::year_month_day date(day);
  chrono::hh_mm_ss clock(local - day);
  std::string out = fmt::format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
      clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
  if (utc_offset == chrono::seconds(0)) return out + "Z";
  auto minutes = chrono::abs(chrono::duration_cast<chrono::minutes>(utc_offset)).count();
  fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}",
                 utc_offset < chrono::seconds(0) ? '-' : '+', minutes / 60, minutes % 60);
  return out;
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// One write for the whole line where the system allows it, so that two
// writers appending at once never interleave within a line.
std::error_code append_line(const std::filesystem::path& path, std::string_view line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::error_code failure;
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = last_error();
      break;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failed close can be the report of a failed write.
  if (::close(fd) != 0 && !failure) failure = last_error();
  return failure;
}

// Makes room before a record: a file at the limit moves to ".1", replacing
// the older one. A file that cannot be looked at may lack its directory.
std::error_code prepare(const UpdateLogFile& file) {
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0) {
    std::filesystem::path dir = file.path.parent_path();
    if (dir.empty()) dir = ".";
    if (auto made = config::create_private_dir(dir); !made) return made.error().code;
    return {};
  }
  if (static_cast<std::uint64_t>(st.st_size) < file.max_bytes) return {};
  std::filesystem::path older = file.path;
  older += ".1";
  if (::rename(file.path.c_str(), older.c_str()) != 0) return last_error();
  return {};
}

}  // namespace

UpdateLogEvent UpdateLogEvent::startup() {
  return log_event::Startup{std::string(CURRENT_VERSION), false};
}

std::optional<UpdateLogFile> update_log_path() {
  auto home = config::read_home_var();
  if (!home) home = config::read_userprofile_var();
  if (!home) return std::nullopt;
  return UpdateLogFile{std::filesystem::path(*home) / ".tessild" / "logs" / "update.log"};
}

std::string update_log_line(const UpdateLogEvent& event, chrono::system_clock::time_point time,
                            chrono::seconds utc_offset) {
  std::string line;
  json::Writer w(line);
  w.begin_object().key("time").string(local_time_text(time, utc_offset));
  json::Codec<UpdateLogEvent>::write_members(w, event);
  w.end_object();
  line.push_back('\n');
  // Invalid bytes can only stand inside strings, and no ASCII byte (quote,
  // backslash, line feed) is ever taken into a replaced sequence.
  if (platform::is_valid_utf8(line)) return line;
  return platform::utf8_lossy(line);
}

void append_update_log(UpdateLogEvent event) {
  auto file = update_log_path();
  if (!file) return;
  std::error_code failure = prepare(*file);
  if (!failure) {
    auto now = chrono::system_clock::now();
    std::time_t seconds = chrono::system_clock::to_time_t(now);
    std::tm local{};
    long offset = ::localtime_r(&seconds, &local) ? local.tm_gmtoff : 0;
    failure = append_line(file->path, update_log_line(event, now, chrono::seconds(offset)));
  }
  if (failure)
    log::warn(UPDATE_LOG_TARGET, "could not write the update log",
              {{"error", platform::os_error_text(failure)}, {"path", file->path.string()}});
}

void log_check_event(const ReleaseVersion& current, std::string_view latest, CheckOutcome outcome) {
  append_update_log(log_event::Check{to_string(current), std::string(latest), outcome});
}

}  // namespace tessild::update
