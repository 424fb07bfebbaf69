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
