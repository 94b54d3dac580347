#pragma once
// A throwaway certificate authority and server certificates made with OpenSSL
// for TLS tests. Nothing is read from or written to the system's trust store.
#include <filesystem>
#include <string>
#include <vector>

namespace VantrelTest {

struct TestCertificates {
  std::string ca_pem;            // the test CA's certificate
  std::string server_cert_pem;   // server certificate signed by the CA (or self-signed)
  std::string server_key_pem;    // its key
  std::filesystem::path ca_file; // ca_pem written to disk, for CURLOPT_CAINFO

  // Makes a CA and a server certificate for `dns_names` (subjectAltName DNS
  // entries; 127.0.0.1 is added as an IP entry) and writes ca.pem into `dir`.
  // self_signed: the server certificate signs itself instead (must fail
  // verification against ca_file).
  static TestCertificates make(const std::filesystem::path& dir,
                               const std::vector<std::string>& dns_names,
                               bool self_signed = false);
};

}  // namespace VantrelTest
