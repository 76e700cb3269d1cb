#include <gtest/gtest.h>

#include <chrono>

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

constexpr auto kTaskLimit = 30s;
const std::string kNoUpdate = "暂无更新，请持续关注";
const std::string kCheckFailed = "检查更新失败，请检查网络连接后重试";

// ---------------------------------------------------------------------------------------
struct EditionCase {
    std::string edition;
    bool opens;
};

class EditionTest : public EmulatorFixture, public ::testing::WithParamInterface<EditionCase> {};

TEST_P(EditionTest, OnlyANewerEditionByBytesOpensTheWindow) {
    SetDocument(GetParam().edition, "a@b", ReleaseUrl("x.zip"));
    int opened = 0;
    const CheckOutcome outcome = Update::CheckForUpdate("1.0", [&] { ++opened; }, Context());
    EXPECT_EQ(opened, GetParam().opens ? 1 : 0);
    EXPECT_EQ(outcome, GetParam().opens ? CheckOutcome::NewerEdition : CheckOutcome::NoUpdate);
    if (GetParam().opens) {
        EXPECT_TRUE(Messages().empty());
    } else {
        EXPECT_EQ(Messages(), std::vector<std::string>{kNoUpdate});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EditionTest,
                         ::testing::Values(EditionCase{"1.1", true}, EditionCase{"1.0.1", true},
                                           EditionCase{"2", true}, EditionCase{"1.0 ", true},
                                           EditionCase{"10.0", true}, EditionCase{"1.10", true},
                                           EditionCase{"1.0", false}, EditionCase{"0.9", false},
                                           EditionCase{"", false}, EditionCase{"1", false},
                                           EditionCase{"1.0-beta", true}));

TEST(EditionComparisonTest, BytesCompareAsUnsignedValues) {
    // A Chinese suffix has bytes above 0x7F; read as signed they would sort below ASCII.
    EXPECT_TRUE(Update::IsNewerEdition(Gbk("1.0正式版"), "1.0z"));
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

TEST_P(FailedCheckTest, SaysTheCheckFailedInsteadOfNoUpdate) {
    Update::UpdateContext context = Context();
    switch (GetParam().answer) {
        case FailureCase::NoServer:
            context.documentUrl = Update::UpdateDocumentUrl("127.0.0.1:" + std::to_string(UpdateTest::UnusedLoopbackPort()));
            break;
        case FailureCase::NotFound: break;  // no document set: 404
        case FailureCase::NotJson: emulator.SetUpdateDocument("<html><body>502 Bad Gateway</body></html>"); break;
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

TEST_F(EmulatorFixture, BusySignalFramesTheFetchAndEndsBeforeTheMessage) {
    SetDocument("1.0", "", "");
    std::vector<std::string> events;
    Update::UpdateContext context = Context();
    context.busy = [&](bool busy) { events.push_back(busy ? "busy" : "idle"); };
    Platform::MessageHandler previous =
        Platform::SetMessageHandler([&](const Text&) { events.push_back("message"); });
    Update::CheckForUpdate("1.0", {}, context);
    Platform::SetMessageHandler(previous);
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "idle", "message"}));
}

// ---------------------------------------------------------------------------------------
struct NotesCase {
    const char* name;
    std::string contentJson;  // as written into the document (UTF-8 JSON string body)
    std::string shown;        // UTF-8, lines joined by CR LF
};

class ReleaseNotesTest : public EmulatorFixture, public ::testing::WithParamInterface<NotesCase> {};

TEST_P(ReleaseNotesTest, ContentIsSplitAtEveryAtSignOnePieceALine) {
    SetDocument("1.1", GetParam().contentJson, ReleaseUrl("x.zip"));
    EXPECT_EQ(Update::ReleaseNotesText(Context()), Gbk(GetParam().shown));
}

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

TEST_F(EmulatorFixture, ReleaseNotesSayWhenTheDocumentCannotBeFetched) {
    EXPECT_EQ(Update::ReleaseNotesText(Context()), Gbk("获取更新说明失败，请稍后重试"));
    emulator.SetUpdateDocument("{\"edition\":\"1.1\"}");
    EXPECT_EQ(Update::ReleaseNotesText(Context()), Gbk("暂无更新说明"));
}

TEST(SplitReleaseNotesTest, CuttingRule) {
    EXPECT_TRUE(Update::SplitReleaseNotes("").empty());
    EXPECT_EQ(Update::SplitReleaseNotes("@"), std::vector<Text>{""});
    EXPECT_EQ(Update::SplitReleaseNotes("a@@"), (std::vector<Text>{"a", ""}));
}

// ---------------------------------------------------------------------------------------
class UpdateDownloadTest : public EmulatorFixture {
protected:
    Text Archive() const { return Update::ArchivePath(dir.AsText()); }
    std::string ArchiveName() const { return "Tavrin图集管理系统.zip"; }

    DownloadTest::ReportRecorder recorder;
};

TEST_F(UpdateDownloadTest, ArchiveIsWrittenUnderTheFixedNameWhateverTheAddressSays) {
    SetDocument("1.1", "a", ReleaseUrl("tavrin-1.1-setup.zip"));
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::Started);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));

    EXPECT_EQ(Archive(), dir.AsText() + "/" + Gbk(ArchiveName()));
    const std::string bytes = dir.Read(ArchiveName());
    EXPECT_EQ(bytes.size(), 64u * 1024u);
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    EXPECT_FALSE(dir.Exists("tavrin-1.1-setup.zip"));
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".part"));
    EXPECT_EQ(recorder.States().back(), ProgressState::Finished);
    ASSERT_FALSE(recorder.Entries().empty());
    for (const auto& entry : recorder.Entries()) EXPECT_EQ(entry.report.taskId, 2);  // the update window's task
    EXPECT_TRUE(Messages().empty());
}

