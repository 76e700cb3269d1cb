#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/LocalLibrary.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "platform/RunDirectory.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "model/TreeModel.h"

namespace LibraryTest {

inline const std::string kFolder = "本地储存PDF/";

// A run directory with its local folder, a local tree and the library of one run.
class LibraryFixture : public ::testing::Test {
protected:
    LibraryFixture() {
        Platform::SetRunDirectory(dir.AsText());
        std::filesystem::create_directory(dir.Path() + "/" + kFolder);
    }

    void PutPdf(const std::string& utf8Name, const std::string& content = "%PDF") {
        dir.Write(kFolder + utf8Name, content);
    }
    bool HasPdf(const std::string& utf8Name) const { return dir.Exists(kFolder + utf8Name); }
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "/" + kFolder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The tree as "text>parent" lines in index order (UTF-8), e.g. "a.pdf>0".
    static std::vector<std::string> Dump(const Model::TreeModel& model) {
        std::vector<std::string> lines;
        for (int i = 0; i < model.ItemCount(); ++i)
            lines.push_back(Platform::TextToUtf8(model.ItemText(i)) + ">" + std::to_string(model.ParentIndex(i)));
        return lines;
    }
    std::vector<std::string> Dump() const { return Dump(tree); }

    // A later run of the program: a fresh tree and library on the same run directory.
    std::vector<std::string> NextRunLoad() {
        Model::TreeModel nextTree;
        std::int32_t current = 0;
        Text purpose, text;
        Library::LocalLibrary next(nextTree, current, purpose, text);
        next.Load();
        return Dump(nextTree);
    }

    // The values of "test" in sections 0, 1, ... of Data.ini (UTF-8).
    std::vector<std::string> StoredValues() const {
        Platform::ProfileFile file;
        file.Load(dir.AsText() + "/Data.ini");
        std::vector<std::string> values;
        for (int k = 0; k < file.SectionNameCount(); ++k)
            values.push_back(Platform::TextToUtf8(file.String(std::to_string(k), "test")));
        return values;
    }

    // A prompt that answers with `answer` (UTF-8), or closes the window when it is empty,
    // and counts the times it was opened.
    Library::NamePrompt Answer(std::optional<std::string> answer) {
        return [this, answer](const Text& purpose) -> std::optional<Text> {
            purposes.push_back(Platform::TextToUtf8(purpose));
            if (!answer) return std::nullopt;
            return TestSupport::Gbk(*answer);
        };
    }

    void Select(int index) {
        tree.SetSelectedIndex(index);
        library.NoteSelection();
    }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    Model::TreeModel tree;
    // The shell's global state.
    std::int32_t currentLocalItem = 0;
    Text inputPurpose;
    Text inputText;
    Library::LocalLibrary library{tree, currentLocalItem, inputPurpose, inputText};
    std::vector<std::string> purposes;
};

}  // namespace LibraryTest
