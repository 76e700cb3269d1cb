#include "indexer/PageTextReader.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "indexer/PdfText.h"
#include "platform/FileSystem.h"

namespace Indexer {
namespace {

// Shorter runs are not worth a second process.
constexpr int kSplitPages = 24;
// The runs the two processes take turns at. Short, so that pages come out in order soon
// after they are read; a run's text fits the pipe, so the child reads on while this
// process is at its own run.
constexpr int kRunPages = 8;
constexpr int kPipeBytes = 1 << 20;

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

// Whether `page` (counted from `first`) falls in a run of the child's: the odd ones.
bool ChildsPage(int first, int page) { return ((page - first) / kRunPages) % 2 == 1; }

std::string CutPageText(PdfText& document, int page, std::size_t limit) {
    std::string text = document.PageText(page);
    CutUtf8(text, limit);
    return text;
}

// The child: reads its runs of [first, end) and writes each page as its length and its
// UTF-8 bytes.
[[noreturn]] void ReadInChild(const QString& path, int first, int end, std::size_t limit, int out) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // For the tests: the PDF engine dying on a page of the child's.
    if (const char* fault = std::getenv("TAVRIN_INDEXER_FAULT"); fault && std::strcmp(fault, "crash-second-half") == 0)
        std::abort();
    const std::unique_ptr<PdfText> document = OpenPdfText(path);
    if (!document || document->PageCount() < end) ::_exit(1);
    for (int page = first; page < end; ++page) {
        if (!ChildsPage(first, page)) continue;
        const std::string text = CutPageText(*document, page, limit);
        const auto size = static_cast<std::uint32_t>(text.size());
        // A parent that stopped closes its end: the write fails and the child ends.
        if (!Platform::WriteAll(out, reinterpret_cast<const char*>(&size), sizeof size) ||
            !Platform::WriteAll(out, text.data(), text.size()))
            ::_exit(0);
    }
    ::_exit(0);
}

}  // namespace

void CutUtf8(std::string& text, std::size_t limit) {
    if (text.size() <= limit) return;
    std::size_t end = limit;
    // Back to the first byte of the character that crosses the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

PageTextReader::PageTextReader() = default;
PageTextReader::~PageTextReader() = default;

bool PageTextReader::Open(int fd) {
    // By its descriptor: the name on disk may be in any encoding, and the file may be
    // renamed meanwhile.
    path_ = QStringLiteral("/proc/self/fd/%1").arg(fd);
    document_ = OpenPdfText(path_);
    return document_ != nullptr;
}

int PageTextReader::PageCount() const { return document_ ? document_->PageCount() : 0; }

PageTextReader::End PageTextReader::Read(int first, int end, std::size_t pageTextBytes, const BeforePage& beforePage,
                                         const OnPage& onPage) {
    end = std::min(end, PageCount());
    pid_t child = -1;
    int channel[2] = {-1, -1};
    if (end - first >= kSplitPages && ::pipe2(channel, O_CLOEXEC) == 0) {
        ::fcntl(channel[1], F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe only slows the child
        child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            // The child's own document: the parent's shares nothing with it but memory.
            ReadInChild(path_, first, end, pageTextBytes, channel[1]);
        }
        ::close(channel[1]);
        if (child < 0) ::close(channel[0]);
    }
    End outcome = End::Finished;
    for (int page = first; page < end && outcome == End::Finished; ++page) {
        if (beforePage) beforePage(page);
        std::string text;
        if (child > 0 && ChildsPage(first, page)) {
            std::uint32_t size = 0;
            if (!ReadAll(channel[0], reinterpret_cast<char*>(&size), sizeof size) || size > pageTextBytes) {
                outcome = End::Damaged;
                break;
            }
            text.resize(size);
            if (!ReadAll(channel[0], text.data(), size)) {
                outcome = End::Damaged;
                break;
            }
        } else {
            text = CutPageText(*document_, page, pageTextBytes);
        }
        if (!onPage(page, std::move(text))) outcome = End::Stopped;
    }
    if (child <= 0) return outcome;
    ::close(channel[0]);
    // Not needed any more when stopped early; otherwise it has ended or is about to.
    if (outcome != End::Finished) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The child died on one of its pages: the file is as damaged as if this process had.
    if (outcome == End::Finished && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) return End::Damaged;
    return outcome;
}

}  // namespace Indexer
