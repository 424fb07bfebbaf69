// Zip archives written with libarchive, and base64 for the fake service's
// "body_b64".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessild::test_support {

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

std::string base64(std::string_view bytes);

}  // namespace tessild::test_support
