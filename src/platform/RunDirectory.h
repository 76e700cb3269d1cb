#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/Text.h"

namespace Platform {

// The folder where the program keeps its files, without a trailing separator. Every file
// and folder of the program is addressed by appending a fixed text ("/ZXData.ini") to it.
// Chosen once, on first use (ChooseRunDirectory below, with this process's program folder
// and environment); the data folder is created then. Tests point it elsewhere with
// SetRunDirectory.
Text RunDirectory();
void SetRunDirectory(const Text& folder);

// Name of the program's folder under the user's data folder, and where an installed
// program's private libraries (the viewer component) live, relative to the program's folder.
inline constexpr char kDataFolderName[] = "tavrin-atlas";
inline constexpr char kInstalledLibraryFolder[] = "../lib/tavrin-atlas";

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
// Whether files can be created in a folder.
using WritableProbe = std::function<bool(const std::string& folder)>;

// The run directory for a program whose file lies in `programFolder` (file-system paths,
// UTF-8). A program that runs from a folder of its own that it may write (a build folder,
// a folder the user unpacked) keeps its files there. An installed program (its libraries in
// kInstalledLibraryFolder) or one whose folder is not writable keeps them in
// $XDG_DATA_HOME/tavrin-atlas, or ~/.local/share/tavrin-atlas when XDG_DATA_HOME is unset,
// empty or not absolute. With no usable home either, the program's folder is all there is.
std::string ChooseRunDirectory(const std::string& programFolder, bool installedLayout,
                               const EnvironmentLookup& environment, const WritableProbe& writable);

// True when `programFolder` has an installed program's library folder beside it.
bool IsInstalledLayout(const std::string& programFolder);
// Creates and removes a file in `folder`: unlike a permission check this also sees
// read-only mounts and access lists.
bool FolderIsWritable(const std::string& folder);
// Creates `folder` and any missing parent, each new one readable by its owner only.
bool CreateFolderPath(const std::string& folder);

}  // namespace Platform
