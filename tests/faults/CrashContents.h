#pragma once
// The two versions of each file the crash-consistency test saves: large enough that a
// save takes many writes, different enough that a mix of them is easy to see.
#include <string>
#include <vector>

#include "library/LibraryFile.h"

namespace Faults {

inline std::vector<Library::LibraryRecord> LibraryRecords(int version) {
    std::vector<Library::LibraryRecord> records;
    const int count = version == 0 ? 600 : 900;
    for (int i = 0; i < count; ++i) {
        const std::string text = (version == 0 ? "\xCD\xBC\xBC\xAF" /* 图集 */ : "\xB7\xD6\xC0\xE0" /* 分类 */) +
                                 std::string(" v") + std::to_string(version) + " #" + std::to_string(i);
        records.push_back({text, i == 0 ? -1 : (i - 1) / 3});
    }
    return records;
}

inline std::string CatalogueBytes(int version) {
    std::string bytes;
    const int count = version == 0 ? 2000 : 3000;
    for (int i = 0; i < count; ++i) {
        bytes += "[" + std::to_string(i) + "]\r\ntest=atlas v" + std::to_string(version) + " #" + std::to_string(i) +
                 "@@" + (i == 0 ? std::string("-1") : std::string("0")) + "%%http://127.0.0.1/s" +
                 std::to_string(i) + "\r\n";
    }
    return bytes;
}

}  // namespace Faults
