/*
 * Tests the pieces that decide whether a downloaded update archive may be offered: SHA-256 of a
 * file, hex reading, Ed25519 verification, the text that is signed, CheckUpdateArchive's verdicts,
 * and reading the update document. The primitives are pinned to known values first. A signature
 * made outside this code then ties the emulator's signer, SignedText and VerifyEd25519 together.
 * ArchiveTrustTest writes an emulator release archive to a temporary directory and fills an
 * ArchiveTrust from a case's digest and signature functions. It then expects Offered, Rejected or
 * Incomplete, with a reason exactly when the archive is not offered. The last tests read the
 * update document in both its forms.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ReleaseArchive.h"
#include "script/JsonDocument.h"
#include "support/TempDir.h"
#include "update/ArchiveCheck.h"
#include "update/UpdateDocument.h"

namespace {

using Update::ArchiveVerdict;

// A key that is not the emulator's.
constexpr const char kOtherPrivateKey[] = "0f11842317358bb9c675b99302314276cfd986e37240d1b1c1a83aa72cbbb6ce";

// ---------------------------------------------------------------------------------------
// The primitives against published values, so that a wrong byte order or a digest of the
// hex text instead of the bytes shows.
TEST(ArchiveCryptoTest, Sha256AndEd25519MatchPublishedValues) {
    TestSupport::TempDir dir;
    dir.Write("abc", "abc");
    // The digest comes back as bytes; ToHex turns them into the lower-case hex compared here.
    const auto digest = Update::Sha256OfFile(dir.AsText() + "/abc");
    ASSERT_TRUE(digest);
    EXPECT_EQ(Update::ToHex(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file that cannot be opened gives no digest at all, not the digest of zero bytes.
    EXPECT_FALSE(Update::Sha256OfFile(dir.AsText() + "/missing"));

    // The first Ed25519 test vector: the empty message.
    const auto key = Update::FromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto signature = Update::FromHex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    // Both FromHex calls must succeed before their results are dereferenced below.
    ASSERT_TRUE(key && signature);
    EXPECT_TRUE(Update::VerifyEd25519(*key, "", *signature));
    // A different message must fail with the same key and signature.
    EXPECT_FALSE(Update::VerifyEd25519(*key, "x", *signature));
    (*signature)[0] ^= 1;
    EXPECT_FALSE(Update::VerifyEd25519(*key, "", *signature));
    // substr(1) leaves a 31-byte key. Verification must refuse it, just as it refuses the
    // signature with one bit flipped.
    EXPECT_FALSE(Update::VerifyEd25519(key->substr(1), "", *signature));
}

TEST(ArchiveCryptoTest, HexReadsEitherCaseAndRefusesTheRest) {
    // Mixed case reads fine, and the zero byte is kept, so the result is compared with a
    // three-byte string rather than a C string.
    EXPECT_EQ(Update::FromHex("00fFaB"), std::string("\x00\xff\xab", 3));
    // Three digits cannot make whole bytes, so odd lengths are refused.
    EXPECT_FALSE(Update::FromHex("abc"));
    EXPECT_FALSE(Update::FromHex("0g"));
    // A leading blank is not skipped; any character that is not a hex digit refuses the whole
    // text.
    EXPECT_FALSE(Update::FromHex(" 00"));
}

// What is signed is "<edition>\n<the archive's SHA-256 in lower-case hex>". The signature
// here was made apart from this code, with the openssl tool and the emulator's test key,
// as the README says an author signs: printf '%s\n%s' 1.1 "$(sha256sum a.zip | cut -c1-64)"
// | openssl pkeyutl -sign -rawin.
TEST(ArchiveCryptoTest, AnArchiveSignedWithTheOpensslToolIsOffered) {
    // 128 hex digits, the 64 bytes of one Ed25519 signature.
    const std::string signature =
        "e56d67480444ea1910908c2f03afb3d1cc2db540f38b696492e112965be508ec1470c96e490eb164c96d314e0634541ba3de110640939f5b13a92a91d069e007";
    // Ed25519 signing is deterministic, so the emulator's signer must give exactly the tool's
    // signature for the same edition and content.
    EXPECT_EQ(Emulator::SignReleaseHex("1.1", "hello"), signature);
    TestSupport::TempDir dir;
    dir.Write("hello", "hello");
    const auto digest = Update::Sha256OfFile(dir.AsText() + "/hello");
    ASSERT_TRUE(digest);
    // The edition, one "\n" and the lower-case hex digest of "hello", with no line end after it.
    EXPECT_EQ(Update::SignedText("1.1", *digest),
              "1.1\n2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    const auto key = *Update::FromHex(Emulator::kUpdateTestPublicKey);
    EXPECT_TRUE(Update::VerifyEd25519(key, Update::SignedText("1.1", *digest), *Update::FromHex(signature)));
    // The same signature must fail for another edition, and for the digest's bytes signed alone,
    // so neither the edition nor the text layout can be changed under it.
    EXPECT_FALSE(Update::VerifyEd25519(key, Update::SignedText("1.2", *digest), *Update::FromHex(signature)));
    EXPECT_FALSE(Update::VerifyEd25519(key, *digest, *Update::FromHex(signature)));
}

TEST(EmulatorKeyTest, TestKeyPairBelongsTogether) {
    // Deriving the public key from the emulator's private key must give the build's test key. The
    // other key must give a different one, so signatures made with it can never pass.
    EXPECT_EQ(Emulator::PublicKeyHex(Emulator::kUpdateTestPrivateKey), Emulator::kUpdateTestPublicKey);
    EXPECT_NE(Emulator::PublicKeyHex(kOtherPrivateKey), Emulator::kUpdateTestPublicKey);
}

// ---------------------------------------------------------------------------------------
constexpr const char kRunning[] = "1.0";
// The edition the documents announce; kRunning is older by the byte comparison, so kEdition counts
// as an upgrade.
constexpr const char kEdition[] = "1.1";

// One row of the trust table: what the document says, whether the build holds a key, and the
// verdict expected.
struct TrustCase {
    const char* name;
    // When false, publicKey stays empty, which is how a build without a key is modelled.
    bool keyRequired;  // the build carries the emulator's test key
    // The document's "digest" and "signature" for `archive` (the archive on disk) of the
    // edition the document gives it.
    std::function<std::string(const std::string& archive)> digest;
    // Both functions receive the archive's bytes, so a row can derive a right or a deliberately
    // wrong value from them.
    std::function<std::string(const std::string& archive)> signature;
    ArchiveVerdict verdict;
    // The edition the document announces; only the downgrade rows change it.
    const char* edition = kEdition;
};

// An empty result stands for a member the document leaves out.
std::string None(const std::string&) { return {}; }
std::string RightDigest(const std::string& archive) { return Emulator::Sha256Hex(archive); }
// Signs kEdition together with the archive's digest with the emulator's test key: the form the
// check accepts.
std::string RightSignature(const std::string& archive) { return Emulator::SignReleaseHex(kEdition, archive); }
// The raw bytes of a digest in hex.
std::string Unhex(const std::string& hex) { return *Update::FromHex(hex); }

class ArchiveTrustTest : public ::testing::TestWithParam<TrustCase> {};

// Each row gets a fresh 4096-sized emulator archive on disk and an ArchiveTrust running kRunning.
// The verdict is checked together with the rule that a reason is given exactly when the archive is
// not offered.
TEST_P(ArchiveTrustTest, OffersOnlyWhatTheDocumentAndTheBuildVouchFor) {
    TestSupport::TempDir dir;
    const std::string archive = Emulator::MakeReleaseArchive(4096);
    dir.Write("a.zip", archive);
    Update::ArchiveTrust trust;
    trust.edition = GetParam().edition;
    trust.runningEdition = kRunning;
    trust.digest = GetParam().digest(archive);
    trust.signature = GetParam().signature(archive);
    // Without this assignment publicKey stays empty, so the check cannot demand a signature.
    if (GetParam().keyRequired) trust.publicKey = Emulator::kUpdateTestPublicKey;
    const Update::ArchiveCheck check = Update::CheckUpdateArchive(dir.AsText() + "/a.zip", trust);
    EXPECT_EQ(check.verdict, GetParam().verdict) << check.reason;
    EXPECT_EQ(check.reason.empty(), GetParam().verdict == ArchiveVerdict::Offered) << check.reason;
    // Reading the file back after any verdict proves the check leaves the archive on disk as it
    // was.
    EXPECT_EQ(dir.Read("a.zip"), archive);  // the check neither changes nor removes it
}

// With a key, only a signature over "edition\ndigest" for the announced, newer edition passes, and
// any digest given must match. Without a key, the signature is ignored and any digest given must
// still be valid hex and match. Downgrades fail either way.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveTrustTest,
    ::testing::Values(
        // The signature is required.
        TrustCase{"Signed", true, None, RightSignature, ArchiveVerdict::Offered},
        TrustCase{"SignedWithDigest", true, RightDigest, RightSignature, ArchiveVerdict::Offered},
        TrustCase{"SignedInCapitals", true, None,
                  [](const std::string& a) {
                      std::string s = RightSignature(a);
                      // Hex of the signature in upper case must still verify. The cast to unsigned
                      // char keeps toupper defined for every byte value.
                      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                      return s;
                  },
                  ArchiveVerdict::Offered},
        TrustCase{"SignatureMissing", true, RightDigest, None, ArchiveVerdict::Rejected},
        TrustCase{"SignatureWrong", true, None,
                  [](const std::string& a) {
                      std::string s = RightSignature(a);
                      // Changes hex digit 10, the high half of the sixth signature byte, to a
                      // different digit.
                      s[10] = s[10] == '0' ? '1' : '0';
                      return s;
                  },
                  ArchiveVerdict::Rejected},
        TrustCase{"SignatureByAnotherKey", true, None,
                  [](const std::string& a) { return Emulator::SignReleaseHex(kEdition, a, kOtherPrivateKey); },
                  ArchiveVerdict::Rejected},
        TrustCase{"SignatureOfAnotherArchive", true, None,
                  [](const std::string&) { return RightSignature(Emulator::MakeReleaseArchive(5000)); },
                  ArchiveVerdict::Rejected},
        // The old form: the 32 bytes of the digest alone, which says nothing of the edition.
        TrustCase{"SignatureOfTheDigestOnly", true, RightDigest,
                  [](const std::string& a) { return Emulator::SignHex(Unhex(Emulator::Sha256Hex(a))); },
                  ArchiveVerdict::Rejected},
        TrustCase{"SignatureOfTheDigestsHexOnly", true, None,
                  [](const std::string& a) { return Emulator::SignHex(Emulator::Sha256Hex(a)); },
                  ArchiveVerdict::Rejected},
        // The right archive signed for another edition: the document's edition was changed.
        TrustCase{"SignedForAnOlderEdition", true, None,
                  [](const std::string& a) { return Emulator::SignReleaseHex("0.9", a); }, ArchiveVerdict::Rejected},
        TrustCase{"SignedWithALineEndAfter", true, None,
                  [](const std::string& a) {
                      // A trailing "\n" makes a different signed text, so only the exact layout
                      // verifies.
                      return Emulator::SignHex(std::string(kEdition) + "\n" + Emulator::Sha256Hex(a) + "\n");
                  },
                  ArchiveVerdict::Rejected},
        // Downgrades: an older or the same release, properly signed for its own edition.
        TrustCase{"Downgrade", true, RightDigest,
                  [](const std::string& a) { return Emulator::SignReleaseHex("0.9", a); }, ArchiveVerdict::Rejected,
                  "0.9"},
        TrustCase{"SameEdition", true, None, [](const std::string& a) { return Emulator::SignReleaseHex(kRunning, a); },
                  ArchiveVerdict::Rejected, kRunning},
        TrustCase{"NoEdition", true, None, [](const std::string& a) { return Emulator::SignReleaseHex("", a); },
                  ArchiveVerdict::Rejected, ""},
        TrustCase{"SignatureNotHex", true, None, [](const std::string&) { return std::string(128, 'z'); },
                  ArchiveVerdict::Rejected},
        TrustCase{"SignatureShort", true, None, [](const std::string& a) { return RightSignature(a).substr(2); },
                  ArchiveVerdict::Rejected},
        TrustCase{"DigestMismatch", true,
                  [](const std::string& a) { return Emulator::Sha256Hex(a + "x"); }, RightSignature,
                  ArchiveVerdict::Rejected},
        // A server that signs nothing.
        TrustCase{"LegacyNothingGiven", false, None, None, ArchiveVerdict::Offered},
        TrustCase{"LegacySignatureIgnored", false, None, [](const std::string&) { return std::string("zz"); },
                  ArchiveVerdict::Offered},
        TrustCase{"LegacyDigestMatches", false, RightDigest, None, ArchiveVerdict::Offered},
        TrustCase{"LegacyDigestMismatch", false, [](const std::string& a) { return Emulator::Sha256Hex(a + "x"); },
                  None, ArchiveVerdict::Rejected},
        TrustCase{"LegacyDigestNotHex", false, [](const std::string&) { return std::string("sha256"); }, None,
                  ArchiveVerdict::Rejected},
        TrustCase{"LegacyDowngrade", false, RightDigest, None, ArchiveVerdict::Rejected, "0.9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The digest and signature are made for the truncated 3000 bytes themselves, so both match. The
// verdict is still Incomplete, so a broken zip is refused before the signature counts.
TEST(ArchiveTrustTest, ABrokenZipIsIncompleteWhateverItsSignature) {
    TestSupport::TempDir dir;
    const std::string archive = Emulator::MakeReleaseArchive(4096).substr(0, 3000);
    dir.Write("a.zip", archive);
    // Aggregate order: edition, running edition, digest, signature, public key.
    const Update::ArchiveTrust trust{kEdition, kRunning, RightDigest(archive), RightSignature(archive),
                                     Emulator::kUpdateTestPublicKey};
    EXPECT_EQ(Update::CheckUpdateArchive(dir.AsText() + "/a.zip", trust).verdict, ArchiveVerdict::Incomplete);
}

TEST(ArchiveTrustTest, AKeyTheBuildCannotReadRefusesEveryArchive) {
    TestSupport::TempDir dir;
    const std::string archive = Emulator::MakeReleaseArchive(4096);
    dir.Write("a.zip", archive);
    // This key is ten hex digits, five bytes instead of the 32 an Ed25519 key needs. Because a key
    // is given, the archive is rejected rather than treated as unsigned.
    const Update::ArchiveTrust trust{kEdition, kRunning, {}, RightSignature(archive), "82226bcadd"};
    EXPECT_EQ(Update::CheckUpdateArchive(dir.AsText() + "/a.zip", trust).verdict, ArchiveVerdict::Rejected);
}

// ---------------------------------------------------------------------------------------
const std::string kOldDocument = R"({"edition":"1.1","content":"a@b","address":"http://127.0.0.1:1/r.zip"})";
// Adds a digest of 64 'a' and a signature of 128 'b', the hex lengths of a SHA-256 digest and of
// an Ed25519 signature.
const std::string kNewDocument =
    R"({"edition":"1.1","content":"a@b","address":"http://127.0.0.1:1/r.zip","digest":")" + std::string(64, 'a') +
    R"(","signature":")" + std::string(128, 'b') + R"("})";

TEST(UpdateDocumentFormatTest, TheNewMembersAreReadAndTheOldFormatStillReads) {
    // Parsing yields a value that tests as false on failure, hence the ASSERT before each
    // dereference.
    const auto fresh = Update::ParseUpdateDocument(kNewDocument);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->edition, "1.1");
    EXPECT_EQ(fresh->address, "http://127.0.0.1:1/r.zip");
    EXPECT_EQ(fresh->digest, std::string(64, 'a'));
    EXPECT_EQ(fresh->signature, std::string(128, 'b'));

    const auto old = Update::ParseUpdateDocument(kOldDocument);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->edition, "1.1");
    EXPECT_EQ(old->content, "a@b");
    EXPECT_EQ(old->address, "http://127.0.0.1:1/r.zip");
    // Members absent from the old form come back empty. Empty digest and signature are what the
    // trust table's legacy rows use.
    EXPECT_TRUE(old->digest.empty());
    EXPECT_TRUE(old->signature.empty());
}

// A program that knows only three members reads the bytes as they come, parses them and
// takes "edition", "content" and "address": the new members change none of them.
TEST(UpdateDocumentFormatTest, AReaderOfTheOldFormatIsNotBrokenByTheNewMembers) {
    // Reads both documents with the plain JSON reader, without the update parser, to show the
    // three old members come out the same.
    for (const std::string& body : {kOldDocument, kNewDocument}) {
        Script::JsonDocument document;
        document.Parse(body);
        EXPECT_EQ(document.GetText("edition"), "1.1") << body;
        EXPECT_EQ(document.GetText("content"), "a@b") << body;
        EXPECT_EQ(document.GetText("address"), "http://127.0.0.1:1/r.zip") << body;
    }
}

}  // namespace
