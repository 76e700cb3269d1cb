#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/Text.h"

// Whether a downloaded update archive may be offered to the user: it must be a whole zip,
// it must be newer than the running program, and when the update document or the build
// asks for it, it must be the author's.
//
// What is signed: the text "<edition>\n<sha256>", the document's edition (its UTF-8 bytes)
// and the archive's SHA-256 in lower-case hex, with one line feed between and none after.
// The edition is signed with the archive so that an older release, signed in its day,
// cannot be offered again as a newer one; the digest rather than the archive itself, so
// the archive is hashed in pieces instead of held in memory whole. The author signs with
//     printf '%s\n%s' 1.1 "$(sha256sum archive.zip | cut -c1-64)" > signed.txt
//     openssl pkeyutl -sign -inkey key.pem -rawin -in signed.txt | xxd -p -c 64
// and writes the signature in hex into the document's "signature" member.
namespace Update {

enum class ArchiveVerdict {
    Offered,     // whole, and authentic wherever that was asked for
    Incomplete,  // not a whole zip (cut off, damaged): "更新文件不完整，请稍后重试"
    Rejected,    // a digest or signature that does not match, or none where one is required,
                 // or an edition that is not newer: "更新文件校验失败，已删除"
};

// What the update document and the build say about the archive. All hex texts, either
// letter case; empty means not given.
struct ArchiveTrust {
    Text edition;         // the edition the document gives the archive
    Text runningEdition;  // the running program's: the archive's must be newer
    Text digest;          // SHA-256 of the archive, 64 hex digits
    Text signature;       // Ed25519 signature of edition and digest (see above), 128 hex digits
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
// What the author signs for an archive of `edition` whose SHA-256 is `digest` (32 raw bytes).
Bytes SignedText(const Text& edition, std::string_view digest);
// An Ed25519 signature (64 raw bytes) of `message` checked with a raw public key (32 bytes).
bool VerifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace Update
