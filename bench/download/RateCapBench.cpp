// Holds the shared speed cap of the atlas downloads: a local server sends as fast as it
// can, and 1 or 3 downloads share one cap (each gets cap / count, as the queue divides it)
// for ten seconds. Prints the rate over the whole window and its worst single second; the
// cap is held when the whole window lies within 10 % of it.
// Usage: download_rate_cap_bench [seconds]
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/HttpDownloader.h"

namespace {

constexpr std::size_t kBodySize = std::size_t{1} << 32;  // more than any run takes

struct Result {
    double rate = 0;  // bytes per second over the window
    double lowestSecond = 0;
    double highestSecond = 0;
};

Result Run(const std::string& url, const std::string& folder, std::int64_t cap, int count, int seconds) {
    auto limit = std::make_shared<std::atomic<std::int64_t>>(cap / count);
    std::vector<std::unique_ptr<Download::HttpDownloader>> downloaders;
    std::vector<std::unique_ptr<Download::CompletionEvent>> completions;
    Download::DownloadOptions options;
    options.receiveLimit = limit;
    for (int i = 0; i < count; ++i) {
        downloaders.push_back(std::make_unique<Download::HttpDownloader>());
        completions.push_back(std::make_unique<Download::CompletionEvent>());
        downloaders.back()->Start(url, folder + "/bench-" + std::to_string(i) + ".bin", std::nullopt, 1,
                                  *completions.back(), options);
    }
    const auto total = [&] {
        std::int64_t sum = 0;
        for (auto& downloader : downloaders) sum += downloader->Received();
        return sum;
    };
    // The window starts once every download has its first bytes: the connection is not
    // what is measured.
    for (int i = 0; i < 5000; ++i) {
        bool all = true;
        for (auto& downloader : downloaders) all = all && downloader->Received() > 0;
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Result result;
    result.lowestSecond = 1e18;
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t first = total();
    std::int64_t previous = first;
    for (int s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        const std::int64_t now = total();
        const double second = static_cast<double>(now - previous);
        result.lowestSecond = std::min(result.lowestSecond, second);
        result.highestSecond = std::max(result.highestSecond, second);
        previous = now;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.rate = static_cast<double>(previous - first) / elapsed;
    for (auto& downloader : downloaders) downloader->Stop();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::stoi(argv[1]) : 10;
    httplib::Server server;
    server.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(kBodySize, "application/octet-stream",
                                      [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                          static thread_local std::string block(256 * 1024, 'x');
                                          return sink.write(block.data(), std::min(length, block.size()));
                                      });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char folder[] = "/tmp/tavrin-rate-cap-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/endless";

    bool held = true;
    std::printf("%-10s %-10s %-14s %-10s %-22s\n", "cap", "downloads", "measured", "off by", "single seconds");
    for (const std::int64_t capKBps : {500, 5 * 1024}) {
        for (const int count : {1, 3}) {
            const std::int64_t cap = capKBps * 1024;
            const Result r = Run(url, folder, cap, count, seconds);
            const double off = (r.rate - static_cast<double>(cap)) / static_cast<double>(cap) * 100.0;
            held = held && std::fabs(off) <= 10.0;
            std::printf("%-10s %-10d %8.0f KB/s %+8.1f %%  %6.0f .. %6.0f KB/s\n",
                        (std::to_string(capKBps) + " KB/s").c_str(), count, r.rate / 1024, off,
                        r.lowestSecond / 1024, r.highestSecond / 1024);
            std::fflush(stdout);
        }
    }
    server.stop();
    serving.join();
    std::filesystem::remove_all(folder);
    std::printf("%s\n", held ? "cap held within 10 %" : "cap NOT held within 10 %");
    return held ? 0 : 1;
}
