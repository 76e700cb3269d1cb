#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"

// Our stand-in for the private profile (INI) functions of the platform the data files
// come from. A file is parsed once into memory and then asked any number of questions,
// so reading a catalogue of N sections costs time in proportion to N.
//
// Reading rules, chosen to read the files of the original program the same way:
// - Lines end at LF; a CR before it (CR LF files) and other blanks at either end of a
//   line are dropped. A UTF-8 or UTF-16LE byte-order mark makes the file read as that
//   encoding (converted to code page text); otherwise bytes are code page 936 as they are.
// - A line whose first non-blank character is "[" and which holds a "]" starts a section;
//   its name is what stands between the "[" and the LAST "]" of the line, without the
//   blanks around it ("[ 0 ]" is section "0"; blanks inside a name stay). A "[" line
//   without any "]" is a malformed header: it starts nothing and is read as an ordinary
//   line of the section it stands in.
// - In a section, a line with "=" is key=value: blanks around key and value are dropped.
//   A line without "=" holds no value. Lines before the first section are ignored. There
//   are no comments: a ";" line is a line like any other.
// - Section and key names compare without regard to ASCII letter case; double-byte
//   characters compare byte for byte (a trail byte is never folded).
// - Duplicates are kept: every section header appears in the name list in file order, but
//   a lookup only ever sees the first section of a name, and in it the first key of a name.
// - A value wrapped in a matching pair of single or double quotes loses the pair.
// - A value is at most kValueLimit bytes (what a 10240-byte buffer holds); a longer one is
//   cut there, one byte earlier when the cut would split a double-byte character.
// - Text ends at a NUL byte, as the platform's strings do.
//
// Writing keeps sections and keys in order, appends new sections at the end, and saves the
// whole file atomically with CR LF line ends in code page 936. Blank lines and lines before
// the first section are not written back; a value set with blanks around it reads back
// without them.
namespace Platform {

class ProfileFile {
public:
    static constexpr std::size_t kValueLimit = 10239;
    static constexpr std::size_t kSectionNamesBufferSize = 204800;

    ProfileFile() = default;

    // Reads and parses a file. False (and an empty profile) when the file cannot be read;
    // a missing file reads as one without sections.
    bool Load(const Text& path);
    // Parses file bytes as Load does.
    void Parse(const Bytes& content);
    void Clear();

    // Section names in file order, as they fit into a buffer of `bufferSize` bytes that holds
    // each name with a terminating NUL plus one final NUL: when the buffer runs out, the name
    // that does not fit is cut to what is left of it and the list ends there. Sections with an
    // empty name are not listed.
    std::vector<Text> SectionNames(std::size_t bufferSize = kSectionNamesBufferSize) const;
    // The number of names SectionNames gives, without building the list.
    std::int32_t SectionNameCount(std::size_t bufferSize = kSectionNamesBufferSize) const;
    // The number of sections with a name, duplicates included, however long the list of
    // their names would be: what a reader that must see every section counts.
    std::int32_t NamedSectionCount() const { return namedSections_; }
    // All sections, uncapped, in file order (duplicates included).
    std::int32_t SectionCount() const { return static_cast<std::int32_t>(sections_.size()); }

    // The value of `key` in `section`, or nothing when the section or the key is absent or
    // the key's line holds no "=".
    std::optional<Text> Value(const Text& section, const Text& key) const;
    // The same in place, for a reader of many values: valid until the file is loaded again
    // or a value is set.
    std::optional<std::string_view> ValueView(const Text& section, const Text& key) const;
    // The value, or `fallback` when there is none (what the platform call gives with a default).
    Text String(const Text& section, const Text& key, const Text& fallback = Text()) const;

    // Sets `key` in the first section called `section`, creating the key at the end of that
    // section, or the section at the end of the file. CR and LF in any of the texts would
    // break the line structure; they are written as blanks.
    void SetValue(const Text& section, const Text& key, const Text& value);

    // The file's bytes: "[name]" and "key=value" lines ending in CR LF.
    Bytes Serialize() const;
    // Writes Serialize() to `path` atomically (temporary file, then rename).
    bool Save(const Text& path) const;

private:
    struct Entry {
        Text key;
        bool hasValue = false;  // false for a line without "="
        // The value's bytes in values_: a file's values stay where the file had them
        // instead of each being copied out on its own.
        std::size_t valueOffset = 0;
        std::size_t valueSize = 0;
    };
    struct Section {
        Text name;
        std::vector<Entry> entries;
        bool firstOfName = false;  // no earlier section has this name
    };
    // Sections with up to this many keys are searched in order; larger ones through the index.
    static constexpr std::size_t kScannedEntries = 8;

    // Open-addressing table of (hash, section, entry) slots over the names kept in
    // sections_: no node per name, so a large file is indexed without an allocation per
    // line, in a table small enough to stay in the processor's caches for long.
    class NameIndex {
    public:
        struct Slot {
            std::uint32_t hash = 0;
            std::uint32_t section = kFree;
            std::uint32_t entry = 0;
        };
        static constexpr std::uint32_t kFree = 0xFFFFFFFFu;

        void Clear();
        void Reserve(std::size_t count);
        template <typename Same>
        const Slot* Find(std::uint32_t hash, Same same) const;
        // Adds the slot unless an equal name is there already (the first one stays);
        // true when it was added.
        template <typename Same>
        bool AddFirst(const Slot& slot, Same same);

    private:
        void Grow();
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };

    // Calls `take` with each section name the platform's name list holds and the number of
    // its bytes that fit (less than its length only for the last, cut name).
    void ForEachListedName(std::size_t bufferSize,
                           const std::function<void(const Text&, std::size_t)>& take) const;
    const Section* FindSection(const Text& name, std::uint32_t* position = nullptr) const;
    const Entry* FindEntry(std::uint32_t section, const Text& key, std::uint32_t* position = nullptr) const;
    std::uint32_t AddSection(Text name);
    void AddEntry(std::uint32_t section, Entry entry);
    void IndexEntry(std::uint32_t section, std::uint32_t entry);

    // Parses the file's bytes, keeping them as values_.
    void ParseOwned(Bytes content);
    Entry MakeEntry(Text key, std::string_view value);
    std::string_view ValueOf(const Entry& entry) const {
        return std::string_view(values_).substr(entry.valueOffset, entry.valueSize);
    }

    std::vector<Section> sections_;
    // The text of the file last parsed, followed by the values set since.
    Text values_;
    std::int32_t namedSections_ = 0;
    NameIndex sectionIndex_;  // first section of each name
    NameIndex entryIndex_;    // first entry of each key within each section
};

}  // namespace Platform
