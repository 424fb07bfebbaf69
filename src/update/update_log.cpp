#include "update/update_log.hpp"

#include <expected>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/log_targets.hpp"
#include "base/text.hpp"
#include "config/env.hpp"
#include "config/files.hpp"
#include "json/writer.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "platform/os_error.hpp"

namespace tessild::update {
namespace {

namespace chrono = std::chrono;

void append_digits(std::string& out, unsigned value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  out.append(digits, static_cast<std::size_t>(width));
}

// 2026-11-10T08:15:30.123+01:00: local time, milliseconds cut (not
// rounded), Z for no offset. Written by hand: it is most of a record's cost.
std::string local_time_text(chrono::system_clock::time_point time, chrono::seconds utc_offset) {
  auto local = chrono::floor<chrono::milliseconds>(time) + utc_offset;
  auto day = chrono::floor<chrono::days>(local);
  chrono::year_month_day date(day);
  chrono::hh_mm_ss clock(local - day);
  std::string out;
  out.reserve(29);
  const int year = static_cast<int>(date.year());
  if (year >= 0 && year <= 9999)
    append_digits(out, static_cast<unsigned>(year), 4);
  else
    out += fmt::format("{:04}", year);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  append_digits(out, static_cast<unsigned>(clock.hours().count()), 2);
  out += ':';
  append_digits(out, static_cast<unsigned>(clock.minutes().count()), 2);
  out += ':';
  append_digits(out, static_cast<unsigned>(clock.seconds().count()), 2);
  out += '.';
  append_digits(out, static_cast<unsigned>(clock.subseconds().count()), 3);
  if (utc_offset == chrono::seconds(0)) return out + "Z";
  auto minutes = chrono::abs(chrono::duration_cast<chrono::minutes>(utc_offset)).count();
  out += utc_offset < chrono::seconds(0) ? '-' : '+';
  append_digits(out, static_cast<unsigned>(minutes / 60), 2);
  out += ':';
  append_digits(out, static_cast<unsigned>(minutes % 60), 2);
  return out;
}

// The log file opened for one more record: its directory made when missing,
// and a file at the limit first moved to ".1", replacing the older one. The
// size is read from the open file, which spares a second walk of the path.
std::expected<platform::AppendFile, std::error_code> open_log(const UpdateLogFile& file) {
  auto opened = platform::AppendFile::open(file.path);
  if (!opened && opened.error() == std::errc::no_such_file_or_directory) {
    std::filesystem::path dir = file.path.parent_path();
    if (dir.empty()) dir = ".";
    if (auto made = config::create_private_dir(dir); !made)
      return std::unexpected(made.error().code());
    opened = platform::AppendFile::open(file.path);
  }
  if (!opened) return opened;
  auto size = opened->size();
  if (!size || *size < file.max_bytes) return opened;
  opened = std::unexpected(std::error_code());  // closed before it moves
  std::filesystem::path older = file.path;
  older += ".1";
  std::error_code moved;
  std::filesystem::rename(file.path, older, moved);
  if (moved) return std::unexpected(moved);
  return platform::AppendFile::open(file.path);
}

}  // namespace

UpdateLogEvent UpdateLogEvent::startup() {
  return log_event::Startup{std::string(kCurrentVersion), false};
}

std::optional<UpdateLogFile> update_log_path() {
  auto home = config::read_home_var();
  if (!home) home = config::read_userprofile_var();
  if (!home) return std::nullopt;
  // Joined as text, which is what the path operators would give, for less.
  std::string path = std::move(*home);
  if (!path.empty() && path.back() != '/') path += '/';
  path += ".tessild/logs/update.log";
  return UpdateLogFile{std::filesystem::path(std::move(path))};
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
  if (text::is_valid_utf8(line)) return line;
  return text::utf8_lossy(line);
}

void append_update_log(UpdateLogEvent event) {
  auto file = update_log_path();
  if (!file) return;
  std::error_code failure;
  if (auto fd = open_log(*file); !fd) {
    failure = fd.error();
  } else {
    auto now = chrono::system_clock::now();
    if (auto wrote = std::move(*fd).write_and_close(
            update_log_line(event, now, platform::utc_offset_at(now)));
        !wrote)
      failure = wrote.error();
  }
  if (failure)
    log::warn(kUpdateLogLogTarget, "could not write the update log",
              {{"error", platform::os_error_text(failure)}, {"path", file->path.string()}});
}

void log_check_event(const ReleaseVersion& current, std::string_view latest, CheckOutcome outcome) {
  append_update_log(log_event::Check{to_string(current), std::string(latest), outcome});
}

}  // namespace tessild::update
