// The whole program in tmux: each test has its own tmux server, a
// temporary HOME and a PATH of fakes. The pane runs a shell that records
// `stty -a` before and after tessild, and tessild's status.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/shell_words.hpp"
#include "base/text.hpp"
#include "cli/service_process.hpp"
#include "cli/support.hpp"
#include "support/closed_port.hpp"
#include "support/shell_output.hpp"

namespace tessild::cli::tmux_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::write_program;

inline std::string shell(const std::string& command) {
  return test_support::shell_output(command);
}

inline std::string quoted(const std::string& text) {
  return agent::quote_shell_word(text);
}

using test_support::closed_port;

// The rows of a capture.
inline std::vector<std::string> screen_rows(const std::string& text) {
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    rows.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return rows;
}

// Terminal columns of a captured row, one code point at a time: wide
// characters take two.
inline std::size_t row_columns(std::string_view row) {
  std::size_t columns = 0;
  for (std::size_t pos = 0; pos < row.size();) {
    int w = text::char_columns(text::next_char_lossy(row, pos));
    if (w > 0) columns += static_cast<std::size_t>(w);
  }
  return columns;
}

struct TmuxPanel : ::testing::Test {
  void SetUp() override {
    if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    fs::create_directories(home);
    fs::create_directories(bin);
    fs::create_directories(work);
    fs::create_symlink(TESSILD_FAKE_ACP_AGENT, bin / "hermes");
    fs::create_symlink(TESSILD_FAKE_NPM, bin / "npm");
    write_program(bin / "xdg-open",
                  "#!/bin/sh\necho \"$@\" >> " + quoted((dir / "xdg-open.log").string()) + "\n");
    write_program(bin / "wl-copy",
                  "#!/bin/sh\ncat >> " + quoted((dir / "wl-copy.log").string()) + "\n");
    write_file(dir / "tmux.conf",
               "set -g default-terminal tmux-256color\n"
               "set -as terminal-features ',*:RGB'\n");
  }
  void TearDown() override {
    if (started) tmux("kill-server");
  }

  std::string tmux(const std::string& args) const {
    return shell("tmux -L " + socket + " -f " + quoted((dir / "tmux.conf").string()) + " " + args +
                 " 2>&1");
  }

  // Starts the pane running tessild with `args`; `redirect` is added to
  // tessild's command in the shell (such as "> out").
  void start(const std::vector<std::string>& args, int width = 80, int height = 24,
             const std::string& redirect = "") {
    std::string command = "exec " + quoted(TESSILD_PROGRAM);
    for (const auto& a : args) command += " " + quoted(a);
    const std::string d = quoted(dir.path().string());
    write_file(dir / "pane.sh", "cd " + quoted(work.string()) +
                                    " || exit 1\n"
                                    "echo 'shell before tessild'\n"
                                    "stty -a > " +
                                    d +
                                    "/stty.before\n"
                                    "sh -c 'echo $$ > " +
                                    (dir / "pid").string() + "; " + command + " " + redirect +
                                    "'\n"
                                    "echo $? > " +
                                    d +
                                    "/status.tmp\n"
                                    "stty -a > " +
                                    d +
                                    "/stty.after\n"
                                    "mv " +
                                    d + "/status.tmp " + d +
                                    "/status\n"
                                    "exec sleep 600\n");
    std::string env = "env -i HOME=" + quoted(home.string()) +
                      " PATH=" + quoted(bin.string() + ":/usr/bin:/bin") +
                      " LANG=C.UTF-8 TERM=tmux-256color COLORTERM=truecolor"
                      " WAYLAND_DISPLAY=wayland-test";
    // Nothing goes past loopback: https (the update check, a default
    // service) meets a closed port unless the test says otherwise.
    env += " https_proxy=http://127.0.0.1:" + std::to_string(closed_port());
    for (const auto& e : extra_env) env += " " + quoted(e);
    started = true;
    tmux("new-session -d -s panel -x " + std::to_string(width) + " -y " + std::to_string(height) +
         " " + quoted(env + " /bin/sh " + quoted((dir / "pane.sh").string())));
    tmux("pipe-pane -t panel -o " + quoted("cat >> " + quoted((dir / "pane.bytes").string())));
  }

  std::string screen() const { return tmux("capture-pane -p -t panel"); }

