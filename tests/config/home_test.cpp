/*
 * Checks where the default configuration path lies and how its directory is made. The path cases
 * set HOME and USERPROFILE through ScopedEnv and compare the result of default_config_path. The
 * last test lets ensure_tessild_dir create the directory under a temporary HOME and reads its mode
 * back with stat.
 */
#include "config/home.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/support.hpp"

namespace tessild::config {
namespace {

using test::ScopedEnv;

struct HomeCase {
  const char* name;
  std::optional<std::string> home, profile;
  std::optional<std::string> expected;  // the configuration path
};

class DefaultConfigPath : public ::testing::TestWithParam<HomeCase> {};

TEST_P(DefaultConfigPath, FollowsHomeThenUserProfile) {
  // Without this, a HOME member in an inherited table would decide the result instead of the
  // case's own values.
  ScopedEnv secrets("APP_SECRETS_JSON", std::nullopt);
  ScopedEnv home("HOME", GetParam().home);
  ScopedEnv profile("USERPROFILE", GetParam().profile);
  auto path = default_config_path();
  if (!GetParam().expected) {
    EXPECT_FALSE(path);
    return;
  }
  ASSERT_TRUE(path);
  EXPECT_EQ(path->string(), *GetParam().expected);
}

// An empty variable counts as unset: HOME "" with USERPROFILE "/p" gives the path under /p, and
// two empty ones give no path. A relative HOME is not made absolute.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultConfigPath,
    ::testing::Values(HomeCase{"home_wins", "/h", "/p", "/h/.tessild/tessild.toml"},
                      HomeCase{"empty_home", "", "/p", "/p/.tessild/tessild.toml"},
                      HomeCase{"profile_only", std::nullopt, "/p", "/p/.tessild/tessild.toml"},
                      HomeCase{"relative_kept", "rel", std::nullopt, "rel/.tessild/tessild.toml"},
                      HomeCase{"neither", std::nullopt, std::nullopt, std::nullopt},
                      HomeCase{"both_empty", "", "", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The table's HOME must win over USERPROFILE even though the environment has no HOME.
TEST(DefaultConfigPathOverride, HomeFromTheOverrideTableCounts) {
  ScopedEnv secrets("APP_SECRETS_JSON", R"({"HOME": "/j"})");
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv profile("USERPROFILE", "/p");
  EXPECT_EQ(default_config_path(), std::filesystem::path("/j/.tessild/tessild.toml"));
}

TEST(TessildDir, IsCreatedPrivately) {
  test::TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  auto made = ensure_tessild_dir();
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, dir / ".tessild");
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: 0700 lets in the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tessild::config
