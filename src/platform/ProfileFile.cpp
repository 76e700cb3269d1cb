#include "platform/ProfileFile.h"

#include <algorithm>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace Platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Blanks around `s` removed, stepping over double-byte characters whole as the rest of the
// reader does: a blank that is the trail byte of a lead byte is part of that character, so
// a name read as "\xB0 " is kept whole and written back as it will be read again.
std::string_view Trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size() && IsBlank(s[begin])) ++begin;
    // A last byte that is no blank ends the text whatever character it belongs to; only
    // a blank there needs the walk that tells a trail byte from a blank.
    if (begin == s.size() || !IsBlank(s.back())) return s.substr(begin);
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        const std::size_t length = CharLength(s, i);
        if (length == 2 || !IsBlank(s[i])) end = i + length;
        i += length;
    }
    return s.substr(begin, end - begin);
}

// Position of the first (or last) single-byte `c` in `line`, stepping over double-byte
// characters whole, so a trail byte that happens to equal `c` is never taken for it.
std::size_t FindSingle(std::string_view line, char c, bool last) {
    std::size_t found = Text::npos;
    for (std::size_t i = 0; i < line.size(); i += CharLength(line, i)) {
        if (line[i] == c) {
            found = i;
            if (!last) break;
        }
    }
    return found;
}

// Longest prefix of `text` of at most `limit` bytes that does not split a double-byte
// character.
std::size_t CutPoint(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = i + CharLength(text, i);
        if (next > limit) break;
        i = next;
    }
    return i;
}

// True (with the text in `decoded`) when a byte-order mark says the file is not code page
// text; otherwise the bytes are used as they are.
bool DecodeContent(const Bytes& content, Text& decoded) {
    if (content.size() >= 3 && std::memcmp(content.data(), "\xEF\xBB\xBF", 3) == 0) {
        decoded = Utf8ToTextLossless(content.substr(3));
        return true;
    }
    if (content.size() >= 2 && std::memcmp(content.data(), "\xFF\xFE", 2) == 0) {
        std::u16string wide((content.size() - 2) / 2, u'\0');
        for (std::size_t i = 0; i < wide.size(); ++i) {
            const auto lo = static_cast<unsigned char>(content[2 + 2 * i]);
            const auto hi = static_cast<unsigned char>(content[3 + 2 * i]);
            wide[i] = static_cast<char16_t>(lo | (hi << 8));
        }
        decoded = Utf16ToText(wide);
        return true;
    }
    return false;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Hash of a name with ASCII letters folded (double-byte characters kept whole, so a trail
// byte is never folded), mixed with `salt` (the section of a key).
std::uint32_t FoldedHash(const Text& name, std::uint64_t salt) {
    std::uint64_t h = 1469598103934665603ull ^ (salt * 0x9E3779B97F4A7C15ull);
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t len = CharLength(name, i);
        for (std::size_t j = 0; j < len; ++j) {
            h ^= static_cast<unsigned char>(len == 1 ? FoldAscii(name[i]) : name[i + j]);
            h *= 1099511628211ull;
        }
        i += len;
    }
    // FNV leaves the low bits weak for short keys; the table masks them.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
}

bool SameName(const Text& a, const Text& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size();) {
        const std::size_t len = CharLength(a, i);
        if (len == 1) {
            if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
        } else if (a[i] != b[i] || a[i + 1] != b[i + 1]) {
            return false;
        }
        i += len;
    }
    return true;
}

Text WithoutLineBreaks(const Text& text) {
    Text out = text;
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

template <typename Same>
const ProfileFile::NameIndex::Slot* ProfileFile::NameIndex::Find(std::uint32_t hash, Same same) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.section == kFree) return nullptr;
        if (slot.hash == hash && same(slot)) return &slot;
    }
}

template <typename Same>
bool ProfileFile::NameIndex::AddFirst(const Slot& slot, Same same) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot.hash & mask;; i = (i + 1) & mask) {
        Slot& place = slots_[i];
        if (place.section == kFree) {
            place = slot;
            ++used_;
            return true;
        }
        if (place.hash == slot.hash && same(place)) return false;
    }
}

void ProfileFile::NameIndex::Clear() {
    slots_.clear();
    used_ = 0;
}

void ProfileFile::NameIndex::Reserve(std::size_t count) {
    std::size_t size = 16;
    while (size * 3 < count * 4) size *= 2;
    if (size <= slots_.size()) return;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.section == kFree) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].section != kFree) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void ProfileFile::NameIndex::Grow() { Reserve(std::max<std::size_t>(used_ * 2, 8)); }

