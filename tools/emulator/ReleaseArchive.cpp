/*
 * Builds an update archive as a real zip file, then hashes it with SHA-256 and signs it with
 * Ed25519 through OpenSSL. MakeZip writes each entry's local header and data into one buffer while
 * it collects the central directory in a second buffer, then appends that directory and the end
 * record. MakeReleaseArchive calls MakeZip once to measure the archive without padding, then adds
 * a stored filler entry of the exact length that brings the result to the size asked for.
 * SignReleaseHex signs the edition and the archive's hex digest together, and PublicKeyHex derives
 * the matching public key from the same raw seed.
 */
#include "ReleaseArchive.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <memory>

namespace Emulator {
namespace {

// Little-endian, as every zip field is; only the low 16 bits of v are written.
void Put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Writes the low half first, so the four bytes come out least significant first.
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Compresses the whole input in one call and returns the compressed bytes.
std::string Deflate(const std::string& data) {
    z_stream stream{};
    // A negative window size makes zlib write raw deflate data with no zlib header or checksum,
    // which is the form zip method 8 expects.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case output size for this input, so the single Z_FINISH call
    // below has room for everything and needs no output loop.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Trims the buffer from the bound down to the bytes deflate actually produced.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Reads two hex digits per byte; if the input has an odd length, the last digit is left out.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes two lower-case digits per byte, high nibble first, so 0x3a becomes "3a".
std::string ToHex(const unsigned char* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 15]);
    }
    return hex;
}

// Returns the raw digest bytes (32 for SHA-256) and not hex; Sha256Hex converts them.
std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Treats the decoded hex as a raw Ed25519 seed; OpenSSL returns null unless it is exactly 32
// bytes, and callers test for that null Key.
Key PrivateKey(const std::string& privateKeyHex) {
    const std::string seed = FromHex(privateKeyHex);
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                            reinterpret_cast<const unsigned char*>(seed.data()), seed.size()),
               &EVP_PKEY_free);
}

}  // namespace

