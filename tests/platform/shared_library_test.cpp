/*
 * Exercises SharedLibrary against the system's math library and against names that do not exist.
 * Successful lookups are proved by calling the function found, and failures by looking for the
 * requested name in the error detail. Each test opens its own library, and the ASSERT checks stop
 * it before a failed result is dereferenced.
 */
#include "platform/shared_library.hpp"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tessild::platform {
namespace {

using Cosine = double (*)(double);

TEST(SharedLibrary, FindsAFunctionOfALoadedLibrary) {
  auto libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error().detail;
  auto cosine = libm->function<Cosine>("cos");
  ASSERT_TRUE(cosine) << cosine.error().detail;
  // The cosine of zero is exactly 1, so plain equality needs no tolerance.
  EXPECT_EQ((*cosine)(0.0), 1.0);
}

TEST(SharedLibrary, AMovedLibraryKeepsItsFunctionsAndTheOldObjectFindsNone) {
  auto libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error().detail;
  // Moves the library out of the result, not the result itself, so libm still holds an object that
  // can be asked for a symbol below.
  SharedLibrary moved = std::move(*libm);
  auto cosine = moved.function<Cosine>("cos");
  ASSERT_TRUE(cosine) << cosine.error().detail;
  EXPECT_EQ((*cosine)(0.0), 1.0);
  // An empty handle must not fall back to the whole process's symbols.
  EXPECT_FALSE(libm->symbol("cos"));
}

TEST(SharedLibrary, RefusesAMissingSymbolWithTheSystemsText) {
  auto libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error().detail;
  // libc's, which libm needs, is found through it; one nobody defines is not.
  EXPECT_TRUE(libm->symbol("malloc"));
  auto missing = libm->symbol("tessild_no_such_symbol");
  ASSERT_FALSE(missing);
  // Only the name is searched for, because the rest of the wording belongs to the system.
  EXPECT_NE(missing.error().detail.find("tessild_no_such_symbol"), std::string::npos)
      << missing.error().detail;
}

TEST(SharedLibrary, RefusesAMissingLibraryWithTheSystemsText) {
  auto missing = SharedLibrary::open("libtessild-absent.so.1");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().detail.find("libtessild-absent.so.1"), std::string::npos)
      << missing.error().detail;
}

}  // namespace
}  // namespace tessild::platform
