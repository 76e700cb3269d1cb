// The profile-file reader and the two loaders built on it: the online catalogue (into the
// tree and the link list) and the local library file (read from disk, put into a tree,
// written back and read again).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "FuzzInput.h"
#include "catalogue/Catalogue.h"
#include "library/LibraryFile.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "model/TreeModel.h"

namespace {

const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/tavrin-fuzz-profile-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes content(reinterpret_cast<const char*>(data), size);

    Platform::ProfileFile profile;
    profile.Parse(content);
    const std::vector<Text> names = profile.SectionNames();
    Fuzz::Check(static_cast<std::int32_t>(names.size()) == profile.SectionNameCount());
    // Every named section counts, however long the list of names.
    const std::vector<Text> allNames = profile.SectionNames(static_cast<std::size_t>(-1));
    Fuzz::Check(static_cast<std::int32_t>(allNames.size()) == profile.NamedSectionCount());
    // No blank around a name; a blank that is the trail byte of a double-byte character is
    // part of that character, not a blank.
    for (const Text& name : allNames) {
        Fuzz::Check(!name.empty() && name.front() != ' ');
        std::size_t last = 0;
        for (std::size_t i = 0; i < name.size(); i += Platform::CharLength(name, i)) last = i;
        Fuzz::Check(Platform::CharLength(name, last) == 2 || name[last] != ' ');
    }
    for (const Text& name : names) {
        const std::optional<Text> value = profile.Value(name, "test");
        if (value) Fuzz::Check(value->size() <= Platform::ProfileFile::kValueLimit);
    }

    // What the program writes it must read back the same.
    Platform::ProfileFile reread;
    reread.Parse(profile.Serialize());
    Fuzz::Check(reread.SectionNames() == names);
    for (const Text& name : names) Fuzz::Check(reread.Value(name, "test") == profile.Value(name, "test"));

    {
        Model::TreeModel tree;
        Catalogue::ShareLinkList links;
        Catalogue::FillFromProfile(profile, tree, links);
        Fuzz::Check(links.size() <= static_cast<std::size_t>(tree.ItemCount()));
        Fuzz::Check(tree.ItemCount() == profile.NamedSectionCount());  // a catalogue loads whole
    }

    {
        const std::string path = ScratchFolder() + "/Data.ini";
        WriteFile(path, content);
        const Library::LibraryFileContent library = Library::ReadLibraryFile(path);
        Model::TreeModel tree;
        std::vector<Library::LibraryRecord> records;
        for (const Library::ParsedRecord& parsed : library.records)
            records.push_back(Library::LibraryRecord{parsed.text, parsed.parent.value_or(-1)});
        Library::AddRecords(tree, records);
        Fuzz::Check(tree.ItemCount() == static_cast<std::int32_t>(library.records.size()));
        const std::vector<Library::LibraryRecord> stored = Library::RecordsOfTree(tree);
        if (Library::WriteLibraryFile(path, stored)) {
            const Library::LibraryFileContent again = Library::ReadLibraryFile(path);
            Fuzz::Check(again.records.size() == stored.size());
        }
    }
    return 0;
}
