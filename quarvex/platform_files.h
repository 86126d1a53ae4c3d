#pragma once

// The file system: the current directory, paths, folders and their entries,
// files, and the stamps that tell one state of a file or folder from another.
// platform_files_win32.cc (the Win32 wide file functions, UTF-8 names above
// them) and platform_files_posix.cc implement it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_types.h"

namespace platform {

// The process's current directory; throws Error("getcwd: " + reason).
std::string currentDirectory();

// Changes the current directory; throws Error(path + ": " + reason).
void changeDirectory(const std::string& path);

// True when any file-system entry exists at the path.
bool exists(const std::string& path);

// The one full path of what stands at path, however it is reached: POSIX:
// realpath (links followed, "." and ".." resolved); Windows: the name that
// GetFinalPathNameByHandleW gives the entry opened (links and junctions
// followed, the names as the file system spells them), less the prefix
// \\?\ (\\?\UNC\ for a share) that it begins with. Nothing when nothing
// stands there or the path cannot be resolved.
std::optional<std::string> canonicalPath(const std::string& path);

// Throws Error(path + ": " + reason) when the attributes cannot be read.
Attributes attributes(const std::string& path);

// The identity of the folder at path, the one a link or junction leads to.
// POSIX: known.id when it is set (known being what attributes(path) gave),
// else a query of its own. Windows: the folder opened with
// FILE_FLAG_BACKUP_SEMANTICS, its 128-bit ID from GetFileInformationByHandleEx
// (FileIdInfo; the 64-bit index of GetFileInformationByHandle, used where that
// is not supported, need not be unique on ReFS); known is not used. Nothing
// when the identity cannot be read, or when the file system has none to give
// (an ID of 0, or of all ones).
std::optional<FolderId> folderId(const std::string& path, const Attributes& known = {});

// A file the compiler search accepts: on Windows an existing entry that is not
// a directory and neither hidden nor system; on POSIX a regular file (links
// followed) that the user may execute.
bool isPlainFile(const std::string& path);

// Bare names of the directory's entries in file-system order, hidden and
// system entries included, "." and ".." left out. A directory that cannot be
// opened yields nothing.
std::vector<std::string> listDirectory(const std::string& path);

// One entry of a folder as scanDirectory reports it: the bare name, and the
// attributes that attributes(path + separator + name) would give, or, when
// they cannot be read, the reason that it would throw with.
struct DirectoryEntry {
  std::string name;
  Attributes attributes;
  std::optional<std::string> errorReason;
};

// The entries of listDirectory, in the same order, each with its attributes
// queried once. An entry that is no longer there when it is queried (a
// temporary file removed or renamed since the listing) is left out, as a
// listing taken a moment later would leave it out. POSIX: relative to the
// open folder (fstatat), so the kernel does not walk the folder's path again
// for every entry; a path too long for the system is queried by its full
// path, which fails as attributes would; gone means that neither the entry
// nor a link of that name is there. Windows: GetFileAttributesW on each
// entry's full path; gone means that a query that finds nothing is followed
// by a search for the name exactly as listed (a \\?\ path, which the system
// takes as written) that finds nothing either, so that a name the functions
// cannot take as written (one that ends in a dot) still fails as it did.
std::vector<DirectoryEntry> scanDirectory(const std::string& path);

// Creates one directory level; throws Error(path + ": " + reason).
void createDirectory(const std::string& path);

// Creates the file, or empties an existing one, and writes the bytes; throws
// Error(path + ": " + reason) when opening, writing or closing fails. The file
// is closed on every path.
void writeFile(const std::string& path, std::string_view bytes);

// What stands at the path, links followed (a dangling link is missing).
// nullopt when it cannot be told, e.g. access to the folder is denied.
// Windows: the file opened for its attributes alone, which no sharing mode of
// another program refuses.
std::optional<FileInfo> fileInfo(const std::string& path);

// fileInfo of each path, in the same order. Windows: where several paths
// share a folder, the folder is listed once (GetFileInformationByHandleEx,
// FileIdBothDirectoryInfo, which gives the size, the times and the file ID of
// every entry), since opening each of thousands of files is slow; a path
// whose name the listing does not hold as written, or that is a link, is
// queried on its own.
std::vector<std::optional<FileInfo>> fileInfos(const std::vector<std::string>& paths);

// The FolderStamp of each path, in the same order; nothing for a path at
// which nothing stands or that cannot be queried. POSIX: lstat, and for a
// link stat as well. Windows: the entry opened with FILE_FLAG_OPEN_REPARSE_POINT
// (a link or junction itself), and for a link also opened through it; the
// identities as folderId gives them, the change times from FileBasicInfo.
std::vector<std::optional<FolderStamp>> folderStamps(const std::vector<std::string>& paths);

// The current time in FileStamp units, from the clock that the system stamps
// files with (the coarse clock on Linux, the system time on Windows). Another
// file system, or wine, may stamp from a different clock: see the callers.
std::int64_t fileSystemNow();

// Removes a file, a read-only one too (Windows clears the attribute first);
// nothing at the path is no error. Throws
// Error(path + ": " + reason) when an entry there cannot be removed.
void removeFile(const std::string& path);

// Removes a folder and everything below it as far as it can, links
// themselves but never what they lead to; nothing at the path, or an entry
// that cannot be removed, is no error (what stays only takes room).
void removeTree(const std::string& path);
// Gives a file another name in the same folder, replacing whatever file holds
// that name, in one step: a reader of the new name finds the old file or the
// whole new one, never a part. Throws Error(from + ": " + reason). Windows:
// MoveFileExW with MOVEFILE_REPLACE_EXISTING, which is refused while the
// file at the new name is open without FILE_SHARE_DELETE or is being removed.
void renameFile(const std::string& from, const std::string& to);

// Sets the file's modification time to now, by the clock the system stamps
// files with; false when it cannot be set. The file's bytes are untouched.
bool touchFile(const std::string& path);

// The whole file, read through a handle that lets others read it, rename a
// file over its name or remove it meanwhile (Windows: FILE_SHARE_READ and
// FILE_SHARE_DELETE; the bytes read are the file's as it was opened).
// Nothing when it cannot be opened or read, whatever the reason.
std::optional<std::string> readWholeFile(const std::string& path);

// A file directly in a folder, as listFiles gives it: the bare name, its size
// and its modification time in FileStamp units.
struct ListedFile {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t time = 0;
};

// The files directly in the folder, in file-system order; folders, links and
// other entries are left out (POSIX: links are not followed; Windows: an
// entry that is a reparse point is left out). No folder at the path (nothing,
// or a file) gives none; a folder that cannot be listed throws
// Error(path + ": " + reason). An entry removed while the folder is listed
// may be left out or given.
std::vector<ListedFile> listFiles(const std::string& path);

// Whether a regular file stands at the path, links followed: never a
// folder, a device, a FIFO or a socket (POSIX: S_ISREG; Windows: neither a
// folder nor a device).
bool isRegularFile(const std::string& path);

// Whether the entry at the path is itself a link (POSIX: a symbolic link;
// Windows: a reparse point, a symbolic link or a junction), not followed.
// False when nothing stands there or it cannot be told.
bool isLink(const std::string& path);

// A file made new for writing (created, or an existing one emptied), that
// others may read meanwhile. Move-only; closed exactly once.
class OutputFile {
 public:
  // Throws Error(path + ": " + reason) when the file cannot be made.
  explicit OutputFile(const std::string& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all the bytes; throws Error(path + ": " + reason) when it cannot.
  void write(std::string_view bytes);
  // Closes the file, so that a failure that shows only then (a full disk on
  // a file system that writes back late) is told: throws as write does.
  void close();

 private:
  std::string path_;
  void* handle_;  // HANDLE on Windows, a descriptor cast to a pointer on POSIX
};

// A file opened for reading that others may read but not write at the same
// time. Move-only; closed exactly once.
class InputFile {
 public:
  // Throws Error when the file cannot be opened.
  explicit InputFile(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads up to size bytes; returns 0 at the end. Throws Error on failure.
  std::size_t read(char* buffer, std::size_t size);

  // Reads up to size bytes from the offset on, fewer only at the end (0 past
  // it); where read goes on after it is not said. Throws Error on failure.
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size);

 private:
  void* handle_;  // HANDLE on Windows, a descriptor cast to a pointer on POSIX
};

}  // namespace platform
