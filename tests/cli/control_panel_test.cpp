// The control panel's start-up up to the terminal, with the built program:
// what it refuses before touching the terminal, and the startup record.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "cli/support.hpp"
#include "config/instance_lock.hpp"

namespace tessild::cli {
namespace {

using test::read_file;
using test::run;
using test::TempDir;
using test::tessild_program;
using test::write_file;

TEST(ControlPanelStart, RefusalsBeforeTheTerminalIsTaken) {
  TempDir dir;
  const auto config = dir.path() / "tessild.toml";
  write_file(config, "not toml [");
  // The test holds this lock while the programs below run, so the one started with the same path
  // finds it taken. Since the file is not valid TOML, the expected message also shows that the
  // lock is tried before the config's syntax is reported.
  auto lock = config::acquire_instance_lock(config);
  ASSERT_TRUE(lock);
  const auto loop = dir.path() / "loop.toml";
  // A link to itself can't be resolved, which makes locking fail for a reason other than another
  // holder.
  std::filesystem::create_symlink(loop, loop);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  };
  // The first case leaves out HOME, so there is no directory to derive a default path from.
  const std::vector<Case> cases = {
      {{},
       {"PATH=/usr/bin:/bin", "TERM=xterm"},
       "tessild: no config path: pass --config or set HOME (USERPROFILE on Windows)\n"},
      {{"--config", config.string()},
       {"PATH=/usr/bin:/bin", "TERM=xterm", "HOME=" + dir.path().string()},
       "tessild: another tessild is already running with " + config.string() + "\n"},
      {{"--config", loop.string()},
       {"PATH=/usr/bin:/bin", "TERM=xterm", "HOME=" + dir.path().string()},
       "tessild: could not lock " + loop.string() + ": " +
           std::make_error_code(std::errc::too_many_symbolic_link_levels).message() + "\n"},
  };
  for (const auto& c : cases) {
    auto done = run(tessild_program(), c.args, {c.env});
    EXPECT_EQ(done.code, 1);
    EXPECT_EQ(done.err, c.err);
    // An empty standard output also means that no terminal escape sequence was written to it.
    EXPECT_EQ(done.out, "");
  }
  // The refused start wrote nothing: no startup record either.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".tessild/logs/update.log"));
}

TEST(ControlPanelStart, WithoutATerminalItFailsAfterTheStartupRecordAndFreesTheLock) {
  TempDir dir;
  const auto config = dir.path() / "tessild.toml";
  auto done = run(tessild_program(), {"--config", config.string()},
                  {{"PATH=/usr/bin:/bin", "TERM=xterm", "HOME=" + dir.path().string()}});
  EXPECT_EQ(done.code, 1);
  EXPECT_EQ(done.err,
            "tessild: failed to initialize terminal: standard input and output are not one "
            "terminal\n");
  EXPECT_EQ(done.out, "");
  // The log lies under HOME, which points into the temporary directory, so each run starts without
  // one.
  auto log = read_file(dir.path() / ".tessild/logs/update.log");
  EXPECT_NE(log.find(R"("event":"startup","version":"v2026.11.10.1","from_handoff":false)"),
            std::string::npos)
      << log;
  // Checked before the lock is taken again, so nothing that the test's own locking might leave
  // behind can affect it.
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_TRUE(config::acquire_instance_lock(config)) << "the lock was not released";
}

}  // namespace
}  // namespace tessild::cli
