/*
 * Builds a CA and a server certificate in memory, each with its own P-256 key, and writes only the
 * CA certificate to disk. make() runs the helpers in a fixed order: subject, validity and key
 * first, then the extensions, and the signature last, because it covers all of them. The CA has to
 * be complete before the server certificate, which takes its issuer name and key identifier from
 * it. OpenSSL failures caught by check() become exceptions, and Owned frees what was made until
 * then.
 */
#include "tests/support/TestCertificates.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace VantrelTest {

namespace {

constexpr long kOneDay = 24 * 60 * 60;

// One overload per OpenSSL type lets Owned<T> pick the matching free function from the pointer
// type alone.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

[[noreturn]] void fail(const std::string& what) {
  std::string message = "test certificates: " + what;
  // ERR_get_error() takes the oldest queued error, usually the nearest to the cause. The rest of
  // the queue is cleared below so that it cannot turn up in the message of a later failure.
  if (const unsigned long err = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(err, buf, sizeof buf);
    message += ": ";
    message += buf;
  }
  ERR_clear_error();
  throw std::runtime_error(message);
}

void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

Owned<EVP_PKEY> make_key() {
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "EC key generation");
  return key;
}

// Adds an extension given in OpenSSL's configuration syntax (fixed texts only).
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates that some values are computed from: "hash" digests the
  // subject's public key, and "keyid:always" copies the issuer's key identifier. Both must already
  // be set when this runs.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext != nullptr, value);
  // X509_add_ext stores a copy, so `ext` still has to be freed here; -1 appends it after the
  // existing extensions.
  check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

// subjectAltName built from GENERAL_NAME entries rather than a config string,
// so that names with commas or colons cannot turn into other entries.
void add_subject_alt_names(X509* cert, const std::vector<std::string>& dns_names) {
  Owned<GENERAL_NAMES> names(GENERAL_NAMES_new());
  check(names != nullptr, "GENERAL_NAMES_new");
  for (const auto& dns : dns_names) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    check(name && text &&
              ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) == 1,
          "DNS name");
    // Ownership moves with these two calls: `name` takes over `text`, then the list takes over
    // `name`. Freeing `names` later frees them all, so neither may be freed separately.
    GENERAL_NAME_set0_value(name, GEN_DNS, text);
    sk_GENERAL_NAME_push(names.get(), name);
  }
  GENERAL_NAME* ip = GENERAL_NAME_new();
  ASN1_OCTET_STRING* address = a2i_IPADDRESS("127.0.0.1");
  check(ip && address, "IP address");
  GENERAL_NAME_set0_value(ip, GEN_IPADD, address);
  sk_GENERAL_NAME_push(names.get(), ip);
  check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
        "subjectAltName");
}

Owned<X509> new_certificate(EVP_PKEY* key, const std::string& common_name) {
  Owned<X509> cert(X509_new());
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
  // Random serials keep certificates from different runs apart in caches.
  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
  // Clearing the top bit (0xff becomes 0x7f) keeps the serial a positive DER integer of at most 16
  // bytes, with no extra leading zero byte.
  serial_bytes[0] &= 0x7f;
  Owned<BIGNUM> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  check(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())),
        "serial");
  // The validity runs from one day ago to 29 days ahead, 30 days in all, so a clock up to a day
  // behind still accepts the certificate.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kOneDay) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 29 * kOneDay) != nullptr, "notAfter");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  // This pointer belongs to the certificate, so the entries added below change its subject
  // directly and nothing is set back or freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Vantrel Test"), -1,
                                   -1, 0) == 1 &&
            X509_NAME_add_entry_by_txt(
                name, "CN", MBSTRING_UTF8,
                reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
        "subject");
  return cert;
}

void sign(X509* cert, X509* issuer, EVP_PKEY* issuer_key) {
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1, "issuer");
  // X509_sign returns the signature's size, hence > 0 and not == 1. A change to the certificate
  // after this would invalidate the signature.
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "signing");
}

std::string to_pem(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  char* data = nullptr;
  // `data` points into the BIO's own memory and has no terminating zero, so it is copied by size
  // before `bio` is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // With no cipher and no password callback the key is written unencrypted, so a server can load
  // it without a prompt.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                        nullptr) == 1,
        "key PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates TestCertificates::make(const std::filesystem::path& dir,
                                        const std::vector<std::string>& dns_names,
                                        bool self_signed) {
  Owned<EVP_PKEY> ca_key = make_key();
  Owned<X509> ca = new_certificate(ca_key.get(), "Vantrel Test CA");
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca.get(), ca_key.get());

  Owned<EVP_PKEY> key = make_key();
  const std::string common_name = dns_names.empty() ? "127.0.0.1" : dns_names.front();
  Owned<X509> server = new_certificate(key.get(), common_name);
  // When self-signed, the server certificate is its own issuer and its own key signs it, so no
  // chain leads to the CA in ca_file.
  X509* issuer = self_signed ? server.get() : ca.get();
  add_ext(server.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server.get(), issuer, NID_key_usage, "critical,digitalSignature");
  add_ext(server.get(), issuer, NID_ext_key_usage, "serverAuth");
  add_ext(server.get(), issuer, NID_subject_key_identifier, "hash");
  // "keyid:always" fails unless the issuer has a subject key identifier; the CA received its one
  // above.
  if (!self_signed) add_ext(server.get(), issuer, NID_authority_key_identifier, "keyid:always");
  add_subject_alt_names(server.get(), dns_names);
  sign(server.get(), issuer, self_signed ? key.get() : ca_key.get());

  TestCertificates out;
  out.ca_pem = to_pem(ca.get());
  out.server_cert_pem = to_pem(server.get());
  out.server_key_pem = to_pem(key.get());
  out.ca_file = dir / "ca.pem";
  std::filesystem::create_directories(dir);
  std::ofstream file(out.ca_file, std::ios::binary | std::ios::trunc);
  file << out.ca_pem;
  // Closing flushes buffered bytes, so a write that fails only then still shows in the check
  // below.
  file.close();
  if (!file) throw std::runtime_error("test certificates: cannot write " + out.ca_file.string());
  return out;
}

}  // namespace VantrelTest
