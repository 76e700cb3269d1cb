#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Text.h"

namespace Model {
class TreeModel;
}

// The local library file Data.ini: one section per tree item, "0", "1", ... in index
// order, each with the key "test" whose value is the item's text, "@@" and the parent's
// index (-1 for a top-level item).
namespace Library {

struct LibraryRecord {
    Text text;
    std::int32_t parent = -1;  // -1: top level
    bool bold = false;         // kept in memory only; the file has no room for it
};

// "text@@parent". A text that begins with a blank is written in quotes, which the profile
// reading takes off again, so the blank survives the trip (the platform's reader drops
// blanks around a value).
Text RecordValue(const Text& text, std::int32_t parent);

// Splits a stored value at its LAST "@@", so a text that itself holds "@@" reads back as
// it was written; files written by the original program never hold "@@" in a text, so
// for them this is the same as cutting at the first one. The parent field "-1" exactly
// means top level, otherwise its leading integer is the parent index (a number naming
// no item puts the item at the top level when it is added). A value without "@@" is kept
// as a top-level item with the whole value as its text, so the records after it keep
// their indices.
struct ParsedRecord {
    Text text;
    std::optional<std::int32_t> parent;
};
ParsedRecord ParseRecordValue(const Text& value);

// The records of the tree in index order.
std::vector<LibraryRecord> RecordsOfTree(const Model::TreeModel& tree);
// Adds records in order, as the load does.
void AddRecords(Model::TreeModel& tree, const std::vector<LibraryRecord>& records);

enum class ReadStatus { Read, Missing, Unreadable };
struct LibraryFileContent {
    ReadStatus status = ReadStatus::Missing;
    std::vector<ParsedRecord> records;
};
// Reads sections "0" to N - 1, N being the number of sections in the file.
LibraryFileContent ReadLibraryFile(const Text& path);

// Replaces the file atomically with the records; with no records the file is deleted
// (a missing file is no error). False when the file could not be written or deleted.
bool WriteLibraryFile(const Text& path, const std::vector<LibraryRecord>& records);

}  // namespace Library
