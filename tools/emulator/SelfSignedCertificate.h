#pragma once
#include <memory>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace Emulator {

// A fresh RSA key and a self-signed certificate for "127.0.0.1"/"localhost", made in
// memory at start-up, so no key material lives in the repository.
struct SelfSignedCertificate {
    SelfSignedCertificate();
    ~SelfSignedCertificate();
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;
    bool Valid() const { return certificate && key; }

    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
};

}  // namespace Emulator
