// Release archives for the tests, written with libarchive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessild::update::testing {

struct ZipEntry {
  enum class Type { File, Link, Dir };
  std::string name;
  std::string data;  // a link's target for Link
  Type type = Type::File;
  bool deflate = false;
};

struct ZipOptions {
  bool encrypt = false;  // traditional PKWARE encryption
};

std::string make_zip(const std::vector<ZipEntry>& entries, ZipOptions options = {});

// A shell script that is the whole core.
std::string script(std::string_view body);

// The companion file of an archive: "<digest>  <name>\n".
std::string checksum_file(std::string_view archive, std::string_view name = "tessild.zip");

// For the fake service's "body_b64".
std::string base64(std::string_view bytes);

}  // namespace tessild::update::testing
