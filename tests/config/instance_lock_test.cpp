#include "config/instance_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/async/task.hpp"
#include "base/async_support.hpp"
#include "base/log_targets.hpp"
#include "config/support.hpp"
#include "support/log_capture.hpp"

namespace tessild::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

TEST(InstanceLock, SecondAcquireNamesTheConfigurationPath) {
  TempDir dir;
  const auto config = dir / "tessild.toml";
  auto first = acquire_instance_lock(config);
  ASSERT_TRUE(first);
  auto second = acquire_instance_lock(config);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), LockError::Kind::Held);
  EXPECT_EQ(second.error().what(), "another tessild is already running with " + config.string());
  EXPECT_EQ(second.error().report().type_name(), "tessild::config::LockError");
  EXPECT_FALSE(second.error().cause());
}

// Names that reach one file through symlinks share its lock, which lies
// beside the real file; the refusal names the path as it was given.
TEST(InstanceLock, ANameThroughASymlinkMeetsTheSameLock) {
  struct Case {
    const char* name;
    std::filesystem::path target;  // what the link in the other directory holds
    bool chained = false;          // through a second link beside the first
  };
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directories(dir / "other");
  const auto config = dir / "real" / "tessild.toml";
  const Case cases[] = {
      {"absolute", config},
      {"relative", "../real/tessild.toml"},
      {"chained", config, true},
  };
  for (const bool exists : {true, false}) {
    if (exists) write_file(config, "");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (exists ? ", file present" : ", file not made yet"));
      const auto link = dir / "other" / "link.toml";
      std::filesystem::remove(link);
      std::filesystem::remove(dir / "other" / "hop.toml");
      if (c.chained) {
        std::filesystem::create_symlink(c.target, dir / "other" / "hop.toml");
        std::filesystem::create_symlink("hop.toml", link);
      } else {
        std::filesystem::create_symlink(c.target, link);
      }
      auto first = acquire_instance_lock(config);
      ASSERT_TRUE(first) << first.error().what();
      auto through_link = acquire_instance_lock(link);
      ASSERT_FALSE(through_link);
      EXPECT_EQ(through_link.error().kind(), LockError::Kind::Held);
      EXPECT_EQ(through_link.error().what(),
                "another tessild is already running with " + link.string());
      first = std::unexpected(LockError::held(config));

      auto by_link = acquire_instance_lock(link);
      ASSERT_TRUE(by_link) << by_link.error().what();
      EXPECT_FALSE(acquire_instance_lock(config));
      EXPECT_TRUE(
          std::filesystem::equivalent(lock_path_for(link), dir / "real" / "tessild.toml.lock"));
      EXPECT_FALSE(std::filesystem::exists(dir / "other" / "link.toml.lock"));
    }
  }
}

// Only the holder clears what crashed saves left: a start that is refused,
// by the same name or through a link, leaves the holder's save in progress
// (named for its rename) where it is.
TEST(InstanceLock, ARefusedStartLeavesTheHoldersSaveAlone) {
  TempDir dir;
  const auto config = dir / "tessild.toml";
  write_file(config, "");
  std::filesystem::create_symlink(config, dir / "link.toml");
  auto holder = acquire_instance_lock(config);
  ASSERT_TRUE(holder) << holder.error().what();
  const auto saving = dir / ".tessild.toml.tessild-save-Ab3dE9";
  write_file(saving, "token = \"tshk_new\"");
  for (const auto& name : {config, dir / "link.toml"}) {
    SCOPED_TRACE(name.string());
    auto refused = acquire_instance_lock(name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), LockError::Kind::Held);
    EXPECT_TRUE(std::filesystem::exists(saving));
  }
}

TEST(InstanceLock, LockPathAppendsToTheLastComponent) {
  EXPECT_EQ(lock_path_for("/a/tessild.toml"), "/a/tessild.toml.lock");
  EXPECT_EQ(lock_path_for("conf"), "conf.lock");
}

TEST(InstanceLock, CreatesTheMissingDirectoryPrivately) {
  TempDir dir;
  const auto config = dir / "home" / ".tessild" / "tessild.toml";
  auto lock = acquire_instance_lock(config);
  ASSERT_TRUE(lock) << lock.error().what();
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / ".tessild" / "tessild.toml.lock"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "home" / ".tessild").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(config));
}

TEST(InstanceLock, ReleasedWhenDropped) {
  TempDir dir;
  { ASSERT_TRUE(acquire_instance_lock(dir / "c.toml")); }
  EXPECT_TRUE(acquire_instance_lock(dir / "c.toml"));
}

