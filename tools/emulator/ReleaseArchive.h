#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The emulator's update archive: a real zip, its SHA-256 and its Ed25519 signature made
// with the emulator's test key, of the edition and the digest together. Tests build damaged and foreign archives from the same
// pieces.
namespace Emulator {

// The emulator's signing key: a TEST key, published with the sources, never a release
// key. Raw Ed25519 private key (its 32-byte seed) and public key, in hex. The build's
// default TAVRIN_UPDATE_PUBLIC_KEY is this public key.
inline constexpr const char kUpdateTestPrivateKey[] = "45179545b6448006c8a34eae56ca725ace9f30f35a78a1aa96a043965262e21c";
inline constexpr const char kUpdateTestPublicKey[] = "82226bcadd14f2c1ffb254bc812dbebd74a1545310ef83ea3eaf659c4e731306";

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = false;
    // Sizes and CRC in a data descriptor after the data, zeros in the local header (as a
    // writer that streams does it).
    bool descriptor = false;
};

// A zip of the entries, in order, with no comment.
std::string MakeZip(const std::vector<ZipEntry>& entries);
// A release archive of exactly `size` bytes (a few deflated files and a stored one that
// fills up), or its smallest form when `size` is smaller than that.
std::string MakeReleaseArchive(std::size_t size);

std::string Sha256Hex(const std::string& bytes);
// The signature the program checks: Ed25519 over "<edition>\n<SHA-256 of `archive` in
// lower-case hex>", in hex. Empty when the key is unusable.
std::string SignReleaseHex(const std::string& edition, const std::string& archive,
                           const std::string& privateKeyHex = kUpdateTestPrivateKey);
// Ed25519 over `message` itself, in hex (for signatures made some other way).
std::string SignHex(const std::string& message, const std::string& privateKeyHex = kUpdateTestPrivateKey);
// The public key (hex) of a raw private key (hex).
std::string PublicKeyHex(const std::string& privateKeyHex);

}  // namespace Emulator
