/*
 * Reads proxy settings from environment variables, probes fixed paths for trusted root
 * certificates, and polls a descriptor. Nothing is cached, so a changed variable or a newly
 * installed bundle takes effect on the next call.
 */
#include "platform/network.hpp"

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>

namespace tessild::platform {
namespace {

// A variable that is set but empty counts as found and ends the search.
std::optional<std::string> first_set(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = ::getenv(name)) return std::string(value);
  return std::nullopt;
}

bool is_file(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> proxy_for_scheme(std::string_view scheme) {
  std::optional<std::string> value;
  if (scheme == "https")
    value = first_set({"https_proxy", "HTTPS_PROXY"});
  else if (scheme == "http")
    value = first_set({"http_proxy", "HTTP_PROXY"});
  if (!value) value = first_set({"all_proxy", "ALL_PROXY"});
  // With https_proxy="" and all_proxy set, value holds "" and all_proxy is not consulted, so an
  // empty specific variable turns the proxy off for that scheme.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string proxy_exceptions() {
  return first_set({"no_proxy", "NO_PROXY"}).value_or("");
}

std::optional<std::string> system_ca_bundle() {
  // Debian's first; the others are where other distributions keep theirs.
  static constexpr std::array<const char*, 5> candidates = {
      "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem", "/etc/ssl/cert.pem"};
  for (const char* path : candidates)
    if (is_file(path)) return std::string(path);
  return std::nullopt;
}

std::optional<std::string> system_ca_directory() {
  if (is_dir("/etc/ssl/certs")) return std::string("/etc/ssl/certs");
  return std::nullopt;
}

bool socket_readable_now(int fd) {
  // The zero timeout makes poll return at once; hang-up and error are reported although only
  // POLLIN is requested.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

}  // namespace tessild::platform
