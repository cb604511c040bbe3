// Inside the HTTP client: what a parsed ClientIdentity holds. Not for other folders.
#pragma once
#include <string>

#include "platform/http.h"

namespace kiru::platform::http {

struct ClientIdentity::Data {
  std::string cert_pem;  // the chain, leaf first, re-encoded
  std::string key_pem;   // PKCS#8, wiped on destruction
  std::string subject;
  bool key_matches = false;  // the key belongs to the leaf certificate
  Data() = default;
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  ~Data();
};

}  // namespace kiru::platform::http
