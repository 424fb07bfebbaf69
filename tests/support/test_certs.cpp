/*
 * Builds X.509 certificates with OpenSSL and hands them out as PEM text. make_test_ca and
 * make_server_cert both start from new_cert, then set the issuer, add extensions and sign last,
 * because the signature covers all that was set before. The server side reads the CA back from its
 * PEM, so a CA is passed around as plain strings. Failures that go through check end in a
 * runtime_error naming the step.
 */
#include "support/test_certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tessild::test_support {
namespace {

// Takes the free function as a template argument, so a unique_ptr needs no function pointer of its
// own. F must return void, which BIO_free_all does and BIO_free does not.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The data still belongs to the BIO, so it is copied into the string before the caller frees the
  // BIO.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing the certificate");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing the key");
  return bio_text(bio.get());
}

Key read_key(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading the key");
  return key;
}

Cert read_cert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading the certificate");
  return cert;
}

// value is OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context names issuer
// and subject because some values are computed from them: "hash" for the subject key identifier
// needs the public key to be set already.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "an extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_EXTENSION_free(ext);
}

// Gives an unsigned certificate without an issuer; the caller has to set the issuer, add
// extensions and sign.
Cert new_cert(EVP_PKEY* key, std::string_view common_name, long serial) {
  Cert cert(X509_new());
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, which leaves room for clocks that differ a little, until 30 days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.data()),
                             static_cast<int>(common_name.size()), -1, 0);
  return cert;
}

}  // namespace

Pem make_test_ca(std::string_view common_name) {
  Key key = new_key();
  Cert cert = new_cert(key.get(), common_name, 1);
  // Issuer and subject are the same name and the signature below uses the certificate's own key,
  // which makes it self-signed.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");
  return {cert_pem(cert.get()), key_pem(key.get())};
}

Pem make_server_cert(const Pem& ca, const std::vector<std::string>& dns_names,
                     const std::vector<std::string>& ip_addresses, bool expired) {
  Key ca_key = read_key(ca.key);
  Cert ca_cert = read_cert(ca.cert);
  Key key = new_key();
  // Kept across calls, so that successive certificates from one CA differ in serial number: the
  // first gets 101, while the CA itself has 1.
  static long serial = 100;
  Cert cert = new_cert(key.get(), dns_names.empty() ? "server" : dns_names.front(), ++serial);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  // Replaces the dates from new_cert with a period from 30 days ago to one day ago, so the end
  // still comes after the start.
  if (expired) {
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600L * 24 * 30);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), -3600L * 24);
  }
  std::string names;
  // Joins the names into one comma-separated value: "a" and "b" give "DNS:a,DNS:b", and IP entries
  // follow in the same list.
  for (const auto& n : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + n;
  for (const auto& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  if (!names.empty()) add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, names);
  // Signed with the CA's key, whereas the PEM returned holds the server's own key.
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "signing");
  return {cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace tessild::test_support
