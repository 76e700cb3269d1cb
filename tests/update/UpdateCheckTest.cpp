/*
 * Tests the update check, the release notes and the update download against the fixture's
 * emulator. CheckForUpdate fetches the document, compares its edition with the running one byte by
 * byte, and either calls the open callback or shows one message. A document that cannot be fetched
 * or read shows a failure message of its own. ReleaseNotesText turns the document's "content" into
 * lines. DownloadUpdate starts one task, writes the archive under a fixed name through temporary
 * names, and has it checked; the end callback receives the outcome and verdict. Several tests
 * block or time that callback to probe the gap between the task leaving the list and the archive
 * being settled.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "download/ReportRecorder.h"
#include "support/LocalServer.h"
#include "update/UpdateFixture.h"
#include "update/UpdateTexts.h"

namespace {

using namespace std::chrono_literals;
using Download::ProgressState;
using TestSupport::Gbk;
using Update::CheckOutcome;
using Update::DownloadStart;
using UpdateTest::EmulatorFixture;

// Upper bound for every wait, so a hung download fails the test instead of blocking it.
constexpr auto kTaskLimit = 30s;
// Shown when the document's edition is not newer than the running one.
const std::string kNoUpdate = "暂无更新，请持续关注";
// Shown instead of the no-update message whenever the document cannot be fetched or read.
const std::string kCheckFailed = "检查更新失败，请检查网络连接后重试";

// ---------------------------------------------------------------------------------------
struct EditionCase {
    std::string edition;
    // Whether the open callback must be called once, with NewerEdition, or not at all, with
    // NoUpdate.
    bool opens;
};

class EditionTest : public EmulatorFixture, public ::testing::WithParamInterface<EditionCase> {};

// The running edition is "1.0" throughout; the open callback only counts its calls.
TEST_P(EditionTest, OnlyANewerEditionByBytesOpensTheWindow) {
    SetDocument(GetParam().edition, "a@b", ReleaseUrl("x.zip"));
    int opened = 0;
    const CheckOutcome outcome = Update::CheckForUpdate("1.0", [&] { ++opened; }, Context());
    EXPECT_EQ(opened, GetParam().opens ? 1 : 0);
    EXPECT_EQ(outcome, GetParam().opens ? CheckOutcome::NewerEdition : CheckOutcome::NoUpdate);
    if (GetParam().opens) {
        // Opening the window replaces any message; nothing is shown when the window opens.
        EXPECT_TRUE(Messages().empty());
    } else {
        EXPECT_EQ(Messages(), std::vector<std::string>{kNoUpdate});
    }
}

// Editions compare as bytes, not as numbers. "1.10" wins at '1' over '0', and "10.0" wins since
// '0' follows '.'. A longer text with an equal start is newer, so "1.0 " and "1.0-beta" open the
// window while "1" and "" do not.
INSTANTIATE_TEST_SUITE_P(Table, EditionTest,
                         ::testing::Values(EditionCase{"1.1", true}, EditionCase{"1.0.1", true},
                                           EditionCase{"2", true}, EditionCase{"1.0 ", true},
                                           EditionCase{"10.0", true}, EditionCase{"1.10", true},
                                           EditionCase{"1.0", false}, EditionCase{"0.9", false},
                                           EditionCase{"", false}, EditionCase{"1", false},
                                           EditionCase{"1.0-beta", true}));

// The first argument is the candidate and the second the edition it must beat.
TEST(EditionComparisonTest, BytesCompareAsUnsignedValues) {
    // A Chinese suffix has bytes above 0x7F; read as signed they would sort below ASCII.
    EXPECT_TRUE(Update::IsNewerEdition(Gbk("1.0正式版"), "1.0z"));
    // Swapping the arguments flips the result, and equal texts are never newer, empty ones
    // included.
    EXPECT_FALSE(Update::IsNewerEdition("1.0z", Gbk("1.0正式版")));
    EXPECT_FALSE(Update::IsNewerEdition("", ""));
}

// ---------------------------------------------------------------------------------------
struct FailureCase {
    const char* name;
    // What the program's server answers for the update document.
    enum { NoServer, NotFound, NotJson, NoEdition, EmptyBody } answer;
};

class FailedCheckTest : public EmulatorFixture, public ::testing::WithParamInterface<FailureCase> {};

// Each answer must give Failed, leave the window closed and show only the check-failed message.
TEST_P(FailedCheckTest, SaysTheCheckFailedInsteadOfNoUpdate) {
    Update::UpdateContext context = Context();
    switch (GetParam().answer) {
        case FailureCase::NoServer:
            // A loopback port with nothing listening, so the fetch cannot connect at all.
            context.documentUrl = Update::UpdateDocumentUrl("127.0.0.1:" + std::to_string(UpdateTest::UnusedLoopbackPort()));
            break;
        case FailureCase::NotFound: break;  // no document set: 404
        case FailureCase::NotJson: emulator.SetUpdateDocument("<html><body>502 Bad Gateway</body></html>"); break;
        // Valid JSON without an edition still counts as a failed check, not as "no update".
        case FailureCase::NoEdition: emulator.SetUpdateDocument("{\"code\":404,\"msg\":\"not found\"}"); break;
        case FailureCase::EmptyBody: emulator.SetUpdateDocument(""); break;
    }
    int opened = 0;
    EXPECT_EQ(Update::CheckForUpdate("1.0", [&] { ++opened; }, context), CheckOutcome::Failed);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{kCheckFailed});
}

INSTANTIATE_TEST_SUITE_P(Answers, FailedCheckTest,
                         ::testing::Values(FailureCase{"NoServer", FailureCase::NoServer},
                                           FailureCase{"NotFound", FailureCase::NotFound},
                                           FailureCase{"NotJson", FailureCase::NotJson},
                                           FailureCase{"NoEdition", FailureCase::NoEdition},
                                           FailureCase{"EmptyBody", FailureCase::EmptyBody}),
                         [](const auto& info) { return std::string(info.param.name); });

// A document that never ends is refused once it passes 1 MiB: the check fails as a failed
// fetch does, and the server has not been read much further than that.
TEST_F(EmulatorFixture, AnEndlessUpdateDocumentIsRefusedAtItsLimit) {
    // Atomic because the server's thread adds to it while the check runs.
    std::atomic<std::uint64_t> sent{0};
    TestSupport::LocalHttpServer server;
    server.Routes().Get("/gx.html", [&sent](const httplib::Request&, httplib::Response& response) {
        // The provider is called again for each piece and never closes the JSON string, so the
        // document never ends.
        response.set_chunked_content_provider("text/html", [&sent](std::size_t, httplib::DataSink& sink) {
            // 28 bytes of head plus the filler make 65534 bytes, just under 64 KiB per write;
            // static builds the piece once.
            static const std::string piece = "{\"edition\":\"9.9\",\"content\":\"" + std::string(64 * 1024 - 30, 'a');
            sent += piece.size();
            return sink.write(piece.data(), piece.size());
        });
    });
    server.Start();
    Update::UpdateContext context = Context();
    context.documentUrl = server.Url("/gx.html");
    int opened = 0;
    EXPECT_EQ(Update::CheckForUpdate("1.0", [&] { ++opened; }, context), CheckOutcome::Failed);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{kCheckFailed});
    // At least 1 MiB went out, so the reader reached its limit; under 32 MiB, so it stopped near
    // that limit.
    EXPECT_GE(sent.load(), 1u << 20);
    EXPECT_LT(sent.load(), 32u << 20);
}

// Exactly 1 MiB is still a document; one byte more is not.
TEST_F(EmulatorFixture, TheUpdateDocumentMayHoldOneMebibyte) {
    // One size exactly at the limit and one byte over it.
    for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
        messages.Clear();
        const std::string head = "{\"edition\":\"1.0\",\"content\":\"";
        // Head, filler and the closing two bytes add up to exactly size. The edition equals the
        // running one, so a document that is read gives NoUpdate, and one refused for its size
        // gives Failed.
        emulator.SetUpdateDocument(head + std::string(size - head.size() - 2, 'a') + "\"}");
        EXPECT_EQ(Update::CheckForUpdate("1.0", [] {}, Context()),
                  size == (1u << 20) ? CheckOutcome::NoUpdate : CheckOutcome::Failed)
            << size;
    }
}

TEST_F(EmulatorFixture, BusySignalFramesTheFetchAndEndsBeforeTheMessage) {
    SetDocument("1.0", "", "");
    std::vector<std::string> events;
    Update::UpdateContext context = Context();
    context.busy = [&](bool busy) { events.push_back(busy ? "busy" : "idle"); };
    // SetMessageHandler returns the handler it replaces. Restoring it below keeps the fixture's
    // recorder for later tests.
    Platform::MessageHandler previous =
        Platform::SetMessageHandler([&](const Text&) { events.push_back("message"); });
    Update::CheckForUpdate("1.0", {}, context);
    Platform::SetMessageHandler(previous);
    // Busy is raised for the fetch and cleared before the no-update message is shown.
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "idle", "message"}));
}

// ---------------------------------------------------------------------------------------
struct NotesCase {
    const char* name;
    // Placed raw between the quotes of "content", so JSON escapes in it are decoded by the parse.
    std::string contentJson;  // as written into the document (UTF-8 JSON string body)
    std::string shown;        // UTF-8, lines joined by CR LF
};

class ReleaseNotesTest : public EmulatorFixture, public ::testing::WithParamInterface<NotesCase> {};

// The expected text is converted with Gbk, so the notes come back in GBK with lines joined by CR
// LF.
TEST_P(ReleaseNotesTest, ContentIsSplitAtEveryAtSignOnePieceALine) {
    SetDocument("1.1", GetParam().contentJson, ReleaseUrl("x.zip"));
    EXPECT_EQ(Update::ReleaseNotesText(Context()), Gbk(GetParam().shown));
}

// A trailing separator adds no line, but an empty middle piece stays. The text is split before it
// is converted to GBK, so a GBK trail byte equal to '@' cannot cut a character. Empty content
// shows a fallback line.
INSTANTIATE_TEST_SUITE_P(
    Contents, ReleaseNotesTest,
    ::testing::Values(NotesCase{"ThreeLines", "a@b@c", "a\r\nb\r\nc"}, NotesCase{"OneLine", "abc", "abc"},
                      NotesCase{"EmptyLineKept", "a@@b", "a\r\n\r\nb"},
                      NotesCase{"TrailingSeparatorAddsNoLine", "a@b@", "a\r\nb"},
                      NotesCase{"Chinese", "修复下载@新增图集", "修复下载\r\n新增图集"},
                      // Read as code page 936 before decoding, "中" followed by "1" loses bytes.
                      NotesCase{"LeadByteBeforeDigit", "版本中1@第2行", "版本中1\r\n第2行"},
                      // Escaped in the JSON text, decoded by the parse.
                      NotesCase{"EscapedCharacters", "\\u4fee\\u590d@a\\/b", "修复\r\na/b"},
                      // "丂" is 81 40 in code page 936: its trail byte is no separator.
                      NotesCase{"TrailByteIsNoSeparator", "丂@x", "丂\r\nx"},
                      // Characters that code page 936 lacks survive as GB18030.
                      NotesCase{"OutsideCodePage", "𠀀@😀", "𠀀\r\n😀"},
                      NotesCase{"EmptyContent", "", "暂无更新说明"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no document set the fetch fails and a failure line is shown. A document without "content"
// gets the same fallback as empty content.
TEST_F(EmulatorFixture, ReleaseNotesSayWhenTheDocumentCannotBeFetched) {
    EXPECT_EQ(Update::ReleaseNotesText(Context()), Gbk("获取更新说明失败，请稍后重试"));
    emulator.SetUpdateDocument("{\"edition\":\"1.1\"}");
    EXPECT_EQ(Update::ReleaseNotesText(Context()), Gbk("暂无更新说明"));
}

// Empty text gives no pieces. Only a final empty piece after the last '@' is dropped, so "@" gives
// one empty piece and "a@@" gives "a" and "".
TEST(SplitReleaseNotesTest, CuttingRule) {
    EXPECT_TRUE(Update::SplitReleaseNotes("").empty());
    EXPECT_EQ(Update::SplitReleaseNotes("@"), std::vector<Text>{""});
    EXPECT_EQ(Update::SplitReleaseNotes("a@@"), (std::vector<Text>{"a", ""}));
}

// ---------------------------------------------------------------------------------------
class UpdateDownloadTest : public EmulatorFixture {
protected:
    // Path of the archive under the fixed name in the test directory.
    Text Archive() const { return Update::ArchivePath(dir.AsText()); }
    // UTF-8; the path returned by ArchivePath holds it converted with Gbk.
    std::string ArchiveName() const { return "Tavrin图集管理系统.zip"; }

    DownloadTest::ReportRecorder recorder;
};

TEST_F(UpdateDownloadTest, ArchiveIsWrittenUnderTheFixedNameWhateverTheAddressSays) {
    // The address names a different file, so the written name can only come from the fixed name.
    SetSignedDocument("1.1", "a", ReleaseUrl("tavrin-1.1-setup.zip"));
    std::vector<Update::ArchiveEnd> ends;
    // Started only means the task was queued; the work is awaited on the task list below.
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context(),
                                     [&ends](const Update::ArchiveEnd& end) { ends.push_back(end); }),
              DownloadStart::Started);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));

    EXPECT_EQ(Archive(), dir.AsText() + "/" + Gbk(ArchiveName()));
    const std::string bytes = dir.Read(ArchiveName());
    EXPECT_EQ(bytes.size(), 64u * 1024u);
    // The first four bytes of a zip's first local file header.
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    EXPECT_EQ(bytes, emulator.ReleaseArchive());
    EXPECT_FALSE(dir.Exists("tavrin-1.1-setup.zip"));
    // None of the three temporary names may remain once the archive has taken its final name.
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".part"));
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".unchecked"));
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".unchecked.part"));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].outcome, Download::DownloadOutcome::Completed);
    EXPECT_EQ(ends[0].verdict, Update::ArchiveVerdict::Offered);
    // The progress routine's last report is Finished for a successful download.
    EXPECT_EQ(recorder.States().back(), ProgressState::Finished);
    ASSERT_FALSE(recorder.Entries().empty());
    // Every progress report carries task id 2, the update window's task.
    for (const auto& entry : recorder.Entries()) EXPECT_EQ(entry.report.taskId, 2);  // the update window's task
    // Success is passed on through the end callback, and no message is shown.
    EXPECT_TRUE(Messages().empty());
}

TEST_F(UpdateDownloadTest, SecondClickWhileTheDownloadRunsIsRefused) {
    // The emulator's archive in about 1.5 s: half at once, the rest later.
    const std::string archive = emulator.ReleaseArchive();
    // The server sends half the archive, then the rest after 1500 ms, so the download is still
    // running when the second click arrives.
    TestSupport::RawHttpServer slow([archive](const std::string&) {
        const std::size_t half = archive.size() / 2;
        return std::vector<TestSupport::RawChunk>{
            {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive.size()) +
                 "\r\nConnection: close\r\n\r\n" + archive.substr(0, half),
             0},
            {archive.substr(half), 1500}};
    });
    SetSignedDocument("1.1", "a", slow.Url("/release/new.zip"));
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::Started);
    // The second click is refused while the first download runs.
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::AlreadyRunning);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    // Only one request reached the server, so the refused click sent nothing.
    EXPECT_EQ(slow.Requests().size(), 1u);
    EXPECT_EQ(dir.Read(ArchiveName()), archive);
    EXPECT_TRUE(Messages().empty());

    // Once it has ended, the button works again.
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::Started);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_EQ(slow.Requests().size(), 2u);
}

struct BrokenArchiveCase {
    const char* name;
    std::vector<TestSupport::RawChunk> answer;
    // False when the download fails before any progress is reported, as for a 404.
    bool reportsFailure;  // the download opened its file before it broke
};

class BrokenArchiveTest : public UpdateDownloadTest, public ::testing::WithParamInterface<BrokenArchiveCase> {};

TEST_P(BrokenArchiveTest, LeavesNothingThatLooksCompleteAndKeepsAnEarlierArchive) {
    TestSupport::RawHttpServer server([answer = GetParam().answer](const std::string&) { return answer; });
    SetDocument("1.1", "a", server.Url("/release/new.zip"));
    // Put an earlier archive in place, so the test can show a failed download does not touch it.
    dir.Write(ArchiveName(), "earlier archive");

    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::Started);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));

    EXPECT_EQ(dir.Read(ArchiveName()), "earlier archive");
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".part"));
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".unchecked"));
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".unchecked.part"));
    // A download that broke after opening its file ends its reports on Failed and never reports
    // Finished; one refused at its status reports nothing.
    if (GetParam().reportsFailure) {
        // The closing report keeps saying the download failed.
        const auto states = recorder.States();
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), ProgressState::Failed);
        EXPECT_EQ(std::count(states.begin(), states.end(), ProgressState::Finished), 0);
    } else {
        EXPECT_TRUE(recorder.States().empty());
    }
}

// "CutOff" announces 5000 bytes, sends 1000 and closes; "NotFound" answers 404 with a short body.
INSTANTIATE_TEST_SUITE_P(
    Answers, BrokenArchiveTest,
    ::testing::Values(
        BrokenArchiveCase{"CutOff",
                          {{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" +
                                std::string(1000, 'z'),
                            0}},
                          true},
        BrokenArchiveCase{"NotFound",
                          {{TestSupport::RawHttpServer::Response("HTTP/1.1 404 Not Found", {}, "no such release"), 0}},
                          false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// An archive that is not whole, or not the author's, never takes the archive's name: it
// is deleted, an earlier archive stays, and the end says which message the user gets.
struct CheckedArchiveCase {
    const char* name;
    // The bytes the server sends, made from the emulator's signed archive.
    std::function<std::string(const std::string& archive)> served;
    // The document's "digest" and "signature"; "{digest}"/"{signature}" are the archive's own.
    std::string digest;
    // Either string may be "{digest}" or "{signature}" to stand for the value made for the served
    // archive.
    std::string signature;
    // When false the test clears the context's public key, as a build without a key.
    bool keyRequired;
    Update::ArchiveVerdict verdict;
    // The text ArchiveVerdictMessage must give for the verdict.
    std::string message;  // UTF-8; empty: none
};

// The message for an archive that is not a whole zip.
const std::string kIncomplete = "更新文件不完整，请稍后重试";
// The message for a whole archive that fails the digest or signature check.
const std::string kRejected = "更新文件校验失败，已删除";

std::string Unchanged(const std::string& archive) { return archive; }
// Reads the end-of-central-directory record from the last 22 bytes, which needs a zip without a
// trailing comment. Offset 16 holds the little-endian 32-bit start of the central directory.
std::uint32_t DirectoryOffset(const std::string& zip) {
    const auto* b = reinterpret_cast<const unsigned char*>(zip.data() + zip.size() - 22 + 16);
    // b[3] is widened before the shift by 24 so a byte of 0x80 or more cannot overflow a signed
    // int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

class CheckedArchiveTest : public UpdateDownloadTest, public ::testing::WithParamInterface<CheckedArchiveCase> {};

TEST_P(CheckedArchiveTest, OnlyAWholeAuthenticArchiveTakesItsName) {
    const CheckedArchiveCase& c = GetParam();
    TestSupport::LocalHttpServer server;
    // The served bytes are made from the emulator's signed release archive by the case's function.
    const std::string served = c.served(emulator.ReleaseArchive());
    server.Routes().Get("/release/new.zip", [served](const httplib::Request&, httplib::Response& response) {
        response.set_content(served, "application/zip");
    });
    server.Start();
    SetDocument("1.1", "a", server.Url("/release/new.zip"), c.digest, c.signature);
    dir.Write(ArchiveName(), "earlier archive");
    Update::UpdateContext context = Context();
    // An empty key makes the download check without a signature, the legacy path.
    if (!c.keyRequired) context.publicKey.clear();

    std::vector<Update::ArchiveEnd> ends;
    ASSERT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), context,
                                     [&ends](const Update::ArchiveEnd& end) { ends.push_back(end); }),
              DownloadStart::Started);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));

    ASSERT_EQ(ends.size(), 1u);
    // Completed describes the transfer alone; whether the archive is kept is the verdict.
    EXPECT_EQ(ends[0].outcome, Download::DownloadOutcome::Completed);
    EXPECT_EQ(ends[0].verdict, c.verdict);
    // An Offered verdict has no message, matching an empty expected text.
    const auto message = Update::ArchiveVerdictMessage(c.verdict);
    EXPECT_EQ(message ? *message : Text(), Gbk(c.message));
    // Only an Offered archive replaces the earlier one; every other verdict leaves the earlier
    // file in place.
    EXPECT_EQ(dir.Read(ArchiveName()), c.verdict == Update::ArchiveVerdict::Offered ? served : "earlier archive");
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".unchecked"));
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".unchecked.part"));
    EXPECT_TRUE(Messages().empty());  // the window tells the user, not the download thread
}

// A damaged copy is judged Incomplete before any signature check, even with a valid digest and
// signature for the real archive. A whole archive that is not vouched for is Rejected. The 64 *
// 1024 archives rebuilt here are the emulator's release archive, so only the key, the signed form
// or the edition differs.
INSTANTIATE_TEST_SUITE_P(
    Archives, CheckedArchiveTest,
    ::testing::Values(
        CheckedArchiveCase{"Signed", Unchanged, "{digest}", "{signature}", true, Update::ArchiveVerdict::Offered, ""},
        // A server that signs nothing and a build that asks for no signature.
        CheckedArchiveCase{"Legacy", Unchanged, "", "", false, Update::ArchiveVerdict::Offered, ""},
        // The server's copy is damaged; the document still vouches for the real one.
        CheckedArchiveCase{"Truncated", [](const std::string& a) { return a.substr(0, a.size() - 1000); }, "{digest}",
                           "{signature}", true, Update::ArchiveVerdict::Incomplete, kIncomplete},
        CheckedArchiveCase{"FlippedByteInAnEntry",
                           [](const std::string& a) {
                               std::string b = a;
                               // Flips the lowest bit of the middle byte, inside an entry's data.
                               b[b.size() / 2] ^= 0x01;
                               return b;
                           },
                           "{digest}", "{signature}", true, Update::ArchiveVerdict::Incomplete, kIncomplete},
        CheckedArchiveCase{"BrokenCentralDirectory",
                           [](const std::string& a) {
                               std::string b = a;
                               // Overwrites the second byte of the central directory's first
                               // header signature.
                               b[DirectoryOffset(b) + 1] = 'X';
                               return b;
                           },
                           "{digest}", "{signature}", true, Update::ArchiveVerdict::Incomplete, kIncomplete},
        CheckedArchiveCase{"LegacyTruncated", [](const std::string& a) { return a.substr(0, a.size() / 2); }, "", "",
                           false, Update::ArchiveVerdict::Incomplete, kIncomplete},
        // Whole, but not vouched for.
        CheckedArchiveCase{"SignatureMissing", Unchanged, "{digest}", "", true, Update::ArchiveVerdict::Rejected,
                           kRejected},
        CheckedArchiveCase{"SignatureWrong", Unchanged, "", std::string(128, '7'), true,
                           Update::ArchiveVerdict::Rejected, kRejected},
        CheckedArchiveCase{"SignatureByAnotherKey",
                           Unchanged, "",
                           Emulator::SignReleaseHex("1.1", Emulator::MakeReleaseArchive(64 * 1024),
                                                    "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0"),
                           true, Update::ArchiveVerdict::Rejected, kRejected},
        // Signed the old way: the digest's 32 bytes alone, without the edition.
        CheckedArchiveCase{"SignatureOfTheDigestOnly", Unchanged, "{digest}",
                           Emulator::SignHex(*Update::FromHex(Emulator::Sha256Hex(Emulator::MakeReleaseArchive(64 * 1024)))),
                           true, Update::ArchiveVerdict::Rejected, kRejected},
        // The emulator's archive as it was signed for another edition.
        CheckedArchiveCase{"SignedForAnotherEdition", Unchanged, "",
                           Emulator::SignReleaseHex("1.0.9", Emulator::MakeReleaseArchive(64 * 1024)), true,
                           Update::ArchiveVerdict::Rejected, kRejected},
        CheckedArchiveCase{"Sha256Mismatch", Unchanged, std::string(64, '0'), "{signature}", true,
                           Update::ArchiveVerdict::Rejected, kRejected},
        // A foreign archive, whole, with the document's fields left as they were.
        CheckedArchiveCase{"AnotherArchive", [](const std::string&) { return Emulator::MakeReleaseArchive(5000); },
                           "", "{signature}", true, Update::ArchiveVerdict::Rejected, kRejected},
        CheckedArchiveCase{"LegacySha256Mismatch", Unchanged, std::string(64, '0'), "", false,
                           Update::ArchiveVerdict::Rejected, kRejected}),
    [](const auto& info) { return std::string(info.param.name); });

// The task leaves the task list before its archive has been checked and renamed; a click
// in between must not start a second download into the file being checked.
TEST_F(UpdateDownloadTest, ClickWhileTheArchiveIsSettledIsRefused) {
    SetSignedDocument("1.1", "a", ReleaseUrl("new.zip"));
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    ASSERT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context(),
                                     [&](const Update::ArchiveEnd&) {
                                         std::unique_lock lock(mutex);
                                         entered = true;
                                         changed.notify_all();
                                         // Bounded by kTaskLimit, so a failing test cannot leave
                                         // this thread waiting forever.
                                         changed.wait_for(lock, kTaskLimit, [&] { return released; });
                                     }),
              DownloadStart::Started);
    {
        std::unique_lock lock(mutex);
        // Waits until the download has reached its end callback.
        ASSERT_TRUE(changed.wait_for(lock, kTaskLimit, [&] { return entered; }));
    }
    // The task has already left the list, yet the next click must still be refused.
    EXPECT_FALSE(tasks.Contains(Download::kUpdateTaskId));
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::AlreadyRunning);
    {
        // Releases the end callback so the download can settle and the task list empty.
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    // Only one request reached the release path, so the refused click started no second transfer.
    EXPECT_EQ(RequestsFor("/release/"), 1);
    EXPECT_EQ(dir.Read(ArchiveName()), emulator.ReleaseArchive());
}

// A body of zero bytes is not a zip, so the verdict is Incomplete and no archive is created.
TEST_F(UpdateDownloadTest, AnEmptyBodyIsNoArchive) {
    TestSupport::LocalHttpServer server;
    server.Routes().Get("/release/new.zip", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "application/zip");
    });
    server.Start();
    SetDocument("1.1", "a", server.Url("/release/new.zip"));
    std::vector<Update::ArchiveEnd> ends;
    ASSERT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context(),
                                     [&ends](const Update::ArchiveEnd& end) { ends.push_back(end); }),
              DownloadStart::Started);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].verdict, Update::ArchiveVerdict::Incomplete);
    EXPECT_FALSE(dir.Exists(ArchiveName()));
}

// The window opened for a newer edition, but the document the button fetches offers an
// older (or the same) release, properly signed for its own edition: nothing is downloaded.
TEST_F(UpdateDownloadTest, AnEditionThatIsNotNewerIsNeverDownloaded) {
    // Each edition here is not newer than the running "1.0": older, equal and empty.
    for (const std::string edition : {"0.9", "1.0", ""}) {
        SCOPED_TRACE(edition);
        // Requests and messages are cleared each round, so every check sees only that round.
        emulator.ClearRequests();
        messages.Clear();
        SetSignedDocument(edition, "a", ReleaseUrl("old.zip"));
        dir.Write(ArchiveName(), "earlier archive");
        // The edition is checked before any task is queued or any byte is fetched.
        EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::NotNewer);
        EXPECT_EQ(tasks.Count(), 0u);
        EXPECT_EQ(RequestsFor("/release/"), 0);
        EXPECT_EQ(Messages(), std::vector<std::string>{kNoUpdate});
        EXPECT_EQ(dir.Read(ArchiveName()), "earlier archive");
    }
}

// An archive announced past the zip check's limit (4 GiB) is refused at its header block:
// no byte of it is written and the download does not wait for one.
TEST_F(UpdateDownloadTest, AnArchiveAnnouncedPastTheLimitIsRefusedBeforeItsBody) {
    // 4294967296 is 2^32. The body's second piece waits 60 s, so a download that read it would
    // outlast the 20 s bound below.
    TestSupport::RawHttpServer server([](const std::string&) {
        return std::vector<TestSupport::RawChunk>{
            {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\nContent-Type: application/zip\r\n\r\nPK", 0},
            {std::string(1000, 'z'), 60000}};
    });
    SetSignedDocument("1.1", "a", server.Url("/release/huge.zip"));
    std::vector<Update::ArchiveEnd> ends;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context(),
                                     [&ends](const Update::ArchiveEnd& end) { ends.push_back(end); }),
              DownloadStart::Started);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    // Ending well under 20 s proves the download stopped at the header and never waited for the
    // body.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].outcome, Download::DownloadOutcome::Failed);
    EXPECT_THAT(ends[0].reason, ::testing::HasSubstr("announced length of 4294967296 bytes"));
    EXPECT_FALSE(dir.Exists(ArchiveName()));
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".unchecked"));
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".unchecked.part"));
}

TEST_F(UpdateDownloadTest, NoAddressIsToldAndStartsNothing) {
    // A document without "address": nothing is downloaded and the user is told.
    emulator.SetUpdateDocument("{\"edition\":\"1.1\",\"content\":\"a\"}");
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::NoAddress);
    EXPECT_EQ(tasks.Count(), 0u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"获取更新地址失败，请稍后重试"});
    EXPECT_FALSE(dir.Exists(ArchiveName()));
}

// A report whose only field set is its state.
Download::ProgressReport ReportOf(ProgressState state) {
    Download::ProgressReport report;
    report.state = state;
    return report;
}

// A wrapper with no failure passes reports unchanged. After a Failed, a later Finished is passed
// on as Failed. Each wrapper keeps its own state, so the second is not affected by the first.
TEST(KeepFailureShownTest, FinishedAfterAFailureIsPassedOnAsFailed) {
    DownloadTest::ReportRecorder recorder;
    const auto routine = Update::KeepFailureShown(recorder.Routine());
    for (ProgressState state : {ProgressState::Started, ProgressState::Running, ProgressState::Finished}) {
        routine(ReportOf(state));
    }
    const auto failing = Update::KeepFailureShown(recorder.Routine());
    for (ProgressState state : {ProgressState::Started, ProgressState::Failed, ProgressState::Finished}) {
        failing(ReportOf(state));
    }
    EXPECT_EQ(recorder.States(),
              (std::vector<ProgressState>{ProgressState::Started, ProgressState::Running, ProgressState::Finished,
                                          ProgressState::Started, ProgressState::Failed, ProgressState::Failed}));
}

}  // namespace
