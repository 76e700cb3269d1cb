#pragma once
#include <gtest/gtest.h>

#include <string>

#include "ServiceEmulator.h"
#include "download/DownloadTaskList.h"
#include "support/LocalServer.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "update/UpdateCheck.h"

namespace UpdateTest {

using TestSupport::UnusedLoopbackPort;

inline Emulator::Options EphemeralPorts() {
    Emulator::Options options;
    options.serverPort = 0;
    options.sharePort = 0;
    options.pushPort = 0;
    options.shareTlsPort = -1;
    options.releaseSize = 64 * 1024;
    return options;
}

// The emulator playing the program's server and the push service, a fresh run directory,
// and every message box answered and kept.
class EmulatorFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(emulator.Start()); }

    Update::UpdateContext Context() const {
        Update::UpdateContext context;
        context.documentUrl = Update::UpdateDocumentUrl(emulator.ServerHost());
        context.runDirectory = dir.AsText();
        return context;
    }
    std::string ReleaseUrl(const std::string& name) const {
        return "http://" + emulator.ServerHost() + "/release/" + name;
    }
    // A document with the three members; texts are put in as they stand (UTF-8 JSON).
    void SetDocument(const std::string& edition, const std::string& content, const std::string& address) {
        emulator.SetUpdateDocument("{\"edition\":\"" + edition + "\",\"content\":\"" + content +
                                   "\",\"address\":\"" + address + "\"}");
    }
    std::vector<std::string> Messages() const { return messages.Messages(); }
    int RequestsFor(const std::string& pathPrefix) const {
        int count = 0;
        for (const auto& request : emulator.RequestsTo("server")) count += request.target.starts_with(pathPrefix);
        return count;
    }

    Emulator::ServiceEmulator emulator{EphemeralPorts()};
    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    Download::DownloadTaskList tasks;
};

}  // namespace UpdateTest