TEST_F(UpdateDownloadTest, SecondClickWhileTheDownloadRunsIsRefused) {
    // An archive that takes about 1.5 s: half at once, the rest later.
    TestSupport::RawHttpServer slow([](const std::string&) {
        const std::string half(1000, 'z');
        return std::vector<TestSupport::RawChunk>{
            {"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nConnection: close\r\n\r\n" + half, 0}, {half, 1500}};
    });
    SetDocument("1.1", "a", slow.Url("/release/new.zip"));
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::Started);
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::AlreadyRunning);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_EQ(slow.Requests().size(), 1u);
    EXPECT_EQ(dir.Read(ArchiveName()), std::string(2000, 'z'));
    EXPECT_TRUE(Messages().empty());

    // Once it has ended, the button works again.
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::Started);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));
    EXPECT_EQ(slow.Requests().size(), 2u);
}

struct BrokenArchiveCase {
    const char* name;
    std::vector<TestSupport::RawChunk> answer;
    bool reportsFailure;  // the download opened its file before it broke
};

class BrokenArchiveTest : public UpdateDownloadTest, public ::testing::WithParamInterface<BrokenArchiveCase> {};

TEST_P(BrokenArchiveTest, LeavesNothingThatLooksCompleteAndKeepsAnEarlierArchive) {
    TestSupport::RawHttpServer server([answer = GetParam().answer](const std::string&) { return answer; });
    SetDocument("1.1", "a", server.Url("/release/new.zip"));
    dir.Write(ArchiveName(), "earlier archive");

    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::Started);
    ASSERT_TRUE(tasks.WaitUntilEmpty(kTaskLimit));

    EXPECT_EQ(dir.Read(ArchiveName()), "earlier archive");
    EXPECT_FALSE(dir.Exists(ArchiveName() + ".part"));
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

TEST_F(UpdateDownloadTest, NoAddressIsToldAndStartsNothing) {
    emulator.SetUpdateDocument("{\"edition\":\"1.1\",\"content\":\"a\"}");
    EXPECT_EQ(Update::DownloadUpdate(tasks, recorder.Routine(), Context()), DownloadStart::NoAddress);
    EXPECT_EQ(tasks.Count(), 0u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"获取更新地址失败，请稍后重试"});
    EXPECT_FALSE(dir.Exists(ArchiveName()));
}

Download::ProgressReport ReportOf(ProgressState state) {
    Download::ProgressReport report;
    report.state = state;
    return report;
}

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
