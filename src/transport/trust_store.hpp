// The certificates TLS connections trust, for HTTP requests and websockets
// alike: those that SSL_CERT_FILE and SSL_CERT_DIR name when either is set
// (as OpenSSL, Python's ssl and httpx read them), else the embedded Mozilla
// roots. The machine's own store is never read otherwise. Read once per
// process.
#pragma once

#include <openssl/x509_vfy.h>

namespace drelvo::transport {

// The shared store; throws std::runtime_error, on every call, when a file or
// folder named by a variable cannot be used (the text names the variable).
X509_STORE* trust_store();

}  // namespace drelvo::transport
