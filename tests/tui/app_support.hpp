// An App on a configuration file in a temporary directory, with every part
// of its surroundings fixed: a manual clock for its own times (the HTTP
// client keeps the real one, since the fake service answers in real time),
// a fixed UTC now, a given host name and PATH, no agents detected.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "api/support.hpp"
#include "base/async/clock.hpp"
#include "base/async/task.hpp"
#include "base/async/watch.hpp"
#include "daemon/serving.hpp"
#include "support/temp_dir.hpp"
#include "tui/app.hpp"

namespace tessild::tui::app_testing {

inline constexpr const char* kHarnessId = "0b0e3c1e-6f0a-4c55-9a43-1f2e3d4c5b6a";

struct ConfigText {
  std::string storage_url = "https://storage.example";
  std::optional<std::string> token;  // a [credentials] section when set
  std::string command = "fake-agent";
  std::string args = "[]";
  std::string extra;  // appended as it is
};

inline std::string config_text(const ConfigText& c, const std::filesystem::path& workspace) {
  std::string out =
      "[tessil]\nstorage_url = \"" + c.storage_url + "\"\nweb_url = \"https://web.example/\"\n\n";
  if (c.token)
    out += std::string("[credentials]\nharness_id = \"") + kHarnessId + "\"\ntoken = \"" +
           *c.token + "\"\n\n";
  out += "[harness]\ncommand = \"" + c.command + "\"\nargs = " + c.args + "\n\n";
  out += "[workspace]\npath = \"" + workspace.string() + "\"\n" + c.extra;
  return out;
}

// A core without a core: its event-stream task runs until aborted, or has
// ended already; the runtime flag is the test's to write.
struct TestDaemon {
  daemon::DaemonHandle handle;
  async::WatchSender<bool> connected;
};

inline TestDaemon test_daemon(boost::asio::io_context& io, bool stream_running) {
  auto [tx, rx] = async::make_watch(false);
  auto body = [stream_running]() -> boost::asio::awaitable<void> {
    if (stream_running) co_await async::real_clock().sleep_for(std::chrono::hours(1));
  };
  auto stream = async::spawn(io.get_executor(), body);
  if (!stream_running) api::testing::run_until(io, [&] { return stream.is_finished(); });
  return {daemon::DaemonHandle{.cancel_token = {},
                               .stream_task = std::move(stream),
                               .prompt_tracker = nullptr,
                               .connected = rx,
                               .presence_task = {}},
          std::move(tx)};
}

struct AppFixture {
  test_support::TempDir dir;
  std::filesystem::path config_path = dir / "tessild.toml";
  boost::asio::io_context io;
  async::ManualClock clock;

  explicit AppFixture(const ConfigText& text = {}) { write(text); }

  void write(const ConfigText& text) {
    std::filesystem::create_directories(dir / "work");
    std::ofstream(config_path) << config_text(text, dir / "work");
  }

  AppEnv env() {
    AppEnv e{.clock = clock};
    e.executor = io.get_executor();
    e.utc_now = [] { return json::Timestamp::from_unix(1'800'000'000); };
    e.path = (dir / "no-bin").string();
    e.clipboard = {std::nullopt, std::nullopt, (dir / "no-bin").string()};
    e.detection.emplace(std::map<std::string, std::filesystem::path, std::less<>>{}, std::nullopt);
    e.hostname = []() -> boost::asio::awaitable<std::optional<std::string>> {
      co_return std::string("box-7");
    };
    e.dashboard_options = http::ClientOptions{.clock = async::real_clock()};
    e.serving_options = daemon::ServingOptions::on(async::real_clock());
    // Never the running test program: started with "--open-url" it would
    // run every test again.
    e.opener = dir / "no-opener";
    return e;
  }

  // Runs the coroutine to its end in real time.
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return api::testing::run(io, std::move(op));
  }

  void run_void(boost::asio::awaitable<void> op) {
    run([&]() -> boost::asio::awaitable<bool> {
      co_await std::move(op);
      co_return true;
    }());
  }

  // Gives the App an xclip that writes its pid to the file returned and
  // never ends.
  std::filesystem::path hang_clipboard(App& app) {
    auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    const auto pid_file = dir / "xclip.pid";
    std::ofstream(bin / "xclip") << "#!/bin/sh\necho $$ > '" << pid_file.string()
                                 << "'\nexec sleep 600\n";
    std::filesystem::permissions(bin / "xclip", std::filesystem::perms::owner_all);
    app.env.clipboard = {std::nullopt, ":0", bin.string()};
    return pid_file;
  }

  Result<App> make(AppEnv e) { return run(new_app(config_path, LogBuffer(), std::move(e))); }
  App make() {
    auto app = make(env());
    if (!app) throw std::runtime_error(app.error().render_plain());
    return std::move(*app);
  }
};

}  // namespace tessild::tui::app_testing