TEST(InstanceLock, DirectoryAtTheLockPathIsAnIoError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "c.toml.lock");
  auto lock = acquire_instance_lock(dir / "c.toml");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind(), LockError::Kind::Io);
  EXPECT_EQ(lock.error().what(), "could not lock " + (dir / "c.toml.lock").string());
  EXPECT_TRUE(lock.error().cause());
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;  // a loop cannot be looked into, nor need it be
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A loop has no lock path at all, and a link into a missing directory does
// not get that directory built: either fails before anything is made.
TEST(InstanceLock, BadLinksFailBeforeAnythingIsMade) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string given;
    std::string named;  // by the error, in the case's directory
    std::errc error;
  };
  const Case cases[] = {
      {"a loop of two",
       {{"l1", "l2"}, {"l2", "l1"}},
       "l1",
       "l1",
       std::errc::too_many_symbolic_link_levels},
      {"a link to itself",
       {{"self", "self"}},
       "self",
       "self",
       std::errc::too_many_symbolic_link_levels},
      {"a link into a missing directory",
       {{"dangling", "far/away/tessild.toml"}},
       "dangling",
       "far/away/tessild.toml.lock",
       std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> made;
    for (const auto& [name, target] : c.links) {
      fs::create_symlink(target, dir / name);
      made.push_back(name);
    }
    std::sort(made.begin(), made.end());
    auto lock = acquire_instance_lock(dir / c.given);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind(), LockError::Kind::Io);
    EXPECT_EQ(lock.error().what(), "could not lock " + (dir / c.named).string());
    EXPECT_EQ(lock.error().cause(), std::make_error_code(c.error).message());
    EXPECT_EQ(names_in(dir.path()), made);
  }
}

// The lock of a file not made yet lies where the file will be, so that
// whoever starts after it is written meets the same lock.
TEST(InstanceLock, ALinkToAFileNotYetMadeLocksBesideItsTarget) {
  TempDir dir;
  fs::create_directory(dir / "there");
  fs::create_symlink(dir / "there" / "tessild.toml", dir / "link.toml");
  auto lock = acquire_instance_lock(dir / "link.toml");
  ASSERT_TRUE(lock) << lock.error().what();
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"link.toml", "there", "there/tessild.toml.lock"}));
}

// The holder looks once a period: a lock file deleted, or replaced by a
// file nobody holds, is locked again, so a later start is refused; one put
// in its place by another holder ends the watch as lost.
TEST(InstanceLock, TheWatchTakesTheLockAgainAndEndsWhenAnotherHoldsIt) {
  TempDir dir;
  const auto config = dir / "tessild.toml";
  const auto lock_file = dir / "tessild.toml.lock";
  auto held = acquire_instance_lock(config);
  ASSERT_TRUE(held);
  test_support::ScopedCapture logs;
  auto retaken = [&] {
    return logs
        .find(log::Level::Warn, kDaemonLogTarget,
              "the lock file was deleted or replaced; locked it again")
        .size();
  };
  auto refused_again = [&] {
    auto second = acquire_instance_lock(config);
    return !second && second.error().kind() == LockError::Kind::Held;
  };
  async::testing::VirtualTime time;
  std::optional<LockError> lost;
  time.run([&]() -> boost::asio::awaitable<void> {
    auto watch = async::spawn(time.ctx.get_executor(), [&]() -> boost::asio::awaitable<void> {
      lost = co_await watch_instance_lock(*held, time.clock);
    });
    fs::remove(lock_file);
    co_await time.clock.sleep_for(kLockCheckPeriod - 100ms);
    EXPECT_FALSE(fs::exists(lock_file)) << "looked before its period";
    co_await time.clock.sleep_for(200ms);
    EXPECT_TRUE(fs::exists(lock_file));
    EXPECT_TRUE(refused_again());
    EXPECT_EQ(retaken(), 1u);

    std::ofstream(dir / "fresh") << "";
    fs::rename(dir / "fresh", lock_file);
    EXPECT_FALSE(refused_again()) << "the fresh file is nobody's yet";
    co_await time.clock.sleep_for(kLockCheckPeriod);
    EXPECT_TRUE(refused_again());
    EXPECT_EQ(retaken(), 2u);
    EXPECT_FALSE(lost);

    fs::remove(lock_file);
    auto other = acquire_instance_lock(config);
    CO_ASSERT_TRUE(other.has_value());
    co_await time.clock.sleep_for(kLockCheckPeriod);
    (void)co_await watch.join();
  });
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->kind(), LockError::Kind::Lost);
  EXPECT_EQ(lost->what(), "another tessild took over " + config.string() +
                              " after this one's lock file was deleted or replaced");
  EXPECT_EQ(lost->report().type_name(), "tessild::config::LockError");
  const auto warned = logs.find(log::Level::Warn, kDaemonLogTarget,
                                "the lock file was deleted or replaced; locked it again");
  ASSERT_FALSE(warned.empty());
  EXPECT_EQ(warned[0].field("path"), lock_file.string());
}

