#include "indexer/PageTextReader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "indexer/PdfText.h"
#include "platform/FileSystem.h"

namespace Indexer {
namespace {

// Shorter files are not worth a second process.
constexpr int kSplitPages = 24;

bool ReadAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The child: reads pages [first, end) and writes each as its length and its UTF-8 bytes.
[[noreturn]] void ReadInChild(const QString& path, int first, int end, int out) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // For the tests: the PDF engine dying on a page of the second half.
    if (const char* fault = std::getenv("TAVRIN_INDEXER_FAULT"); fault && std::strcmp(fault, "crash-second-half") == 0)
        std::abort();
    const std::unique_ptr<PdfText> document = OpenPdfText(path);
    if (!document || document->PageCount() < end) ::_exit(1);
    for (int page = first; page < end; ++page) {
        const std::string text = document->PageText(page);
        const auto size = static_cast<std::uint32_t>(text.size());
        if (!Platform::WriteAll(out, reinterpret_cast<const char*>(&size), sizeof size) ||
            !Platform::WriteAll(out, text.data(), text.size()))
            ::_exit(1);
    }
    ::_exit(0);
}

}  // namespace

std::optional<std::vector<QString>> ReadPageTexts(int fd, const std::function<void(int page)>& beforePage) {
    // By its descriptor: the name on disk may be in any encoding, and the file may be
    // renamed meanwhile.
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    const std::unique_ptr<PdfText> document = OpenPdfText(path);
    if (!document) return std::nullopt;
    const int count = document->PageCount();
    std::vector<QString> pages(static_cast<std::size_t>(count));

    int split = count;
    pid_t child = -1;
    int channel[2] = {-1, -1};
    if (count >= kSplitPages && ::pipe2(channel, O_CLOEXEC) == 0) {
        split = count / 2;
        child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            // The child's own document: the parent's shares nothing with it but memory.
            ReadInChild(path, split, count, channel[1]);
        }
        ::close(channel[1]);
        if (child < 0) {
            ::close(channel[0]);
            split = count;
        }
    }
    for (int page = 0; page < split; ++page) {
        if (beforePage) beforePage(page);
        pages[static_cast<std::size_t>(page)] = QString::fromStdString(document->PageText(page));
    }
    if (child <= 0) return pages;

    bool whole = true;
    for (int page = split; page < count && whole; ++page) {
        if (beforePage) beforePage(page);
        std::uint32_t size = 0;
        QByteArray text;
        whole = ReadAll(channel[0], reinterpret_cast<char*>(&size), sizeof size);
        if (whole) {
            text.resize(static_cast<qsizetype>(size));
            whole = ReadAll(channel[0], text.data(), size);
        }
        pages[static_cast<std::size_t>(page)] = QString::fromUtf8(text);
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The child died on one of its pages: the file is as damaged as if this process had.
    if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return pages;
}

}  // namespace Indexer
