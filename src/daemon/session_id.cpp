/*
 * Hashes the bot's 16 bytes followed by the thread's 16, so swapping the two gives another id, and
 * shapes the digest into a UUID.
 */
#include "daemon/session_id.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace tessild::daemon {

json::Uuid thread_session_id(const json::Uuid& bot, const json::Uuid& thread) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  std::array<std::uint8_t, 32> name{};
  std::copy(bot.bytes().begin(), bot.bytes().end(), name.begin());
  std::copy(thread.bytes().begin(), thread.bytes().end(), name.begin() + 16);
  if (EVP_Digest(name.data(), name.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 is not available");
  std::array<std::uint8_t, 16> bytes{};
  // SHA-1 yields 20 bytes; the last four are dropped.
  std::copy_n(digest.begin(), 16, bytes.begin());
  // Version in the high nibble, variant in the top two bits: 0xa7 becomes 0x57, and 0xc3 becomes
  // 0x83.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return json::Uuid(bytes);
}

}  // namespace tessild::daemon