const ProfileFile::Section* ProfileFile::FindSection(const Text& name, std::uint32_t* position) const {
    // The data files number their sections 0, 1, 2, ... in order: section "k" is then the
    // k-th one, found without touching the index.
    if (!name.empty() && name.size() <= 9 &&
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::size_t k = std::stoul(name);
        if (k < sections_.size() && sections_[k].firstOfName && sections_[k].name == name) {
            if (position) *position = static_cast<std::uint32_t>(k);
            return &sections_[k];
        }
    }
    const NameIndex::Slot* slot = sectionIndex_.Find(
        FoldedHash(name, 0), [&](const NameIndex::Slot& s) { return SameName(sections_[s.section].name, name); });
    if (!slot) return nullptr;
    if (position) *position = slot->section;
    return &sections_[slot->section];
}

const ProfileFile::Entry* ProfileFile::FindEntry(std::uint32_t section, const Text& key,
                                                 std::uint32_t* position) const {
    const std::vector<Entry>& entries = sections_[section].entries;
    if (entries.size() <= kScannedEntries) {
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (SameName(entries[e].key, key)) {
                if (position) *position = static_cast<std::uint32_t>(e);
                return &entries[e];
            }
        }
        return nullptr;
    }
    const NameIndex::Slot* slot =
        entryIndex_.Find(FoldedHash(key, section + 1), [&](const NameIndex::Slot& s) {
            return s.section == section && SameName(entries[s.entry].key, key);
        });
    if (!slot) return nullptr;
    if (position) *position = slot->entry;
    return &entries[slot->entry];
}

std::uint32_t ProfileFile::AddSection(Text name) {
    const auto position = static_cast<std::uint32_t>(sections_.size());
    const std::uint32_t hash = FoldedHash(name, 0);
    if (!name.empty()) ++namedSections_;
    sections_.push_back(Section{std::move(name), {}, false});
    const Text& added = sections_.back().name;
    sections_.back().firstOfName = sectionIndex_.AddFirst(
        NameIndex::Slot{hash, position, 0},
        [&](const NameIndex::Slot& s) { return SameName(sections_[s.section].name, added); });
    return position;
}

void ProfileFile::AddEntry(std::uint32_t section, Entry entry) {
    std::vector<Entry>& entries = sections_[section].entries;
    entries.push_back(std::move(entry));
    if (entries.size() == kScannedEntries + 1) {
        for (std::size_t e = 0; e < entries.size(); ++e) IndexEntry(section, static_cast<std::uint32_t>(e));
    } else if (entries.size() > kScannedEntries + 1) {
        IndexEntry(section, static_cast<std::uint32_t>(entries.size() - 1));
    }
}

void ProfileFile::IndexEntry(std::uint32_t section, std::uint32_t entry) {
    const std::vector<Entry>& entries = sections_[section].entries;
    const Text& key = entries[entry].key;
    entryIndex_.AddFirst(NameIndex::Slot{FoldedHash(key, section + 1), section, entry},
                         [&](const NameIndex::Slot& s) { return s.section == section && SameName(entries[s.entry].key, key); });
}

void ProfileFile::Clear() {
    sections_.clear();
    values_.clear();
    namedSections_ = 0;
    sectionIndex_.Clear();
    entryIndex_.Clear();
}

bool ProfileFile::Load(const Text& path) {
    Clear();
    Bytes content;
    if (!ReadWholeFile(path, content)) return false;
    ParseOwned(std::move(content));
    return true;
}

void ProfileFile::Parse(const Bytes& content) { ParseOwned(content); }

ProfileFile::Entry ProfileFile::MakeEntry(Text key, std::string_view value) {
    // A value that lies in values_ already (parsed from it) is only pointed at.
    const bool inside = !values_.empty() && value.data() >= values_.data() &&
                        value.data() + value.size() <= values_.data() + values_.size();
    const std::size_t offset = inside ? static_cast<std::size_t>(value.data() - values_.data()) : values_.size();
    if (!inside) values_.append(value);
    return Entry{std::move(key), true, offset, value.size()};
}

