#include "tui/unfinished.hpp"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tessild::tui::unfinished_test {
namespace {

namespace fs = std::filesystem;

// Each request the panel quit during is named at the next start, once.
TEST(UnfinishedNote, TheNextStartSaysWhatWasCutOffOnce) {
  struct Case {
    ServiceRequestKind kind;
    std::string_view begins;
  };
  const Case cases[] = {
      {ServiceRequestKind::PairingStart,
       "the last run quit before the service answered the pairing start"},
      {ServiceRequestKind::PairingPoll,
       "the last run quit while the service was asked whether the code was approved"},
      {ServiceRequestKind::Removal, "the last run quit before the service answered the removal"},
  };
  test_support::TempDir dir;
  const fs::path config = dir / "tessild.toml";
  EXPECT_EQ(unfinished_note_path(config), dir / "tessild.unfinished");
  EXPECT_FALSE(take_unfinished_request(config));
  for (const auto& c : cases) {
    note_unfinished_request(config, c.kind);
    auto said = take_unfinished_request(config);
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->starts_with(c.begins)) << *said;
    EXPECT_FALSE(fs::exists(unfinished_note_path(config)));
    EXPECT_FALSE(take_unfinished_request(config));
  }
}

// The note is the request's kind alone, private to the owner.
TEST(UnfinishedNote, IsWrittenPrivatelyWithNothingButTheKind) {
  test_support::TempDir dir;
  const fs::path config = dir / "tessild.toml";
  note_unfinished_request(config, ServiceRequestKind::Removal);
  const auto note = unfinished_note_path(config);
  std::ifstream in(note);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "removal\n");
  EXPECT_EQ(fs::status(note).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Whatever lies at the note's path, the start goes on: no wait on a FIFO,
// no reading of a huge file; a regular file is dropped whatever it says,
// anything else is left where it is.
TEST(UnfinishedNote, WhatIsNoNoteSaysNothingAndNeverHolds) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool stays;
  };
  const Case cases[] = {
      {"garbled", [](const fs::path& p) { std::ofstream(p) << "\x01zz removal"; }, false},
      {"not UTF-8", [](const fs::path& p) { std::ofstream(p) << "removal\xff"; }, false},
      {"empty", [](const fs::path& p) { std::ofstream{p}; }, false},
      {"too large",
       [](const fs::path& p) {
         std::ofstream(p) << "removal" << std::string(std::size_t{5} << 20, 'x');
       },
       false},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path config = dir / "tessild.toml";
    const auto note = unfinished_note_path(config);
    c.make(note);
    EXPECT_FALSE(take_unfinished_request(config));
    std::error_code ec;
    EXPECT_EQ(fs::exists(fs::symlink_status(note, ec)), c.stays);
  }
}

}  // namespace
}  // namespace tessild::tui::unfinished_test