// Each entry's header offset is taken before the entry is written, and the central directory is
// filled in the same pass, so its record order matches the data order. All sizes and offsets are
// 32-bit, and no Zip64 records are ever written.
std::string MakeZip(const std::vector<ZipEntry>& entries) {
    std::string out;
    std::string directory;
    for (const ZipEntry& entry : entries) {
        // A stored entry uses its bytes as they are, so its compressed size equals its size.
        const std::string data = entry.deflate ? Deflate(entry.data) : entry.data;
        // The CRC covers the uncompressed bytes, as zip requires, even when the entry is deflated.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
        const auto compressed = static_cast<std::uint32_t>(data.size());
        const auto size = static_cast<std::uint32_t>(entry.data.size());
        // General-purpose bit 3 tells readers that the CRC and sizes follow the data and not the
        // local header.
        const std::uint32_t flags = entry.descriptor ? 0x0008 : 0;
        const std::uint32_t method = entry.deflate ? 8 : 0;
        // The position of this local header, which the central directory record needs later.
        const auto offset = static_cast<std::uint32_t>(out.size());

        // The local file header: 30 fixed bytes followed by the name.
        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, method);
        Put16(out, 0);       // time
        Put16(out, 0x0021);  // 1980-01-01
        // When a data descriptor is used, the local header carries zeros and the true values go in
        // the descriptor after the data.
        Put32(out, entry.descriptor ? 0 : crc);
        Put32(out, entry.descriptor ? 0 : compressed);
        Put32(out, entry.descriptor ? 0 : size);
        Put16(out, static_cast<std::uint32_t>(entry.name.size()));
        Put16(out, 0);
        out += entry.name;
        out += data;
        // A 16-byte descriptor, with its optional signature, holding the same CRC and sizes.
        if (entry.descriptor) {
            Put32(out, 0x08074b50);
            Put32(out, crc);
            Put32(out, compressed);
            Put32(out, size);
        }

        // The central directory record: 46 fixed bytes followed by the name. It always holds the
        // real CRC and sizes, whatever the local header holds.
        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 20);
        Put16(directory, flags);
        Put16(directory, method);
        Put16(directory, 0);
        Put16(directory, 0x0021);
        Put32(directory, crc);
        Put32(directory, compressed);
        Put32(directory, size);
        Put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        Put16(directory, 0);  // extra
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        // Points readers back to this entry's local header.
        Put32(directory, offset);
        directory += entry.name;
    }
    // The directory starts right after the last entry's data, or after its descriptor.
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out += directory;
    // The end-of-central-directory record: disk numbers 0, the entry count on this disk and in
    // total, and the directory's size and offset.
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put16(out, static_cast<std::uint32_t>(entries.size()));
    Put32(out, static_cast<std::uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

// Sizes below the unpadded archive return the unpadded archive, so the result can be larger than
// size.
std::string MakeReleaseArchive(std::size_t size) {
    std::string program;
    // 4000 lines with repeating numbers (i * 7919 % 1000), which compress well.
    for (int i = 0; i < 4000; ++i) program += "tavrin atlas " + std::to_string(i * 7919 % 1000) + "\n";
    std::vector<ZipEntry> entries = {
        {"Tavrin/readme.txt", "Tavrin atlas manager 1.1\nUnpack and run tavrin-atlas.\n", true},
        {"Tavrin/tavrin-atlas.bin", program, true, true},
    };
    // Its length of 18 characters enters fillerCost twice, once in each header.
    const std::string fillerName = "Tavrin/payload.bin";
    const std::size_t withoutFiller = MakeZip(entries).size();
    // A stored entry adds a 30-byte local header, a 46-byte directory record and its name twice:
    // 30 + 46 + 36 = 112 bytes of overhead, plus its data. The end record is already counted in
    // withoutFiller.
    const std::size_t fillerCost = 30 + 46 + 2 * fillerName.size();
    if (size < withoutFiller + fillerCost) return MakeZip(entries);
    // For example, size 100000 with withoutFiller 20000 gives 100000 - 20000 - 112 = 79888 filler
    // bytes, and the result is exactly 100000 bytes.
    std::string filler(size - withoutFiller - fillerCost, '\0');
    // Fills the padding with a fixed byte pattern, so the archive and its digest are the same on
    // every run.
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 31) & 0xFF);
    // Stored and not deflated, so its compressed size equals its length and the sum above holds.
    entries.push_back({fillerName, std::move(filler), false});
    return MakeZip(entries);
}

std::string Sha256Hex(const std::string& bytes) {
    const std::string digest = Sha256(bytes);
    return ToHex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

// Returns an empty string if the key cannot be built or any OpenSSL step fails.
std::string SignHex(const std::string& message, const std::string& privateKeyHex) {
    const Key key = PrivateKey(privateKeyHex);
    if (!key) return {};
    // Ed25519 is signed in one shot: EVP_DigestSignInit gets no digest, and a single
    // EVP_DigestSign call covers the whole message.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    // An Ed25519 signature is always 64 bytes; OpenSSL writes the length it used back into length.
    std::size_t length = sizeof signature;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        return {};
    return ToHex(signature, length);
}

// The signed text is the edition, a newline, then the archive's lower-case hex digest. Any change
// to either one changes the signature.
std::string SignReleaseHex(const std::string& edition, const std::string& archive, const std::string& privateKeyHex) {
    return SignHex(edition + "\n" + Sha256Hex(archive), privateKeyHex);
}

// Empty when the seed is not a usable Ed25519 key; otherwise 32 raw public-key bytes as 64 hex
// digits.
std::string PublicKeyHex(const std::string& privateKeyHex) {
    const Key key = PrivateKey(privateKeyHex);
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1) return {};
    return ToHex(raw, length);
}

}  // namespace Emulator
