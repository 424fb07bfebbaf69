/*
 * Tests a file lock taken through FileLock::try_lock, each test with a lock path in a temporary
 * directory of its own. The lock is contended from the same process and from forked children,
 * which report back by exit status or through a pipe. A failed attempt has to tell a lock that is
 * held from an I/O error.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tessild::platform {
namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessild-lock-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer.
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ / "tessild.toml.lock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs `body` in a child process and gives its exit status.
  template <class F>
  static int in_child(F&& body) {
    pid_t pid = ::fork();
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so the
    // child cannot repeat the test program's own shutdown.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path dir_, path_;
};

TEST_F(FileLockTest, SecondLockInTheSameProcessIsHeld) {
  auto first = FileLock::try_lock(path_);
  ASSERT_TRUE(first);
  auto second = FileLock::try_lock(path_);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().held);
}

TEST_F(FileLockTest, OtherProcessSeesTheLockHeldUntilReleased) {
  {
    auto lock = FileLock::try_lock(path_);
    ASSERT_TRUE(lock);
    // 7 differs from the 0 of a lock not reported held and from the -1 of a child ended by a
    // signal.
    EXPECT_EQ(in_child([&] { return FileLock::try_lock(path_).error().held ? 7 : 0; }), 7);
  }
  EXPECT_EQ(in_child([&] { return FileLock::try_lock(path_) ? 0 : 1; }), 0);
}

TEST_F(FileLockTest, KilledHolderLeavesNothingToCleanUp) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = FileLock::try_lock(path_);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  // Blocks until the child has tried the lock, so the attempt below cannot come too early.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(FileLock::try_lock(path_));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(FileLock::try_lock(path_));
}

TEST_F(FileLockTest, FileIsPrivateNeverWrittenAndNotInherited) {
  std::ofstream(path_) << "left by someone";
  ::chmod(path_.c_str(), 0644);
  auto lock = FileLock::try_lock(path_);
  ASSERT_TRUE(lock);
  EXPECT_NE(::fcntl(lock->native_handle(), F_GETFD) & FD_CLOEXEC, 0);
  // "left by someone" is 15 bytes long: taking the lock neither truncates nor extends the file.
  EXPECT_EQ(std::filesystem::file_size(path_), 15u);

  auto fresh = FileLock::try_lock(dir_ / "new.lock");
  ASSERT_TRUE(fresh);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(FileLockTest, DirectoryInThePlaceIsAnIoFailure) {
  std::filesystem::create_directory(path_);
  auto lock = FileLock::try_lock(path_);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().held);
  EXPECT_EQ(lock.error().code, std::errc::is_a_directory);
}

}  // namespace
}  // namespace tessild::platform
