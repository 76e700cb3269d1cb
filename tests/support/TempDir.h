#pragma once
#include <string>

#include "platform/Text.h"

namespace TestSupport {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes. Path() is UTF-8 (for the test's own file work); AsText() is the same
// path as program text.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    Text AsText() const;
    // Writes a file below the folder (UTF-8 relative name) and returns its full path.
    std::string Write(const std::string& relative, const std::string& bytes) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

private:
    std::string path_;
};

// Text in code page 936 from a UTF-8 literal, so tests can write Chinese readably.
Text Gbk(const std::string& utf8);

}  // namespace TestSupport
