#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/Text.h"

// Whether a downloaded update archive may be offered to the user: it must be a whole zip,
// and when the update document or the build asks for it, it must be the author's.
//
// What is signed: the 32 raw bytes of the archive's SHA-256 digest (not its hex form, not
// the archive itself). Signing the digest lets the archive be hashed in pieces instead of
// held in memory whole, which an Ed25519 check of the archive itself would need. The
// author signs with
//     openssl dgst -sha256 -binary archive.zip > digest.bin
//     openssl pkeyutl -sign -inkey key.pem -rawin -in digest.bin -out signature.bin
// and writes the signature in hex into the document's "signature" member.
namespace Update {

enum class ArchiveVerdict {
    Offered,     // whole, and authentic wherever that was asked for
    Incomplete,  // not a whole zip (cut off, damaged): "更新文件不完整，请稍后重试"
    Rejected,    // a digest or signature that does not match, or none where one is required:
                 // "更新文件校验失败，已删除"
};

// What the update document and the build say about the archive. All hex texts, either
// letter case; empty means not given.
struct ArchiveTrust {
    Text digest;     // SHA-256 of the archive, 64 hex digits
    Text signature;  // Ed25519 signature of the digest, 128 hex digits
    // The author's Ed25519 public key, 64 hex digits. When it is set, the signature is
    // required; when it is empty (a server that signs nothing), any signature is ignored.
    Text publicKey;
};

struct ArchiveCheck {
    ArchiveVerdict verdict = ArchiveVerdict::Incomplete;
    std::string reason;  // for the log; empty when offered
};

// Checks the file at `path`; it is neither changed nor removed here.
ArchiveCheck CheckUpdateArchive(const Text& path, const ArchiveTrust& trust);

// The bytes a hex text stands for; nothing when it is not an even run of hex digits.
std::optional<Bytes> FromHex(std::string_view hex);
Text ToHex(std::string_view bytes);
// SHA-256 of a whole file, 32 raw bytes; nothing when it cannot be read.
std::optional<Bytes> Sha256OfFile(const Text& path);
// An Ed25519 signature (64 raw bytes) of `message` checked with a raw public key (32 bytes).
bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace Update
