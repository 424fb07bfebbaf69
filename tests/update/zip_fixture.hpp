// Release archives for the tests: zips of a core, and their companions.
#pragma once

#include <string>
#include <string_view>

#include "support/zip_archive.hpp"

namespace tessild::update::testing {

using test_support::base64;
using test_support::make_zip;
using test_support::ZipEntry;
using test_support::ZipOptions;

// A shell script that is the whole core.
std::string script(std::string_view body);

// The companion file of an archive: "<digest>  <name>\n".
std::string checksum_file(std::string_view archive, std::string_view name = "tessild.zip");

}  // namespace tessild::update::testing
