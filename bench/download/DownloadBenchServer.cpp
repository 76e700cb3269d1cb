// Serves the files of one folder over HTTP on 127.0.0.1 with Content-Length, reading
// them in large blocks, so that the client side dominates the measurement.
// Usage: download_bench_server <folder> <port>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Each request names one file in the folder, and the body is streamed from it by a content
// provider rather than loaded whole, so even large files cost little memory on the server side.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <port>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    httplib::Server server;
    // The pattern accepts one path segment that starts with a word character and holds only word
    // characters, dots and hyphens, so a name with a slash never matches and only files directly
    // in the folder are served.
    server.Get(R"(/(\w[\w.-]*))", [&](const httplib::Request& request, httplib::Response& response) {
        // The stream is held by a shared_ptr because the provider lambda outlives this handler and
        // needs the file open across its calls.
        auto file = std::make_shared<std::ifstream>(folder + "/" + request.matches[1].str(), std::ios::binary);
        if (!*file) {
            response.status = 404;
            return;
        }
        // Seeking to the end gives the size that becomes Content-Length; the seek back to 0 leaves
        // the stream usable for the first read.
        file->seekg(0, std::ios::end);
        const auto size = static_cast<std::size_t>(file->tellg());
        file->seekg(0);
        response.set_content_provider(size, "application/octet-stream",
                                      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          // One 1 MB block per server thread, reused on every
                                          // call.
                                          static thread_local std::vector<char> block(1 << 20);
                                          file->seekg(static_cast<std::streamoff>(offset));
                                          const auto n = std::min(length, block.size());
                                          file->read(block.data(), static_cast<std::streamsize>(n));
                                          // Each call sends at most one block; returning false
                                          // once nothing more can be read ends the response.
                                          sink.write(block.data(), static_cast<std::size_t>(file->gcount()));
                                          return file->gcount() > 0;
                                      });
    });
    return server.listen("127.0.0.1", std::stoi(argv[2])) ? 0 : 1;
}
