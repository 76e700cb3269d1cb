#pragma once
#include <gtest/gtest.h>

#include <string>

#include "ReleaseArchive.h"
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

    // The archive must carry the emulator's signature, whatever key the build was given.
    Update::UpdateContext Context() const {
        Update::UpdateContext context;
        context.documentUrl = Update::UpdateDocumentUrl(emulator.ServerHost());
        context.runDirectory = dir.AsText();
        context.publicKey = Emulator::kUpdateTestPublicKey;
        context.runningEdition = "1.0";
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
    // The same with "digest" and "signature" (left out when empty).
    void SetDocument(const std::string& edition, const std::string& content, const std::string& address,
                     const std::string& digest, const std::string& signature) {
        std::string json = "{\"edition\":\"" + edition + "\",\"content\":\"" + content + "\",\"address\":\"" +
                           address + "\"";
        if (!digest.empty()) json += ",\"digest\":\"" + digest + "\"";
        if (!signature.empty()) json += ",\"signature\":\"" + signature + "\"";
        emulator.SetUpdateDocument(json + "}");
    }
    // A document for the emulator's release archive, with its digest and signature.
    void SetSignedDocument(const std::string& edition, const std::string& content, const std::string& address) {
        SetDocument(edition, content, address, "{digest}", "{signature}");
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
