/*
 * Checks loading the archive library at run time: a failure comes back as an error value that
 * names what was missing, and a success is kept for the whole process.
 */
#include "update/archive_library.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tessild::update {
namespace {

TEST(ArchiveLibrary, AMissingLibraryOrFunctionIsAZipErrorWithTheSystemsText) {
  struct Case {
    const char* name;
    std::string library;
    std::string text;  // a part of the message
  };
  const Case cases[] = {
      {"no such library", "libtessild-absent.so.13", "libtessild-absent.so.13"},
      // libm loads, but defines none of the reader's functions.
      {"no such function", "libm.so.6", "archive_read_new"},
  };
  for (const auto& c : cases) {
    auto loaded = ArchiveLibrary::load(c.library);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind(), InstallError::Kind::Zip) << c.name;
    // Only a part is compared, because the rest of the text comes from the system.
    EXPECT_NE(loaded.error().what().find(c.text), std::string::npos)
        << c.name << ": " << loaded.error().what();
  }
}

TEST(ArchiveLibrary, TheSystemsLibraryIsLoadedOnce) {
  const auto& loaded = archive_library();
  ASSERT_TRUE(loaded) << loaded.error().what();
  // The same address means the second call returned the stored result.
  EXPECT_EQ(&archive_library(), &loaded);
}

}  // namespace
}  // namespace tessild::update
