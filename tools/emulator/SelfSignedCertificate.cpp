#include "SelfSignedCertificate.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Emulator {
namespace {

// Uses the certificate as both issuer and subject in the extension context, as a self-signed
// certificate needs. An extension that cannot be parsed is left out without any error.
void AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
        // X509_add_ext keeps its own copy, so this one is freed right after.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate() {
    key = EVP_RSA_gen(2048);
    if (!key) return;
    certificate = X509_new();
    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from one hour before creation until one year after it.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 60L * 60 * 24 * 365);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer name is the subject name, which makes the certificate self-signed.
    X509_set_issuer_name(certificate, name);
    AddExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Signing must come last, after every field and extension is set.
    if (!X509_sign(certificate, key, EVP_sha256())) {
        X509_free(certificate);
        certificate = nullptr;
    }
}

SelfSignedCertificate::~SelfSignedCertificate() {
    // The TLS server takes its own references; these are ours.
    if (certificate) X509_free(certificate);
    if (key) EVP_PKEY_free(key);
}

}  // namespace Emulator
