#pragma once

#include <string>
#include <string_view>

// Whole files and folders, through the platform layer.
namespace files {

// The file's bytes; throws Error(path + ": " + reason) when it cannot be
// opened or read.
std::string read(const std::string& path);

// Writes the bytes under a name of this process's own beside path, then
// renames that file over path, so that a reader finds the old file or the
// whole new one; throws Error (the file written or renamed and the reason),
// nothing left behind.
void replace(const std::string& path, std::string_view bytes);

// Whether a folder stands at the path (links followed).
bool isFolder(const std::string& path);

// Makes the folder and each missing one above it. A folder that cannot be
// made shows when something is to be written there, which says why better.
void makeFolders(const std::string& path);

// Removes a file when it can: one left behind only takes room.
void removeIfPossible(const std::string& path);

}  // namespace files
