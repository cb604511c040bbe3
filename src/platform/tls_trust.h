// The trust anchors every outgoing TLS connection verifies against: the system
// store, plus the CAs of the file named by KIRU_CA_FILE when it is set. The HTTP
// client uses them through libcurl; other TLS clients (the websocket) install
// them on their own OpenSSL context. Thread-safe.
#pragma once
#include "common/result.h"

struct ssl_ctx_st;

namespace kiru::platform::tls {

// Makes `ctx` verify peers against the trust anchors above (KIRU_CA_FILE is read
// now). Error: libcurl cannot be loaded (its default bundle names the system
// store), or KIRU_CA_FILE is unreadable or holds no certificate.
Status use_trust_anchors(ssl_ctx_st* ctx);

}  // namespace kiru::platform::tls
