/*
 * Runs a helper program as a child process and turns its stdout into an in-memory log of JSON
 * events that tests search and wait on. The constructor writes the scenario, spawns the child and
 * blocks until a "listening" event gives the port. One thread appends parsed lines under mutex_
 * and signals changed_, and the waiting methods sleep on that signal. Commands go down the child's
 * stdin with an id, and their acks come back through the same log, except those of syncs.
 */
#include "support/fake_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "support/fd_read.hpp"
#include "support/line_splitter.hpp"

namespace tessild::test_support {

FakeService::FakeService(const std::filesystem::path& program, FakeServiceOptions options) {
  std::filesystem::path scenario = dir_ / "scenario.json";
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the child is spawned.
  std::ofstream(scenario) << options.scenario.dump();

  platform::SpawnOptions spawn;
  spawn.program = program;
  spawn.args = {"--scenario", scenario.string()};
  if (options.cert_file && options.key_file) {
    spawn.args.insert(spawn.args.end(),
                      {"--cert", options.cert_file->string(), "--key", options.key_file->string()});
    tls_ = true;
  }
  if (options.proxy) spawn.args.push_back("--proxy");
  auto child = platform::spawn_process(spawn);
  if (!child)
    throw std::runtime_error("could not start the fake service: " + child.error().message());
  child_ = std::move(*child);
  stdin_ = child_.take_stdin();
  stdout_reader_ = std::thread([this, fd = child_.take_stdout()]() mutable { read_log(fd.get()); });
  // Draining stderr keeps the child from blocking on a full pipe, and passes its messages on to
  // the test's own output.
  stderr_reader_ = std::thread([fd = child_.take_stderr()] {
    std::string text;
    while (read_some(fd.get(), text)) {
      std::cerr << text;
      text.clear();
    }
  });

  auto listening = wait_for_event("listening");
  if (!listening) {
    // A constructor that throws gets no destructor call, and destroying a joinable std::thread
    // ends the program, so the readers are joined here first.
    stop();
    throw std::runtime_error("the fake service did not come up");
  }
  port_ = (*listening)["port"].get<std::uint16_t>();
}

FakeService::~FakeService() {
  stop();
}

// The child has to go before the joins, because both readers loop until their pipe ends. The
// joinable checks let this run when a reader was already joined.
void FakeService::stop() {
  stdin_.reset();
  child_ = platform::ChildProcess();  // kills and reaps it; its pipes then end
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
}

void FakeService::read_log(int fd) {
  // A request's line holds its body: with a prompt of megabytes, a reader
  // that searched all it holds on every read would take minutes per line.
  LineSplitter splitter;
  const auto take = [this](std::string_view line) {
    Json parsed = Json::parse(line, nullptr, false);
    // A line that is not JSON is kept as an "unreadable" event, so it shows up in the log instead
    // of throwing on this thread.
    if (parsed.is_discarded()) parsed = Json{{"event", "unreadable"}, {"line", line}};
    {
      std::lock_guard lock(mutex_);
      // A sync's ack is ours, not the fake's doing: it stays out of the log.
      if (parsed.value("event", "") == "ack" && parsed.value("cmd", "") == "sync")
        synced_ = std::max(synced_, parsed.value("id", 0));
      else
        lines_.push_back(std::move(parsed));
    }
    changed_.notify_all();
  };
  std::string bytes;
  while (read_some(fd, bytes)) {
    splitter.feed(bytes, take);
    bytes.clear();
  }
  {
    std::lock_guard lock(mutex_);
    // No more lines can come, so wait_for gives up at once instead of sitting out its limit.
    ended_ = true;
  }
  changed_.notify_all();
}

std::string FakeService::url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

namespace {

// Shared by every FakeService in the process. The first id is 1, so the initial synced_ of 0
// satisfies no sync.
std::atomic<int> next_command_id = 0;

// False once the fake takes no more input.
bool write_line(int fd, const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void FakeService::command(Json command) {
  int id = ++next_command_id;
  command["id"] = id;
  std::string line = command.dump() + "\n";
  if (!write_line(stdin_.get(), line))
    throw std::runtime_error("the fake service takes no more commands");
  // wait_for starts from the oldest line, so the id is what tells this reply from those to earlier
  // commands.
  auto ack = wait_for([&](const Json& j) {
    return (j["event"] == "ack" || j["event"] == "bad_command") && j.value("id", Json()) == id;
  });
  if (!ack) {
    ack = wait_for([&](const Json& j) { return j["event"] == "bad_command"; },
                   std::chrono::milliseconds(0));
    throw std::runtime_error("the fake service did not take the command " + line +
                             (ack ? ack->dump() : ""));
  }
}

void FakeService::answer(Json rule) {
  rule["cmd"] = "answer";
  command(std::move(rule));
}

// A request is logged before it is answered, but the log is read on a
// thread of our own: a sync's ack comes after every line logged before it,
// so a client that has its answer finds its request in the log. A fake that
// is gone has logged all it will.
void FakeService::settle() const {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || !stdin_) return;
  }
  int id = ++next_command_id;
  if (!write_line(stdin_.get(), Json{{"cmd", "sync"}, {"id", id}}.dump() + "\n")) return;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_ || synced_ >= id; });
}

std::vector<Json> FakeService::log() const {
  // settle locks mutex_ itself, so it must finish before the lock below is taken.
  settle();
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<Json> FakeService::events(std::string_view kind) const {
  settle();
  std::vector<Json> out;
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_)
    if (line.value("event", "") == kind) out.push_back(line);
  return out;
}

std::optional<Json> FakeService::wait_for(const std::function<bool(const Json&)>& match,
                                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Kept across wake-ups, so match sees a line no more than once, which counting predicates rely
  // on. match runs with mutex_ held and must not call back into log or events.
  std::size_t checked = 0;
  auto found = [&]() -> std::optional<Json> {
    for (; checked < lines_.size(); ++checked)
      if (match(lines_[checked])) return lines_[checked];
    return std::nullopt;
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto line = found()) return line;
    if (ended_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return found();
  }
}

std::optional<Json> FakeService::wait_for_event(std::string_view kind,
                                                std::chrono::milliseconds limit) const {
  return wait_for([&](const Json& j) { return j.value("event", "") == kind; }, limit);
}

std::optional<Json> FakeService::wait_for_request(int seq, std::chrono::milliseconds limit) const {
  return wait_for(
      [&](const Json& j) { return j.value("event", "") == "request" && j.value("seq", 0) == seq; },
      limit);
}

std::optional<Json> FakeService::wait_for_request_to(std::string_view target, int n,
                                                     std::chrono::milliseconds limit) const {
  int seen = 0;
  return wait_for(
      [&](const Json& j) {
        // The count must come last in the chain, so that other lines leave it alone. For n = 2 and
        // requests to /a, /b, /a with target /a, seen goes 1, 1, 2 and the third is returned.
        return j.value("event", "") == "request" && j.value("target", "") == target && ++seen == n;
      },
      limit);
}

}  // namespace tessild::test_support
