// Keys, a recording opener and a configuration on the fake service for the
// tests of the panel's key tables, flows and loop.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "config/instance_lock.hpp"
#include "config/token_form.hpp"
#include "support/fake_service.hpp"
#include "tui/app_support.hpp"
#include "tui/term/event.hpp"

namespace tessild::tui::panel_testing {

using test_support::Json;

inline term::KeyEvent press(char32_t c) {
  return {term::KeyCode::character(c)};
}
inline term::KeyEvent press(term::Key k) {
  return {term::KeyCode(k)};
}
inline term::KeyEvent ctrl(char32_t c) {
  term::KeyEvent e = press(c);
  e.ctrl = true;
  return e;
}
inline term::KeyEvent alt(char32_t c) {
  term::KeyEvent e = press(c);
  e.alt = true;
  return e;
}

inline std::string service_token() {
  return std::string(config::service_token_prefix()) + "secret";
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every address on the fake service, so that no part of a serving core
// reaches out anywhere else; a comment to show that saving keeps them.
inline std::string service_config(const test_support::FakeService& service,
                                  const std::filesystem::path& workspace, bool paired) {
  std::string out = "# my settings\n[tessil]\napi_url = \"" + service.url("/a") +
                    "\"\nstorage_url = \"" + service.url("/s") +
                    "\"\nweb_url = \"https://web.example/\"\n\n";
  if (paired)
    out += std::string("[credentials]\nharness_id = \"") + app_testing::kHarnessId +
           "\"\ntoken = \"" + service_token() + "\"\n\n";
  out += "[harness]\ncommand = \"fake-agent\"\nargs = []\n\n[workspace]\npath = \"" +
         workspace.string() + "\"\n";
  return out;
}

inline void write_service_config(app_testing::AppFixture& f,
                                 const test_support::FakeService& service, bool paired) {
  std::ofstream(f.config_path) << service_config(service, f.dir / "work", paired);
}

// An opener that appends its address to a file, one a line.
inline std::filesystem::path recording_opener(const app_testing::AppFixture& f) {
  auto path = f.dir / "opener";
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" << (f.dir / "opened").string()
                      << "'\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// What the recording opener was given so far; it runs detached, so the
// test waits until `count` addresses have arrived (or a few seconds).
std::vector<std::string> opened(const app_testing::AppFixture& f, std::size_t count);

// The App's instance lock, held here, and the two ways the configuration
// file cannot be saved now: the lock taken by another holder, and a
// directory that refuses the file, which root writes to all the same (so
// not as root). `status` is the line after "{prefix}: ".
struct UnsavableFile {
  struct Case {
    const char* name;
    std::function<void()> spoil, mend;
    std::string status;
    bool seen_by_root;
  };

  UnsavableFile(app_testing::AppFixture& f, App& app, const std::string& prefix) {
    if (auto taken = config::acquire_instance_lock(f.config_path)) held.emplace(std::move(*taken));
    app.env.instance_lock = held ? &*held : nullptr;
    const std::filesystem::path dir = f.dir.path();
    const std::filesystem::path config = f.config_path;
    cases = {
        {"the lock taken by another",
         [this, config] {
           std::filesystem::remove(config::lock_path_for(config));
           if (auto taken = config::acquire_instance_lock(config)) other.emplace(std::move(*taken));
         },
         [this] { other.reset(); },
         prefix + ": another tessild took over " + config.string() +
             " after this one's lock file was deleted or replaced",
         true},
        {"a read-only directory",
         [dir] { std::filesystem::permissions(dir, static_cast<std::filesystem::perms>(0500)); },
         [dir] { std::filesystem::permissions(dir, static_cast<std::filesystem::perms>(0700)); },
         prefix + ": cannot save the config at " + config.string() + ": " +
             std::make_error_code(std::errc::permission_denied).message(),
         false},
    };
  }
  UnsavableFile(const UnsavableFile&) = delete;

  // `act` with each case in force, then the case undone.
  void each(const std::function<void(const Case&)>& act) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      if (!c.seen_by_root && ::geteuid() == 0) continue;
      c.spoil();
      act(c);
      c.mend();
    }
  }

  std::optional<config::InstanceLock> held, other;
  std::vector<Case> cases;
};

// A fake service with these rules.
inline test_support::FakeService fake_service(Json rules = Json::array()) {
  test_support::FakeServiceOptions options;
  options.scenario = Json{{"rules", std::move(rules)}};
  return test_support::FakeService(test_support::FAKE_SERVICE_PROGRAM, std::move(options));
}

inline Json rule(const std::string& method, const std::string& path, int status,
                 const std::string& body = "", int times = -1) {
  Json r = {{"method", method}, {"path", path}, {"status", status}, {"body", body}};
  if (times >= 0) r["times"] = times;
  return r;
}

inline std::vector<Json> requests_to(const test_support::FakeService& service,
                                     const std::string& target) {
  std::vector<Json> out;
  for (const auto& r : service.requests())
    if (r["target"] == target) out.push_back(r);
  return out;
}

}  // namespace tessild::tui::panel_testing

namespace tessild::tui::panel_testing {

// The service's record of this machine, as the claim and the dashboard
// answer it.
inline std::string harness_json() {
  return R"({"allow_permission_bypass":false,"id":")" + std::string(app_testing::kHarnessId) +
         R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"u"},)"
         R"("access":"owner","shared_team_ids":[],"created_by":"ada",)"
         R"("created_at":"2026-11-10T08:15:30Z","updated_at":"2026-11-10T08:15:30Z",)"
         R"("connected":true,"last_connected_at":null})";
}

// Runs the coroutine on the fixture's manual clock: time jumps to the next
// sleeper whenever nothing is ready.
inline void run_manual(app_testing::AppFixture& f, boost::asio::awaitable<void> op) {
  bool done = false;
  std::exception_ptr error;
  f.io.restart();
  boost::asio::co_spawn(
      f.io,
      [&]() -> boost::asio::awaitable<void> {
        co_await std::move(op);
        done = true;
        f.io.stop();
      },
      [&](std::exception_ptr e) {
        if (e) {
          error = e;
          f.io.stop();
        }
      });
  f.clock.run(f.io);
  f.io.restart();
  if (error) std::rethrow_exception(error);
  if (!done) throw std::runtime_error("the coroutine stalled");
}

}  // namespace tessild::tui::panel_testing