  // The screen once it holds `needle`; a failure with the screen after ten
  // seconds (longer in a slower build) otherwise.
  ::testing::AssertionResult shows(const std::string& needle) const {
    return shows(needle, test::scaled(10s));
  }

  void keys(const std::string& keys) const { tmux("send-keys -t panel " + keys); }

  // tessild's status as the shell saw it, once it ended.
  std::optional<int> status(std::chrono::milliseconds limit = test::scaled(10s)) const {
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
      if (fs::exists(dir / "status")) return std::stoi(read_file(dir / "status"));
    }
    return std::nullopt;
  }

  int pid() const { return std::stoi(read_file(dir / "pid")); }

  void expect_terminal_restored() const {
    ASSERT_TRUE(fs::exists(dir / "stty.after"));
    EXPECT_EQ(read_file(dir / "stty.before"), read_file(dir / "stty.after"));
    EXPECT_TRUE(shows("shell before tessild"));
  }

  TempDir dir;
  fs::path home = dir / "home";
  fs::path bin = dir / "bin";
  fs::path work = dir / "work";
  fs::path config = home / ".tessild" / "tessild.toml";
  std::vector<std::string> extra_env;
  // One socket per test, also when one process runs several of them.
  std::string socket = "tessild-panel-" + std::to_string(::getpid()) + "-" + std::to_string([] {
                         static int tests = 0;
                         return ++tests;
                       }());
  bool started = false;

  // Ends this server and moves to a socket of its own for the next start:
  // kill-server returns before the server is gone, and a new-session on the
  // same socket can reach the dying server and die with it.
  void new_server() {
    if (started) tmux("kill-server");
    started = false;
    socket += "-" + std::to_string(++servers);
    for (const char* name : {"status", "status.tmp", "stty.after", "pid"}) fs::remove(dir / name);
  }
  int servers = 0;

  // The screen once it holds `needle`, within the caller's limit.
  ::testing::AssertionResult shows(const std::string& needle,
                                   std::chrono::milliseconds limit) const {
    std::string now;
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
      now = screen();
      if (now.find(needle) != std::string::npos) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no \"" << needle << "\" on:\n" << now;
  }

  // `text` into tmux's paste buffer, then into the pane: marked as a paste
  // when the program asked for that, as typed keys otherwise.
  void paste(const std::string& text, bool bracketed) {
    write_file(dir / "paste", text);
    tmux("load-buffer " + quoted((dir / "paste").string()));
    tmux(std::string("paste-buffer -t panel -d") + (bracketed ? " -p" : ""));
  }

  // A file the panel takes as paired, its service at a closed port.
  void write_paired_config() {
    fs::create_directories(config.parent_path());
    const std::string url = fmt::format("http://127.0.0.1:{}", closed_port());
    write_file(config, fmt::format("[harness]\ncommand = 'hermes'\nargs = ['acp']\n\n"
                                   "[workspace]\npath = '{}'\n\n"
                                   "[tessil]\napi_url = '{}/api'\nweb_url = '{}/web'\n\n"
                                   "[credentials]\nharness_id = "
                                   "'0f1e2d3c-4b5a-4697-8877-665544332211'\ntoken = '{}'\n",
                                   work.string(), url, url,
                                   std::string(TESSILD_TEST_TOKEN_PREFIX) + "harness_token"));
  }

  // Call before start(): the pane's shell waits for start()'s pipe-pane
  // (whose cat makes pane.bytes) before it runs tessild, so pane.bytes holds
  // even what a program that ends at once wrote. The wait is in a `stty` on
  // PATH, which the shell runs first.
  void record_from_first_byte() const {
    write_program(bin / "stty", "#!/bin/sh\nfor i in $(seq 500); do [ -e " +
                                    quoted((dir / "pane.bytes").string()) +
                                    " ] && break; sleep 0.01; done\nexec /bin/stty \"$@\"\n");
  }

  // pane.bytes once it holds `needle` (the pipe's cat writes a little after
  // the pane); what it holds then otherwise.
  std::string pane_bytes_with(const std::string& needle, std::chrono::milliseconds limit) const {
    std::string bytes;
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
      if (fs::exists(dir / "pane.bytes")) bytes = read_file(dir / "pane.bytes");
      if (bytes.find(needle) != std::string::npos) break;
    }
    return bytes;
  }
};

}  // namespace tessild::cli::tmux_test
