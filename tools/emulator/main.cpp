// tavrin-emulator: serves the program's server, the file-sharing service and the push
// service on loopback, for the demo run. Stops on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ServiceEmulator.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
}  // namespace

int main(int argc, char** argv) {
    Emulator::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--data") options.dataDir = value;
        else if (key == "--server-port") options.serverPort = std::atoi(value.c_str());
        else if (key == "--share-port") options.sharePort = std::atoi(value.c_str());
        else if (key == "--push-port") options.pushPort = std::atoi(value.c_str());
        else if (key == "--share-tls-port") options.shareTlsPort = std::atoi(value.c_str());
        else if (key == "--rate") options.rateBytesPerSecond = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "--dom-scheme") options.domScheme = value;
        else {
            std::fprintf(stderr, "usage: %s [--data DIR] [--server-port N] [--share-port N] [--push-port N] [--share-tls-port N|-1] "
                                 "[--rate BYTES_PER_S] [--dom-scheme https|http|https-tls]\n", argv[0]);
            return 2;
        }
    }
    Emulator::ServiceEmulator emulator(options);
    if (!emulator.Start()) {
        // Serving only some of the services would leave the program with an empty tree
        // and no word why: stop instead, and say which port is in the way.
        std::fprintf(stderr, "tavrin-emulator: %s; nothing is served. Stop the program that holds the port, "
                             "or choose other ports.\n", emulator.StartFailure().c_str());
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("tavrin-emulator: server %s, share root %s (TLS %s), push %s\n", emulator.ServerHost().c_str(),
                emulator.ShareRoot().c_str(), emulator.ShareTlsRoot().c_str(), emulator.PushEndpoint().c_str());
    std::fflush(stdout);
    while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    emulator.Stop();
    return 0;
}
