/*
 * Decides whether a downloaded update archive may be offered, in a fixed order: zip wholeness,
 * then an edition newer than the running one, then the SHA-256 digest, then an Ed25519 signature
 * over edition and digest. Hex helpers turn the document's texts into raw bytes. Digest and key
 * lengths are checked before any comparison. The first failing step returns Incomplete or Rejected
 * with a log reason.
 */
#include "update/ArchiveCheck.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "update/UpdateDocument.h"
#include "update/ZipCheck.h"

namespace Update {
namespace {

constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kPublicKeySize = 32;

// Returns the digit's value, 0 to 15, or -1 for anything that is not a hex digit, so callers
// reject the whole text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A hex text of exactly `size` bytes.
std::optional<Bytes> HexOfSize(std::string_view hex, std::size_t size) {
    // An odd length or a stray character already yields nothing; this adds the exact byte count,
    // e.g. 64 digits for a 32-byte digest.
    auto bytes = FromHex(hex);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

ArchiveCheck Verdict(ArchiveVerdict verdict, std::string reason) { return {verdict, std::move(reason)}; }

}  // namespace

std::optional<Bytes> FromHex(std::string_view hex) {
    // Each byte takes two digits, so "abc" is refused outright.
    if (hex.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Example: "fF" gives 15 * 16 + 15 = 255, so either letter case reads the same.
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

Text ToHex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    Text hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // Example: byte 0xAB gives digit 10 then 11, "ab", always lower case as the signed text
        // needs.
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 15]);
    }
    return hex;
}

std::optional<Bytes> Sha256OfFile(const Text& path) {
    std::ifstream file(Platform::DiskPath(path), std::ios::binary);
    if (!file) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::string buffer(64 * 1024, '\0');
    // Reads 64 KiB at a time, so the archive is never held whole; the last short read still has
    // gcount > 0 and is hashed.
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = file.gcount();
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return std::nullopt;
    }
    // Reaching end of file sets failbit, which is expected; only badbit means a real read error.
    if (file.bad()) return std::nullopt;
    Bytes digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
        return std::nullopt;
    // The buffer holds the largest digest OpenSSL can give and is trimmed to the length reported,
    // 32 for SHA-256.
    digest.resize(length);
    return digest;
}

Bytes SignedText(const Text& edition, std::string_view digest) {
    return Platform::TextToUtf8(edition) + "\n" + ToHex(digest);
}

bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
    // Wrong sizes are refused before any key is built.
    if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
        &EVP_PKEY_free);
    if (!key) return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes inside the signature scheme: no digest is named here.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

ArchiveCheck CheckUpdateArchive(const Text& path, const ArchiveTrust& trust) {
    // The zip first: a download cut short is the likely fault, and the user can do
    // something about it (try again), whatever its signature says.
    const ZipCheckResult zip = CheckZipFile(path);
    if (!zip.Whole()) return Verdict(ArchiveVerdict::Incomplete, std::string(ZipFaultName(zip.fault)) + ": " + zip.detail);
    // Whatever signs it: an older release is never offered in place of the running one.
    if (!IsNewerEdition(trust.edition, trust.runningEdition))
        return Verdict(ArchiveVerdict::Rejected, "edition \"" + Platform::TextToUtf8(trust.edition) +
                                                     "\" is not newer than the running \"" +
                                                     Platform::TextToUtf8(trust.runningEdition) + "\"");

    const bool signatureRequired = !trust.publicKey.empty();
    // With neither a digest nor a key, only the zip and edition checks apply.
    if (trust.digest.empty() && !signatureRequired) return Verdict(ArchiveVerdict::Offered, {});

    const std::optional<Bytes> digest = Sha256OfFile(path);
    // A file that cannot be read again after the zip check counts as a download fault, not a
    // forgery.
    if (!digest || digest->size() != kDigestSize) return Verdict(ArchiveVerdict::Incomplete, "cannot read the archive");
    if (!trust.digest.empty()) {
        const auto expected = HexOfSize(trust.digest, kDigestSize);
        if (!expected) return Verdict(ArchiveVerdict::Rejected, "the document's digest is not a SHA-256 in hex");
        // Compared as raw bytes, so the document's hex may use either letter case.
        if (*expected != *digest)
            return Verdict(ArchiveVerdict::Rejected, "SHA-256 " + ToHex(*digest) + " instead of " + trust.digest);
    }
    if (!signatureRequired) return Verdict(ArchiveVerdict::Offered, {});

    // A key the build cannot read refuses every archive rather than none.
    const auto key = HexOfSize(trust.publicKey, kPublicKeySize);
    if (!key) return Verdict(ArchiveVerdict::Rejected, "the build's public key is not 32 bytes in hex");
    // A missing signature is refused only here, when the build holds a key.
    if (trust.signature.empty()) return Verdict(ArchiveVerdict::Rejected, "the document carries no signature");
    const auto signature = HexOfSize(trust.signature, kSignatureSize);
    if (!signature) return Verdict(ArchiveVerdict::Rejected, "the signature is not 64 bytes in hex");
    // The digest is hashed as raw bytes and hex-encoded inside SignedText, so the message matches
    // what the author signs.
    if (!VerifyEd25519(*key, SignedText(trust.edition, *digest), *signature))
        return Verdict(ArchiveVerdict::Rejected, "the signature does not match edition \"" +
                                                     Platform::TextToUtf8(trust.edition) + "\" with SHA-256 " +
                                                     ToHex(*digest));
    return Verdict(ArchiveVerdict::Offered, {});
}

}  // namespace Update
