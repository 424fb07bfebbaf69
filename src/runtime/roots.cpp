/*
 * Parses the DER certificates linked into the program once, and builds TLS client contexts that
 * trust them. Without an extra root, callers share one static context; otherwise they share one
 * from a mutex-guarded map keyed by the extra root's exact text. Both paths build through
 * make_context, whose first call triggers the parsing.
 */
#include "runtime/roots.hpp"

#include <cstddef>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tessild::runtime {

namespace detail {
extern const unsigned char BUILTIN_ROOTS_DER[];
extern const std::size_t BUILTIN_ROOT_SIZES[];
extern const std::size_t BUILTIN_ROOT_COUNT;
}  // namespace detail

namespace asio = boost::asio;

namespace {

// Lives for the whole process; the certificates are never freed.
std::vector<X509*> parse_builtin_roots() {
  std::vector<X509*> roots;
  roots.reserve(detail::BUILTIN_ROOT_COUNT);
  const unsigned char* p = detail::BUILTIN_ROOTS_DER;
  for (std::size_t i = 0; i < detail::BUILTIN_ROOT_COUNT; ++i) {
    const unsigned char* start = p;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(detail::BUILTIN_ROOT_SIZES[i]));
    if (!cert) throw std::runtime_error("a built-in root certificate does not read");
    roots.push_back(cert);
    // Each start comes from the size table, not from where d2i_X509 left p: sizes 900 and 1000 put
    // the third certificate at offset 1900.
    p = start + detail::BUILTIN_ROOT_SIZES[i];
  }
  return roots;
}

std::shared_ptr<asio::ssl::context> make_context(const std::optional<std::string>& extra) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  // The store takes its own reference, so the same parsed roots serve every context.
  for (X509* root : builtin_roots()) X509_STORE_add_cert(store, root);
  if (extra) {
    BIO* bio = BIO_new_mem_buf(extra->data(), static_cast<int>(extra->size()));
    // Reads only the first certificate in the text; any after it are ignored.
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!cert) throw std::runtime_error("the extra root certificate does not read");
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  return ctx;
}

}  // namespace

std::span<X509* const> builtin_roots() {
  static const std::vector<X509*> roots = parse_builtin_roots();
  return roots;
}

std::shared_ptr<asio::ssl::context> link_tls_context(const std::optional<std::string>& extra) {
  if (!extra) {
    static const std::shared_ptr<asio::ssl::context> builtin = make_context(std::nullopt);
    return builtin;
  }
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<asio::ssl::context>> by_root;
  std::lock_guard lock(mutex);
  auto& ctx = by_root[*extra];
  // Null means a new key or an earlier make_context that threw, so an unreadable root is tried
  // again on the next call.
  if (!ctx) ctx = make_context(extra);
  return ctx;
}

}  // namespace tessild::runtime
