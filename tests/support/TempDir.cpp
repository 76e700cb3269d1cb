/*
 * Makes a uniquely named folder under the system temporary folder with mkdtemp and reaches files
 * by joining relative names to its path; the destructor removes the whole tree.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/CodePage.h"

namespace TestSupport {

TempDir::TempDir() {
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs this writable buffer, which
    // then becomes the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
    // Throwing here means no object ever exists without a real folder.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner rights are added back first so remove_all can still descend into a folder a test made
    // unreadable. Both calls take an error code, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

Text TempDir::AsText() const { return Platform::Utf8ToTextLossless(path_); }

std::string TempDir::Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    // Missing folders are made first, so "a/b/c.txt" creates a and a/b.
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full.string();
}

std::string TempDir::Read(const std::string& relative) const {
    std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
    // A missing file leaves the stream failed, which gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(const std::string& relative) const {
    return std::filesystem::exists(std::filesystem::path(path_) / relative);
}

Text Gbk(const std::string& utf8) { return Platform::Utf8ToTextLossless(utf8); }

}  // namespace TestSupport
