// Starting the fake service for a test and reading its log.
//
// The fake runs as a child process for the life of the object; its log
// lines are read on a thread of their own as they come, so a test can wait
// for one while its own io_context is idle or between runs of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tessild::test_support {

using Json = nlohmann::ordered_json;

struct FakeServiceOptions {
  Json scenario = Json::object();  // the scenario file: {"rules": [...]}
  // TLS when both are set (PEM files).
  std::optional<std::filesystem::path> cert_file;
  std::optional<std::filesystem::path> key_file;
  bool proxy = false;  // a recording forward proxy
};

class FakeService {
 public:
  // Starts the program and waits for its port. Throws when it does not come up.
  FakeService(const std::filesystem::path& program, FakeServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:P" (https with TLS) followed by the path.
  std::string url(std::string_view path = "") const;

  // Sends one command and waits for its acknowledgement.
  void command(Json command);
  // Adds a rule after the scenario's (the "answer" command).
  void answer(Json rule);

  // Every log line so far, in order, including every request already
  // answered.
  std::vector<Json> log() const;
  // The lines of one event kind ("request", "closed", ...).
  std::vector<Json> events(std::string_view kind) const;
  std::vector<Json> requests() const { return events("request"); }

  // Waits in real time for a line that matches, and gives it; nothing after
  // the limit. Lines already logged count.
  std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::optional<Json> wait_for_event(
      std::string_view kind, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The n-th (from 1) request to `target`, once it is logged. The log is
  // read on a thread of its own, so a request already answered may not be
  // in it yet.
  std::optional<Json> wait_for_request_to(
      std::string_view target, int n,
      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The request the fake numbered `seq` (from 1), once it is logged.
  std::optional<Json> wait_for_request(
      int seq, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void read_log(int fd);
  void settle() const;
  void stop();

  TempDir dir_;
  platform::ChildProcess child_;
  platform::UniqueFd stdin_;
  bool tls_ = false;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Json> lines_;
  bool ended_ = false;
  int synced_ = 0;  // the last sync the fake acknowledged
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

#ifdef TESSILD_FAKE_SERVICE
// The fake built with the test program (tessild_use_fakes).
inline const std::filesystem::path FAKE_SERVICE_PROGRAM = TESSILD_FAKE_SERVICE;
#endif

}  // namespace tessild::test_support
