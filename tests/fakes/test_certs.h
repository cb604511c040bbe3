// Test PKI made at run time with OpenSSL: a CA, server and client certificates it
// signed, and an unrelated CA with its own server certificate. Keys are P-256.
// Nothing is read from or kept on disk except the files a test asks for.
// TestPki::shared() is built once per process and is safe to read from any thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "support/env.h"

namespace kiru::fakes {

struct CertAndKey {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8 PEM
};

struct LeafSpec {
  std::string common_name;
  std::vector<std::string> dns_names;  // subjectAltName DNS entries
  std::vector<std::string> ip_addresses;  // subjectAltName IP entries
  bool server_auth = true;
  bool client_auth = false;
  long valid_days = 2;
  long not_before_days = -1;  // negative: already valid
};

// A self-signed CA certificate with a new key.
CertAndKey make_ca(std::string_view common_name);
// A leaf certificate with a new key, signed by `issuer`.
CertAndKey make_leaf(const CertAndKey& issuer, const LeafSpec& spec);

struct TestPki {
  CertAndKey ca;            // "Kiru Test CA"
  CertAndKey server;        // localhost and 127.0.0.1, signed by ca
  CertAndKey client;        // "kiru-test-client", client auth, signed by ca
  CertAndKey other_ca;      // "Unknown Test CA"
  CertAndKey other_server;  // localhost and 127.0.0.1, signed by other_ca
  CertAndKey other_client;  // client auth, signed by other_ca

  static const TestPki& shared();
  // A file holding ca.cert_pem, made once per process (for KIRU_CA_FILE).
  const std::string& ca_file() const;
};

// Writes `contents` to a new file in a fresh temporary folder; returns its path.
std::string write_temp_file(std::string_view name, std::string_view contents);

// Points KIRU_CA_FILE at the shared test CA for the current scope, so that every
// HTTP client built meanwhile trusts the fake servers.
class TrustTestCa {
 public:
  TrustTestCa();

 private:
  test::EnvVar env_;
};

}  // namespace kiru::fakes
