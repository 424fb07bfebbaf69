// The seeds aim at the types their first lines name, and the readers
// accept them, so a new registration re-aims none of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_input.hpp"

namespace tessild::fuzz {
namespace {

TEST(FuzzCorpus, EverySeedNamesItsTypeAndReads) {
  int seeds = 0;
  for (const auto& f : std::filesystem::directory_iterator(TESSILD_FUZZ_CORPUS)) {
    std::ifstream in(f.path(), std::ios::binary);
    const std::string seed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string file = f.path().filename().string();
    ++seeds;
    const auto eol = seed.find('\n');
    ASSERT_NE(eol, std::string::npos) << file;
    std::string_view line = std::string_view(seed).substr(0, eol);
    const bool buffered = line.starts_with("--buffered ");
    if (buffered) line.remove_prefix(11);
    const auto* entry = registry().find(line);
    ASSERT_NE(entry, nullptr) << file << " names " << line;
    // As the record tool would be called: that path must exist.
    EXPECT_TRUE(buffered ? bool(entry->buffered) : bool(entry->direct)) << file;

    auto p = pick(registry(), seed);
    EXPECT_EQ(p.entry, entry) << file;
    EXPECT_EQ(p.text, std::string_view(seed).substr(eol + 1)) << file;
    auto written = (*p.run)(p.text);
    ASSERT_TRUE(written) << file << ": " << written.error().what();
    auto again = (*p.run)(*written);
    ASSERT_TRUE(again) << file << ": " << again.error().what();
    EXPECT_EQ(*again, *written) << file;
  }
  EXPECT_GT(seeds, 0);
}

TEST(FuzzInput, ATypeLinePicksTheTypeElseTheFirstByteDoes) {
  const auto& reg = registry();
  const auto& entries = reg.entries();
  const auto* origin = reg.find("TriggerOrigin");
  const auto* thread = reg.find("ContextThread");
  ASSERT_TRUE(origin && thread);

  auto p = pick(reg, "TriggerOrigin\n{}");
  EXPECT_EQ(p.entry, origin);
  EXPECT_EQ(p.run, &origin->direct);
  EXPECT_EQ(p.text, "{}");

  p = pick(reg, "--buffered TriggerOrigin\n[]");
  EXPECT_EQ(p.run, &origin->buffered);
  EXPECT_EQ(p.text, "[]");

  // A type read only from buffered content is read so even when not asked.
  p = pick(reg, "ContextThread\n[]");
  EXPECT_EQ(p.entry, thread);
  EXPECT_EQ(p.run, &thread->buffered);

  // A line that names no type: the first byte picks, the text follows it.
  const std::string unnamed = "NoSuchType\n{}";
  p = pick(reg, unnamed);
  EXPECT_EQ(p.entry, &entries['N' % entries.size()]);
  EXPECT_EQ(p.text, std::string_view(unnamed).substr(1));

  const std::string byte_form = std::string(1, '\x80') + "{}";
  p = pick(reg, byte_form);
  EXPECT_EQ(p.entry, &entries[0x80 % entries.size()]);
  EXPECT_EQ(p.text, "{}");

  EXPECT_EQ(pick(reg, "").entry, nullptr);
}

}  // namespace
}  // namespace tessild::fuzz
