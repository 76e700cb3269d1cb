#pragma once
#include <chrono>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <optional>
#include <vector>

#include "platform/Text.h"
#include "retrieval/TextIndex.h"

namespace Retrieval {

// What the program remembers of an atlas it downloaded, per share link: enough to open the
// file again without asking the file-sharing service for its name, and to tell later
// whether the catalogue still points at the same share.
struct AtlasRecord {
    Text link;           // the share link the file came from
    Text shareName;      // the file name its share page gave: the file in 网络下载PDF
    Text catalogueName;  // the catalogue item's text without its mark, at the time
    // When the download completed or a resolve found the file in place; absent when the
    // stored value could not be read.
    std::optional<std::chrono::sys_seconds> downloadedAt;
    // Where the item stood in the catalogue at the time: CataloguePlace of its item (empty in
    // records written before places were kept).
    Text cataloguePlace;

    bool operator==(const AtlasRecord&) const = default;
};

// "AtlasRecords.ini", in the run directory.
inline constexpr char kAtlasRecordsFileName[] = "AtlasRecords.ini";

// The records of one data folder, held in memory and stored as a whole on every change.
//
// The file is a profile file in code page 936 with one numbered section per record, in the
// order the links were first recorded:
//
//     [0]
//     link=https://share.example/iAbc
//     shareName=甲图集.pdf
//     catalogueName=甲图集
//     downloadedAt=2026-12-13T10:41:39Z
//     cataloguePlace=标准图集%1F建筑%1F甲图集
//
// (cataloguePlace is left out when unknown, as in files written before it was kept.)
// A value keeps its bytes, except that "%", control bytes, quotes and blanks at either end
// are written as "%" and two hex digits, so that every name reads back exactly. The file is
// only a help: a missing, unreadable or damaged one reads as no records (or as the records
// that can still be made out), and a record that fails to be stored is kept for the run.
class AtlasRecords {
public:
    // Reads the file at `path` (see above: never fails).
    explicit AtlasRecords(Text path);
    // A copy has indexes of its own (they look into the records of their object).
    AtlasRecords(const AtlasRecords& other);
    AtlasRecords& operator=(const AtlasRecords& other);

    // runDirectory + "/AtlasRecords.ini"
    static Text PathIn(const Text& runDirectory);
    const Text& Path() const { return path_; }

    // The record of `link`, if there is one.
    std::optional<AtlasRecord> Find(const Text& link) const;
    // The records whose catalogue name is `catalogueName`, newest first.
    std::vector<AtlasRecord> WithCatalogueName(const Text& catalogueName) const;
    // Every record, in the order of the file.
    const std::vector<AtlasRecord>& All() const { return records_; }

    // Keeps `record` in place of any earlier one of its link and stores the file
    // atomically. False (nothing kept) for a record without a link or a share name; false
    // (kept for this run) when the file could not be stored.
    bool Put(AtlasRecord record);
    // Forgets the record of `link` and stores the file; true when there was none to forget.
    bool Remove(const Text& link);
    // From now on a change is not stored here but told to `changed`, whose owner stores the
    // file later (a DeferredStore writing SerializeAtlasRecords(All())); Put and Remove
    // then say only whether the change was kept.
    void StoreLater(std::function<void()> changed) { storeLater_ = std::move(changed); }

private:
    bool Store() const;
    void Reindex();

    Text path_;
    std::vector<AtlasRecord> records_;
    // Positions in records_ by link, made anew on each change; by catalogue name, made when
    // first asked for after a change (a start that reads many records asks for few names).
    TextIndex byLink_;
    mutable std::optional<std::unordered_multimap<std::string_view, std::size_t>> byCatalogueName_;
    std::function<void()> storeLater_;
};

// Where an item stands in a catalogue: the names of its ancestors and its own, from the top
// down, each without its mark, joined by kPlaceSeparator (a byte no catalogue name holds).
// Two items of one name in different categories have different places.
inline constexpr char kPlaceSeparator = '\x1F';

// The file's bytes for `records`, and the records read back from such bytes (damaged parts
// are skipped).
Bytes SerializeAtlasRecords(const std::vector<AtlasRecord>& records);
std::vector<AtlasRecord> ParseAtlasRecords(const Bytes& content);

}  // namespace Retrieval
