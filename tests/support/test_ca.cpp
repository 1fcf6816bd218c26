/*
 * Builds a certificate chain with OpenSSL, an EC P-256 self-signed CA and a server certificate it
 * signs for loopback names, and hands both out as PEM text. test_ca makes or adopts one chain per
 * process on its first call. trust_test_ca and trust_roots store the PEM that the http layer's
 * trusted_roots_pem returns, under a mutex so that any thread reads a whole value.
 */
#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "http.hpp"

namespace ostrel::testing {
namespace {

// Guards g_roots, which trust_roots writes and ostrel::http::trusted_roots_pem reads, possibly
// from other threads.
std::mutex g_roots_mutex;
std::string g_roots;

EVP_PKEY* make_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) throw std::runtime_error("keygen failed");
  return key;
}

// The context carries both issuer and subject, which keyid and hash values such as the authority
// key identifier are computed from.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("extension failed");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With no issuer the certificate is self-signed: its issuer name is its own subject and it is
// signed with key.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca,
                long valid_seconds) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // notBefore is an hour back and notAfter is valid_seconds from now, so a validity of 3600 s
  // gives a two-hour span.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), valid_seconds);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* issuer_cert = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, issuer_cert, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, issuer_cert, NID_key_usage, "critical,digitalSignature");
    add_ext(cert, issuer_cert, NID_ext_key_usage, "serverAuth");
    add_ext(cert, issuer_cert, NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost");
    add_ext(cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
  }
  if (!X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256())) throw std::runtime_error("sign failed");
  return cert;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCa make_test_ca(std::chrono::seconds validity) {
  const long seconds = static_cast<long>(validity.count());
  EVP_PKEY* ca_key = make_key();
  X509* ca = make_cert(ca_key, "Ostrel Test CA", nullptr, nullptr, 1, true, seconds);
  EVP_PKEY* server_key = make_key();
  X509* server = make_cert(server_key, "127.0.0.1", ca, ca_key, 2, false, seconds);
  // The PEM strings are copied out before the OpenSSL objects are freed, so the returned struct
  // owns everything it holds.
  TestCa out{cert_pem(ca), cert_pem(server), key_pem(server_key)};
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(server_key);
  EVP_PKEY_free(ca_key);
  return out;
}

namespace {
std::optional<TestCa> g_chosen_ca;
}  // namespace

void use_test_ca(TestCa ca) { g_chosen_ca = std::move(ca); }

const TestCa& test_ca() {
  // Initialised once, on the first call, by thread-safe static initialisation; a use_test_ca after
  // that changes nothing this returns.
  static const TestCa ca = g_chosen_ca ? std::move(*g_chosen_ca) : make_test_ca(std::chrono::hours(7 * 24));
  return ca;
}

void trust_test_ca() { trust_roots(test_ca().ca_cert_pem); }

void trust_roots(std::string pem) {
  std::lock_guard lock(g_roots_mutex);
  g_roots = std::move(pem);
}

}  // namespace ostrel::testing

namespace ostrel::http {

// Test binaries trust only what a test asked for.
std::string trusted_roots_pem() {
  // Returns a copy taken under the lock, so a concurrent trust_roots cannot change the string
  // mid-read; it stays empty until a test calls trust_test_ca or trust_roots.
  std::lock_guard lock(ostrel::testing::g_roots_mutex);
  return ostrel::testing::g_roots;
}

}  // namespace ostrel::http