void ProfileFile::ParseOwned(Bytes raw) {
    Clear();
    Text decoded;
    values_ = DecodeContent(raw, decoded) ? std::move(decoded) : std::move(raw);
    const std::string_view content(values_);
    // Data files hold one key per section: about half their lines are headers.
    std::size_t lines = 1;
    for (const char* p = content.data(), *end = p + content.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
        ++lines;
    sections_.reserve(lines / 2 + 1);
    sectionIndex_.Reserve(lines / 2 + 1);
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        if (end == Text::npos) end = content.size();
        std::string_view line = content.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t nul = line.find('\0');
        if (nul != std::string_view::npos) line = line.substr(0, nul);
        // The CR of a CR LF ends the line: it never pairs with a lead byte before it.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = Trim(line);
        if (line.empty()) continue;

        if (line[0] == '[') {
            const std::size_t close = FindSingle(line, ']', true);
            if (close != Text::npos) {
                AddSection(Text(Trim(line.substr(1, close - 1))));
                continue;
            }
            // No "]": not a header; read on as an ordinary line.
        }
        if (sections_.empty()) continue;  // before the first section

        const auto section = static_cast<std::uint32_t>(sections_.size() - 1);
        const std::size_t eq = FindSingle(line, '=', false);
        if (eq == Text::npos) {
            AddEntry(section, Entry{Text(line)});
        } else {
            AddEntry(section, MakeEntry(Text(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1))));
        }
    }
}

std::vector<Text> ProfileFile::SectionNames(std::size_t bufferSize) const {
    std::vector<Text> names;
    ForEachListedName(bufferSize, [&](const Text& name, std::size_t length) { names.push_back(name.substr(0, length)); });
    return names;
}

std::int32_t ProfileFile::SectionNameCount(std::size_t bufferSize) const {
    std::int32_t count = 0;
    ForEachListedName(bufferSize, [&](const Text&, std::size_t) { ++count; });
    return count;
}

void ProfileFile::ForEachListedName(std::size_t bufferSize,
                                    const std::function<void(const Text&, std::size_t)>& take) const {
    if (bufferSize < 2) return;
    std::size_t room = bufferSize - 1;  // one byte stays for the final NUL
    for (const Section& section : sections_) {
        if (section.name.empty()) continue;
        const std::size_t need = section.name.size() + 1;
        if (need >= room) {
            // The platform fills what is left with the start of this name and stops.
            const std::size_t cut = CutPoint(section.name, room - 1);
            if (cut > 0) take(section.name, cut);
            return;
        }
        take(section.name, section.name.size());
        room -= need;
    }
}

std::optional<std::string_view> ProfileFile::ValueView(const Text& section, const Text& key) const {
    std::uint32_t sectionPos = 0;
    if (!FindSection(section, &sectionPos)) return std::nullopt;
    const Entry* entry = FindEntry(sectionPos, key);
    if (!entry || !entry->hasValue) return std::nullopt;

    std::string_view value = ValueOf(*entry);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value.substr(0, CutPoint(value, kValueLimit));
}

std::optional<Text> ProfileFile::Value(const Text& section, const Text& key) const {
    const std::optional<std::string_view> value = ValueView(section, key);
    return value ? std::optional<Text>(Text(*value)) : std::nullopt;
}

Text ProfileFile::String(const Text& section, const Text& key, const Text& fallback) const {
    std::optional<Text> value = Value(section, key);
    return value ? std::move(*value) : fallback;
}

void ProfileFile::SetValue(const Text& section, const Text& key, const Text& value) {
    // Written as it will be read back: blanks around a section name are not part of it.
    const Text sectionName(Trim(WithoutLineBreaks(section)));
    const Text keyName = WithoutLineBreaks(key);
    std::uint32_t sectionPos = 0;
    if (!FindSection(sectionName, &sectionPos)) sectionPos = AddSection(sectionName);
    std::uint32_t entryPos = 0;
    if (FindEntry(sectionPos, keyName, &entryPos)) {
        Entry& entry = sections_[sectionPos].entries[entryPos];
        const Text stored = WithoutLineBreaks(value);
        // A value no longer than the one it replaces takes its place, so a key written
        // again and again (a window's place, a counter) does not grow the text each time.
        if (entry.hasValue && stored.size() <= entry.valueSize) {
            values_.replace(entry.valueOffset, stored.size(), stored);
            entry.valueSize = stored.size();
            return;
        }
        entry = MakeEntry(std::move(entry.key), stored);
        return;
    }
    AddEntry(sectionPos, MakeEntry(keyName, WithoutLineBreaks(value)));
}

Bytes ProfileFile::Serialize() const {
    Bytes out;
    for (const Section& section : sections_) {
        out += '[';
        out += section.name;
        out += "]\r\n";
        for (const Entry& entry : section.entries) {
            out += entry.key;
            if (entry.hasValue) {
                out += '=';
                out += ValueOf(entry);
            }
            out += "\r\n";
        }
    }
    return out;
}

bool ProfileFile::Save(const Text& path) const { return WriteFileAtomically(path, Serialize()); }

}  // namespace Platform