// The configuration path is looked at afresh: a link pointed at another
// file, or replaced by a file of its own (as `sed -i` does), moves the lock
// that a start through the path meets, and the holder follows it there.
TEST(InstanceLock, TheHolderFollowsTheFileTheConfigPathNamesNow) {
  TempDir dir;
  const auto link = dir / "tessild.toml";
  auto point = [&](const fs::path& to) {
    fs::remove(link);
    if (to.empty()) {
      std::ofstream(link) << "";
    } else {
      fs::create_directories(to.parent_path());
      std::ofstream(to) << "";
      fs::create_symlink(to, link);
    }
  };
  point(dir / "a" / "tessild.toml");
  auto held = acquire_instance_lock(link);
  ASSERT_TRUE(held);
  struct Case {
    const char* name;
    fs::path target;  // empty: the link replaced by a file
    fs::path lock;
  };
  const Case cases[] = {
      {"pointed elsewhere", dir / "b" / "tessild.toml", dir / "b" / "tessild.toml.lock"},
      {"replaced by a file", {}, dir / "tessild.toml.lock"},
      {"pointed back", dir / "a" / "tessild.toml", dir / "a" / "tessild.toml.lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    point(c.target);
    auto kept = held->keep();
    ASSERT_TRUE(kept) << kept.error().what();
    EXPECT_EQ(*kept, InstanceLock::Kept::Retaken);
    EXPECT_EQ(held->lock_path(), c.lock);
    auto second = acquire_instance_lock(link);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), LockError::Kind::Held);
  }

  // Taken first by another start through the path: lost.
  point(dir / "b" / "tessild.toml");
  auto other = acquire_instance_lock(link);
  ASSERT_TRUE(other);
  auto kept = held->keep();
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind(), LockError::Kind::Lost);
}

// Each way a save would fail, seen before anything is asked of a service.
TEST(InstanceLock, ASaveThatWouldFailIsSeenBeforeHand) {
  TempDir dir;
  fs::create_directory(dir / "fine");
  fs::create_directory(dir / "read-only");
  fs::permissions(dir / "read-only", static_cast<fs::perms>(0500));
  std::ofstream(dir / "file") << "x";
  struct Case {
    const char* name;
    fs::path config;
    std::optional<std::errc> error;
  };
  const Case cases[] = {
      {"a writable directory", dir / "fine" / "tessild.toml", std::nullopt},
      {"a missing directory", dir / "gone" / "tessild.toml", std::errc::no_such_file_or_directory},
      {"a file for the directory", dir / "file" / "tessild.toml", std::errc::not_a_directory},
      {"a directory only its owner may read", dir / "read-only" / "tessild.toml",
       std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == std::errc::permission_denied && ::geteuid() == 0) {
      // Root writes there all the same; the built program's test drops the
      // override to see it.
      continue;
    }
    auto savable = check_config_savable(c.config, nullptr);
    if (!c.error) {
      EXPECT_TRUE(savable) << savable.error().sentence();
      continue;
    }
    ASSERT_FALSE(savable);
    EXPECT_EQ(savable.error().sentence(), "cannot save the config at " + c.config.string() + ": " +
                                              std::make_error_code(*c.error).message());
  }
  EXPECT_EQ(names_in(dir / "fine"), std::vector<std::string>{});

  // A lock taken away by another holder is no lock to save under.
  const auto config = dir / "fine" / "tessild.toml";
  auto held = acquire_instance_lock(config);
  ASSERT_TRUE(held);
  EXPECT_TRUE(check_config_savable(config, &*held));
  fs::remove(dir / "fine" / "tessild.toml.lock");
  auto other = acquire_instance_lock(config);
  ASSERT_TRUE(other);
  auto savable = check_config_savable(config, &*held);
  ASSERT_FALSE(savable);
  EXPECT_TRUE(savable.error().sentence().starts_with("another tessild took over "))
      << savable.error().sentence();
}

}  // namespace
}  // namespace tessild::config
