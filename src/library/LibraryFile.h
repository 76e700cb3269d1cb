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

// How the bytes of a library file were read.
enum class FileEncoding {
    CodePage,  // code page 936 (GB18030 where a character lies outside it), as the program writes
    Utf8,      // UTF-8, as a text editor may have saved it; converted to the code page
    Utf16,     // UTF-16LE with its byte-order mark: the profile reader converts it
    Unknown,   // neither: the bytes are taken as they are
};
struct DecodedFile {
    Bytes text;  // in the code page (Unknown: the bytes as they were, without a byte-order mark)
    FileEncoding encoding = FileEncoding::CodePage;
};
// Tells the encoding of a library file's bytes and converts them to the code page:
// - a UTF-8 byte-order mark means UTF-8, a UTF-16LE one UTF-16;
// - bytes that are not valid UTF-8 are code page text (Unknown when they are not valid
//   GB18030 either);
// - bytes that are valid UTF-8 are also often valid 936 (two-byte UTF-8 sequences are
//   936 pairs, and so are many runs of three-byte ones). They are read as 936 when every
//   byte from 0x80 on pairs up as a GB2312 character (lead 0xA1-0xA9 or 0xB0-0xF7, trail
//   0xA1-0xFE) and no lead byte takes an ASCII byte as its trail; anything else is UTF-8.
//   Chinese written in UTF-8 fails that test almost at once (its continuation bytes
//   0x80-0xBF fall below 0xA1 as trails, or below 0xB0 as leads, and an odd number of
//   three-byte characters before "@@" leaves a lead byte facing "@"), while text the
//   program wrote in 936 always passes it. A file in both forms goes to 936 so the
//   program's own files never change meaning; the price is that a UTF-8 file holding
//   only such pairs (Latin letters like "é", C3 A9) reads as 936.
DecodedFile DecodeLibraryBytes(const Bytes& bytes);

enum class ReadStatus { Read, Missing, Unreadable };
struct LibraryFileContent {
    ReadStatus status = ReadStatus::Missing;
    FileEncoding encoding = FileEncoding::CodePage;
    std::vector<ParsedRecord> records;
    Bytes original;  // the file's bytes as read, kept only when its encoding is Unknown
    Text reason;     // Unreadable: the system's reason
};
// Reads sections "0" to N - 1, N being the number of sections in the file, after
// DecodeLibraryBytes.
LibraryFileContent ReadLibraryFile(const Text& path);

// Replaces the file atomically with the records; with no records the file is deleted
// (a missing file is no error). False when the file could not be written or deleted, with
// the system's reason in `reason` when one is given.
bool WriteLibraryFile(const Text& path, const std::vector<LibraryRecord>& records, Text* reason = nullptr);

}  // namespace Library
