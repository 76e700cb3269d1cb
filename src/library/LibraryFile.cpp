/*
 * Converts between the library tree's items and the profile-format file that stores them. Reading
 * runs ReadLibraryFile, then DecodeLibraryBytes to settle the encoding and get code page text,
 * then a profile parse, then ParseRecordValue on each numbered section. Writing runs
 * RecordsOfTree, then RecordValue per record, then a profile save, or deletes the file when there
 * are no records. AddRecords adds records in index order, so a parent index can only point at a
 * record added before it.
 */
#include "library/LibraryFile.h"

#include <cerrno>
#include <limits>
#include <string>

#include "catalogue/RecordText.h"
#include "library/LibraryTexts.h"
#include "library/Log.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"
#include "model/TreeModel.h"

namespace Library {
namespace {

// These are the blanks that RecordValue guards against by quoting a text that starts with one.
// Newline is not among them.
bool IsProfileBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool IsGb2312Lead(unsigned char c) { return (c >= 0xA1 && c <= 0xA9) || (c >= 0xB0 && c <= 0xF7); }
bool IsGb2312Trail(unsigned char c) { return c >= 0xA1 && c <= 0xFE; }

// Every byte from 0x80 up must be a lead byte followed by a trail byte. "B0 A1" passes, while "E4
// B8 AD" fails at once: 0xE4 is a valid lead, but 0xB8 is below 0xA1 as a trail.
bool IsPlausibleGb2312(const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) continue;
        if (!IsGb2312Lead(c) || i + 1 >= bytes.size() || !IsGb2312Trail(static_cast<unsigned char>(bytes[i + 1])))
            return false;
        // Skips the trail byte so the next byte is read as the start of a new character.
        ++i;
    }
    return true;
}

// Byte position of the last "@@" that starts on a character boundary. Every boundary is
// tried (not only those after a previous match), so "a@@@-1" splits as "a@" and "-1".
std::size_t LastSeparator(const Text& value) {
    std::size_t found = Text::npos;
    // Stepping by whole characters means the first '@' of a match always starts a character. An
    // '@' byte inside a double-byte character never begins a separator.
    for (std::size_t pos = 0; pos + 1 < value.size(); pos += Platform::CharLength(value, pos))
        if (value[pos] == '@' && value[pos + 1] == '@') found = pos;
    return found;
}

}  // namespace

Text RecordValue(const Text& text, std::int32_t parent) {
    // For example, (" a", 3) gives " a@@3" wrapped in quotes, while ("a", -1) gives a@@-1
    // unquoted.
    Text value = text + kFieldSeparator + std::to_string(parent);
    if (!text.empty() && IsProfileBlank(text.front())) value = '"' + value + '"';
    return value;
}

ParsedRecord ParseRecordValue(const Text& value) {
    const std::size_t sep = LastSeparator(value);
    // With no separator, the parent stays empty and the whole value becomes the text.
    if (sep == Text::npos) return ParsedRecord{value, std::nullopt};
    // The field starts two bytes past the separator. For example, "a@@b@@5" gives text "a@@b" and
    // field "5".
    return ParsedRecord{value.substr(0, sep), Catalogue::ParentOfField(value.substr(sep + 2))};
}

DecodedFile DecodeLibraryBytes(const Bytes& bytes) {
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    // After a byte-order mark, bytes that are not exact UTF-8 are kept without the mark and marked
    // Unknown. They do not fall through to the code page tests.
    if (bytes.compare(0, 3, kBom) == 0) {
        Bytes rest = bytes.substr(3);
        if (std::optional<Text> text = Platform::Utf8ToTextExactly(rest)) return {std::move(*text), FileEncoding::Utf8};
        return {std::move(rest), FileEncoding::Unknown};
    }
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) return {bytes, FileEncoding::Utf16};
    // Pure ASCII reads the same in every form, so it stays as code page text.
    if (Platform::IsAscii(bytes)) return {bytes, FileEncoding::CodePage};
    if (!Platform::IsValidUtf8(bytes))
        return {bytes, Platform::IsValidCodePageText(bytes) ? FileEncoding::CodePage : FileEncoding::Unknown};
    // This test runs before the UTF-8 conversion, so bytes that are valid in both forms are read
    // as 936.
    if (IsPlausibleGb2312(bytes)) return {bytes, FileEncoding::CodePage};
    if (std::optional<Text> text = Platform::Utf8ToTextExactly(bytes)) return {std::move(*text), FileEncoding::Utf8};
    // Valid UTF-8 that cannot be converted exactly stays as raw bytes and is marked Unknown.
    return {bytes, FileEncoding::Unknown};
}

std::vector<LibraryRecord> RecordsOfTree(const Model::TreeModel& tree) {
    std::vector<LibraryRecord> records;
    const std::int32_t count = tree.ItemCount();
    records.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        records.push_back(LibraryRecord{tree.ItemText(i), tree.ParentIndex(i), tree.IsBold(i)});
    return records;
}

void AddRecords(Model::TreeModel& tree, const std::vector<LibraryRecord>& records) {
    for (const LibraryRecord& record : records) {
        std::optional<std::int32_t> parent;
        // A negative parent becomes an empty optional, which adds the item at the top level.
        if (record.parent >= 0) parent = record.parent;
        tree.AddItem(parent, record.text, record.bold);
    }
}

LibraryFileContent ReadLibraryFile(const Text& path) {
    LibraryFileContent content;
    // A missing file leaves the status Missing with no records, which is not an error.
    if (!Platform::FileExists(path)) return content;
    Bytes bytes;
    // Cleared first so that a failure that sets no errno is reported as EIO instead of a stale
    // value.
    errno = 0;
    if (!Platform::ReadWholeFile(path, bytes)) {
        content.status = ReadStatus::Unreadable;
        content.reason = SystemReason(errno != 0 ? errno : EIO);
        return content;
    }
    content.status = ReadStatus::Read;
    DecodedFile decoded = DecodeLibraryBytes(bytes);
    content.encoding = decoded.encoding;
    // Only Unknown files keep their raw bytes, which the load compares with and writes to the
    // backup.
    if (decoded.encoding == FileEncoding::Unknown) content.original = std::move(bytes);
    Platform::ProfileFile file;
    file.Parse(decoded.text);
    // The name list is not capped here: our own files may be longer than the platform's
    // buffer held, and a capped count would silently drop the last items.
    const std::int32_t count = file.SectionNameCount(std::numeric_limits<std::size_t>::max());
    content.records.reserve(static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k)
        content.records.push_back(ParseRecordValue(file.String(std::to_string(k), kLibraryKey)));
    return content;
}

bool WriteLibraryFile(const Text& path, const std::vector<LibraryRecord>& records, Text* reason) {
    // The platform's file calls leave errno as the call that failed set it.
    errno = 0;
    bool written = false;
    if (records.empty()) {
        // A delete that fails still counts as written when no file is left afterwards.
        written = Platform::DeleteFile(path) || !Platform::FileExists(path);
    } else {
        Platform::ProfileFile file;
        for (std::size_t k = 0; k < records.size(); ++k)
            file.SetValue(std::to_string(k), kLibraryKey, RecordValue(records[k].text, records[k].parent));
        written = file.Save(path);
    }
    // The reason comes from the errno of the failing call, or EIO when none was set.
    if (!written && reason) *reason = SystemReason(errno != 0 ? errno : EIO);
    return written;
}

}  // namespace Library
