#include "platform/ProfileFile.h"

#include <cstring>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace Platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Position of the first (or last) single-byte `c` in `line`, stepping over double-byte
// characters whole, so a trail byte that happens to equal `c` is never taken for it.
std::size_t FindSingle(const Text& line, char c, bool last) {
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
std::size_t CutPoint(const Text& text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = i + CharLength(text, i);
        if (next > limit) break;
        i = next;
    }
    return i;
}

Text DecodeContent(const Bytes& content) {
    if (content.size() >= 3 && std::memcmp(content.data(), "\xEF\xBB\xBF", 3) == 0)
        return Utf8ToTextLossless(content.substr(3));
    if (content.size() >= 2 && std::memcmp(content.data(), "\xFF\xFE", 2) == 0) {
        std::u16string wide((content.size() - 2) / 2, u'\0');
        for (std::size_t i = 0; i < wide.size(); ++i) {
            const auto lo = static_cast<unsigned char>(content[2 + 2 * i]);
            const auto hi = static_cast<unsigned char>(content[3 + 2 * i]);
            wide[i] = static_cast<char16_t>(lo | (hi << 8));
        }
        return Utf16ToText(wide);
    }
    return content;
}

Text WithoutLineBreaks(const Text& text) {
    Text out = text;
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

std::string ProfileFile::FoldKey(const Text& name) {
    std::string folded = name;
    for (std::size_t i = 0; i < folded.size();) {
        const std::size_t len = CharLength(folded, i);
        if (len == 1 && folded[i] >= 'A' && folded[i] <= 'Z') folded[i] = static_cast<char>(folded[i] - 'A' + 'a');
        i += len;
    }
    return folded;
}

std::string ProfileFile::EntryKey(std::size_t sectionIndex, const Text& key) const {
    std::string k(sizeof sectionIndex, '\0');
    std::memcpy(k.data(), &sectionIndex, sizeof sectionIndex);
    k += FoldKey(key);
    return k;
}

void ProfileFile::IndexEntry(std::size_t sectionIndex, std::size_t entryIndex) {
    // emplace keeps the first entry of a key: later duplicates are listed but never found.
    entryIndex_.emplace(EntryKey(sectionIndex, sections_[sectionIndex].entries[entryIndex].key), entryIndex);
}

void ProfileFile::Clear() {
    sections_.clear();
    sectionIndex_.clear();
    entryIndex_.clear();
}

bool ProfileFile::Load(const Text& path) {
    Clear();
    Bytes content;
    if (!ReadWholeFile(path, content)) return false;
    Parse(content);
    return true;
}

void ProfileFile::Parse(const Bytes& raw) {
    Clear();
    const Text content = DecodeContent(raw);
    sections_.reserve(content.size() / 32);
    std::size_t pos = 0;
    Text line;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        if (end == Text::npos) end = content.size();
        std::string_view view(content.data() + pos, end - pos);
        pos = end + 1;
        const std::size_t nul = view.find('\0');
        if (nul != std::string_view::npos) view = view.substr(0, nul);
        view = Trim(view);
        if (view.empty()) continue;
        line.assign(view);

        if (line[0] == '[') {
            const std::size_t close = FindSingle(line, ']', true);
            if (close != Text::npos) {
                sections_.push_back(Section{line.substr(1, close - 1), {}});
                sectionIndex_.emplace(FoldKey(sections_.back().name), sections_.size() - 1);
                continue;
            }
            // No "]": not a header; read on as an ordinary line.
        }
        if (sections_.empty()) continue;  // before the first section

        Section& section = sections_.back();
        const std::size_t eq = FindSingle(line, '=', false);
        if (eq == Text::npos) {
            section.entries.push_back(Entry{line, std::nullopt});
        } else {
            const std::string_view lineView(line);
            section.entries.push_back(Entry{Text(Trim(lineView.substr(0, eq))), Text(Trim(lineView.substr(eq + 1)))});
        }
        IndexEntry(sections_.size() - 1, section.entries.size() - 1);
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

std::optional<Text> ProfileFile::Value(const Text& section, const Text& key) const {
    const auto s = sectionIndex_.find(FoldKey(section));
    if (s == sectionIndex_.end()) return std::nullopt;
    const auto e = entryIndex_.find(EntryKey(s->second, key));
    if (e == entryIndex_.end()) return std::nullopt;
    const std::optional<Text>& stored = sections_[s->second].entries[e->second].value;
    if (!stored) return std::nullopt;

    std::string_view value(*stored);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    Text result(value);
    result.resize(CutPoint(result, kValueLimit));
    return result;
}

Text ProfileFile::String(const Text& section, const Text& key, const Text& fallback) const {
    std::optional<Text> value = Value(section, key);
    return value ? std::move(*value) : fallback;
}

void ProfileFile::SetValue(const Text& section, const Text& key, const Text& value) {
    const Text sectionName = WithoutLineBreaks(section);
    const Text keyName = WithoutLineBreaks(key);
    std::size_t sectionPos;
    const auto s = sectionIndex_.find(FoldKey(sectionName));
    if (s != sectionIndex_.end()) {
        sectionPos = s->second;
    } else {
        sections_.push_back(Section{sectionName, {}});
        sectionPos = sections_.size() - 1;
        sectionIndex_.emplace(FoldKey(sectionName), sectionPos);
    }
    Section& target = sections_[sectionPos];
    const auto e = entryIndex_.find(EntryKey(sectionPos, keyName));
    if (e != entryIndex_.end()) {
        target.entries[e->second].value = WithoutLineBreaks(value);
        return;
    }
    target.entries.push_back(Entry{keyName, WithoutLineBreaks(value)});
    IndexEntry(sectionPos, target.entries.size() - 1);
}

Bytes ProfileFile::Serialize() const {
    Bytes out;
    for (const Section& section : sections_) {
        out += '[';
        out += section.name;
        out += "]\r\n";
        for (const Entry& entry : section.entries) {
            out += entry.key;
            if (entry.value) {
                out += '=';
                out += *entry.value;
            }
            out += "\r\n";
        }
    }
    return out;
}

bool ProfileFile::Save(const Text& path) const { return WriteFileAtomically(path, Serialize()); }

}  // namespace Platform
