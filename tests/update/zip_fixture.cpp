/*
 * Wraps a shell body into a runnable script, and hashes archive bytes into a checksum line naming
 * the archive.
 */
#include "update/zip_fixture.hpp"

#include "update/staging.hpp"

namespace tessild::update::testing {
std::string script(std::string_view body) {
  return "#!/bin/sh\n" + std::string(body) + "\n";
}

std::string checksum_file(std::string_view archive, std::string_view name) {
  return sha256_hex(archive) + "  " + std::string(name) + "\n";
}

}  // namespace tessild::update::testing
