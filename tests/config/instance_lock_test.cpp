#include "config/instance_lock.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/support.hpp"

namespace tessild::config {
namespace {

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

}  // namespace
}  // namespace tessild::config
