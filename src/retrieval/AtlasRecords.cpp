/*
 * Stores the download records as a profile file and keeps them in memory with two indexes.
 * SerializeAtlasRecords writes one section per record, named by its position, with every value
 * escaped. ParseAtlasRecords reads them back, skipping sections that repeat a name or lack a link
 * or share name, and lets a later section of one link replace an earlier one. AtlasRecords reads
 * the file once when made and answers lookups through a link index that Reindex rebuilds and a
 * catalogue-name index built on demand. After each Put or Remove that changes something, Store
 * either tells the deferred-store hook or writes the whole file atomically.
 */
#include "retrieval/AtlasRecords.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <string>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/ProfileFile.h"

namespace Retrieval {
namespace {

Q_LOGGING_CATEGORY(lcRecords, "tavrin.records", QtInfoMsg)

constexpr char kLinkKey[] = "link";
constexpr char kShareNameKey[] = "shareName";
constexpr char kCatalogueNameKey[] = "catalogueName";
constexpr char kDownloadedAtKey[] = "downloadedAt";
constexpr char kCataloguePlaceKey[] = "cataloguePlace";

// The profile reader drops blanks around a value, a pair of quotes around it, and ends it
// at a NUL or a line break; such bytes are written as "%XX" so that a name reads back as it
// was. Every byte escaped lies below the range of second bytes, so no double-byte
// character is ever split.
bool MustEscape(unsigned char c, bool atEnd) {
    // Control bytes, DEL, "%" and both quote marks are escaped anywhere, and a blank only at
    // either end, so " a b " is written "%20a b%20". Escaping "%" keeps a literal "%41" in a name
    // from decoding to "A".
    return c < 0x20 || c == 0x7F || c == '%' || c == '"' || c == '\'' || (atEnd && c == ' ');
}

Text Escape(const Text& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Text out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // The first and the last byte both count as ends, so a one-byte value " " becomes "%20".
        if (MustEscape(c, i == 0 || i + 1 == value.size())) {
            out += '%';
            // High nibble first, then low: a tab (0x09) becomes "%09" and "%" itself "%25".
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A "%" without two hex digits after it is kept as it stands.
Text Unescape(const Text& value) {
    Text out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Both hex digits must lie inside the value, so a trailing "%" or "%4" is copied as it
        // stands. Lower-case digits decode too, though Escape writes only upper case.
        if (value[i] == '%' && i + 2 < value.size()) {
            const int high = HexDigit(value[i + 1]);
            const int low = HexDigit(value[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

// "2026-12-13T10:41:39Z"
Text FormatTime(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return buffer;
}

std::optional<std::chrono::sys_seconds> ParseTime(const Text& text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    // The text must be exactly 20 characters and %n must reach 20, so the final "Z" was matched
    // and nothing follows it. %n is not counted in sscanf's result, which is why the check is for
    // 6.
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
        used != 20)
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Rejects dates the calendar lacks, such as "2026-02-30", and clock fields out of range;
    // second 60 is refused as well.
    if (!date.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
    return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace

Bytes SerializeAtlasRecords(const std::vector<AtlasRecord>& records) {
    Platform::ProfileFile file;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const AtlasRecord& record = records[i];
        // Sections are named by position, "0", "1" and so on, so the file keeps the order of
        // records.
        const Text section = std::to_string(i);
        file.SetValue(section, kLinkKey, Escape(record.link));
        file.SetValue(section, kShareNameKey, Escape(record.shareName));
        file.SetValue(section, kCatalogueNameKey, Escape(record.catalogueName));
        // A missing time is written as an empty value, which ParseTime rejects, so it reads back
        // as absent.
        file.SetValue(section, kDownloadedAtKey, record.downloadedAt ? FormatTime(*record.downloadedAt) : Text());
        if (!record.cataloguePlace.empty()) file.SetValue(section, kCataloguePlaceKey, Escape(record.cataloguePlace));
    }
    return file.Serialize();
}

std::vector<AtlasRecord> ParseAtlasRecords(const Bytes& content) {
    Platform::ProfileFile file;
    file.Parse(content);
    std::vector<AtlasRecord> records;
    const std::vector<Text> sections = file.SectionNames(std::numeric_limits<std::size_t>::max());
    records.reserve(sections.size());
    TextIndex seen(sections.size(), [&sections](std::size_t position) { return std::string_view(sections[position]); });
    // Where each link's record stands, so that a file of many records reads in one pass.
    TextIndex byLink(sections.size(), [&records](std::size_t position) { return std::string_view(records[position].link); });
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const Text& section = sections[s];
        // Only the first section of a name can be read; a later one adds nothing.
        if (!seen.Add(section, s)) continue;
        AtlasRecord record;
        record.link = Unescape(file.String(section, kLinkKey));
        record.shareName = Unescape(file.String(section, kShareNameKey));
        // A section without a link or a share name can neither be looked up nor opened, so it is
        // dropped.
        if (record.link.empty() || record.shareName.empty()) continue;
        record.catalogueName = Unescape(file.String(section, kCatalogueNameKey));
        record.downloadedAt = ParseTime(file.String(section, kDownloadedAtKey));
        record.cataloguePlace = Unescape(file.String(section, kCataloguePlaceKey));
        // A link seen in an earlier section keeps that record's position but takes this section's
        // values. For example, sections [0] link A, [1] link B, [2] link A give A (with the values
        // of [2]) followed by B.
        if (const std::optional<std::size_t> earlier = byLink.Find(record.link)) {
            records[*earlier] = std::move(record);  // the later section was written later
        } else {
            byLink.Add(record.link, records.size());
            records.push_back(std::move(record));
        }
    }
    return records;
}

// byLink_ starts empty and is built by Reindex once records_ is read; a missing or unreadable file
// leaves no records.
AtlasRecords::AtlasRecords(Text path) : path_(std::move(path)), byLink_(0, {}) {
    Bytes content;
    if (Platform::ReadWholeFile(path_, content)) records_ = ParseAtlasRecords(content);
    Reindex();
}

// The link index's function captures this, so a copied index would look into the other object's
// records. It is rebuilt here instead, and the catalogue index starts absent.
AtlasRecords::AtlasRecords(const AtlasRecords& other)
    : path_(other.path_), records_(other.records_), byLink_(0, {}), storeLater_(other.storeLater_) {
    Reindex();
}

AtlasRecords& AtlasRecords::operator=(const AtlasRecords& other) {
    if (this == &other) return *this;
    path_ = other.path_;
    records_ = other.records_;
    storeLater_ = other.storeLater_;
    // Rebuilt for the same reason as in the copy constructor; this also drops the old catalogue
    // index.
    Reindex();
    return *this;
}

// Records change position after an erase, so the link index is rebuilt from scratch. The
// catalogue-name index is dropped because its keys view strings inside records_; WithCatalogueName
// makes it again when next asked.
void AtlasRecords::Reindex() {
    byLink_ = TextIndex(records_.size(),
                        [this](std::size_t position) { return std::string_view(records_[position].link); });
    for (std::size_t i = 0; i < records_.size(); ++i) byLink_.Add(records_[i].link, i);
    byCatalogueName_.reset();
}

Text AtlasRecords::PathIn(const Text& runDirectory) { return runDirectory + "/" + kAtlasRecordsFileName; }

std::optional<AtlasRecord> AtlasRecords::Find(const Text& link) const {
    const std::optional<std::size_t> found = byLink_.Find(link);
    if (!found) return std::nullopt;
    return records_[*found];
}

std::vector<AtlasRecord> AtlasRecords::WithCatalogueName(const Text& catalogueName) const {
    if (!byCatalogueName_) {
        byCatalogueName_.emplace();
        byCatalogueName_->reserve(records_.size());
        // The keys are views into the strings of records_, so every change that could move or
        // alter those strings resets this map first.
        for (std::size_t i = 0; i < records_.size(); ++i) byCatalogueName_->emplace(records_[i].catalogueName, i);
    }
    std::vector<std::size_t> positions;
    const auto [from, to] = byCatalogueName_->equal_range(catalogueName);
    for (auto it = from; it != to; ++it) positions.push_back(it->second);
    // In the order of the file, as the sort below keeps it among records of one time.
    std::sort(positions.begin(), positions.end());
    std::vector<AtlasRecord> found;
    for (const std::size_t position : positions) found.push_back(records_[position]);
    // Records without a time count as the oldest.
    std::stable_sort(found.begin(), found.end(),
                     [](const AtlasRecord& a, const AtlasRecord& b) { return a.downloadedAt > b.downloadedAt; });
    return found;
}

bool AtlasRecords::Put(AtlasRecord record) {
    if (record.link.empty() || record.shareName.empty()) return false;
    // Without a full reindex: a start that places many older records puts each of them.
    if (const std::optional<std::size_t> earlier = byLink_.Find(record.link)) {
        AtlasRecord& kept = records_[*earlier];
        // An identical record changes nothing, so no store is made and the call still reports
        // success.
        if (kept == record) return true;
        kept = std::move(record);
    } else {
        byLink_.Add(record.link, records_.size());
        records_.push_back(std::move(record));
    }
    // Replaced strings, or a reallocation by push_back, may leave the catalogue views dangling, so
    // that index is dropped.
    byCatalogueName_.reset();
    return Store();
}

bool AtlasRecords::Remove(const Text& link) {
    const std::optional<std::size_t> earlier = byLink_.Find(link);
    // Nothing to forget, so no store is made.
    if (!earlier) return true;
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(*earlier));
    // Erasing shifts every later record down by one position, so the link index must be rebuilt.
    Reindex();
    return Store();
}

bool AtlasRecords::Store() const {
    // With a hook set the change is only reported; whether the later write succeeds is not known
    // here.
    if (storeLater_) {
        storeLater_();
        return true;
    }
    if (Platform::WriteFileAtomically(path_, SerializeAtlasRecords(records_))) return true;
    // The records stay in memory, so the run goes on with them even though the file is stale.
    qCWarning(lcRecords, "cannot store %s", Platform::TextToUtf8(path_).c_str());
    return false;
}

}  // namespace Retrieval
