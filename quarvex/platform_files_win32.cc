#include "platform_files.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.h"
#include "platform_win32_support.h"

namespace platform {

namespace {

// The one owner of a directory search.
class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (valid()) FindClose(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

Error invalidPath(const std::string& path) { return fileSystemError(path, systemErrorReason(ERROR_INVALID_PARAMETER)); }

}  // namespace

std::string currentDirectory() {
  std::wstring dir;
  DWORD size = MAX_PATH;
  for (;;) {
    dir.resize(size);
    const DWORD n = GetCurrentDirectoryW(size, dir.data());
    if (n == 0) throw fileSystemError("getcwd", lastErrorReason());
    // On success n excludes the NUL; when the buffer is too small it is the
    // size needed including it.
    if (n < size) return toUtf8(dir.data(), n);
    size = n;
  }
}

void changeDirectory(const std::string& path) {
  if (holdsNul(path)) throw invalidPath(path);
  if (!SetCurrentDirectoryW(toWide(path).c_str())) throw fileSystemError(path, lastErrorReason());
}

bool exists(const std::string& path) {
  return !holdsNul(path) && GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> canonicalPath(const std::string& path) {
  if (holdsNul(path)) return std::nullopt;
  // Opened for no access at all, which no sharing mode refuses; a folder
  // opens only with backup semantics.
  const Handle entry(CreateFileW(toWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (entry.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(entry.get(), name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    // On success n excludes the NUL; when the buffer is too small it is the
    // size needed including it.
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(n);
  }
  std::wstring_view full(name);
  if (full.starts_with(L"\\\\?\\UNC\\")) {
    return "\\\\" + toUtf8(full.data() + 8, full.size() - 8);
  }
  if (full.starts_with(L"\\\\?\\")) full.remove_prefix(4);
  return toUtf8(full.data(), full.size());
}

namespace {

bool meansMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

// The attributes at path, or the error code that failed the query. The
// attributes are the entry's own, a link's too; a link that is no folder is
// opened through once, to tell whether its target is there.
DWORD queryAttributes(const std::string& path, Attributes& result) {
  const std::wstring wide = toWide(path);
  const DWORD a = GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return GetLastError();
  result.directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  result.hidden = (a & FILE_ATTRIBUTE_HIDDEN) != 0;
  result.system = (a & FILE_ATTRIBUTE_SYSTEM) != 0;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !result.directory) {
    const Handle target(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Any other failure (a placeholder of a cloud file, no access) says
    // nothing about the target: the entry stays what its attributes say.
    if (target.get() == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      result.linkToNothing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
  }
  return ERROR_SUCCESS;
}

// The identity of an opened file or folder as the file system gives it:
// the 128-bit ID of FileIdInfo, or where that is not supported the 64-bit
// index of GetFileInformationByHandle (which need not be unique on ReFS).
std::optional<FolderId> idOf(HANDLE h) {
  FolderId id;
  FILE_ID_INFO full;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandleEx(h, FileIdInfo, &full, sizeof full)) {
    id.volume = full.VolumeSerialNumber;
    std::memcpy(&id.index, full.FileId.Identifier, sizeof id.index);
    std::memcpy(&id.indexHigh, full.FileId.Identifier + sizeof id.index, sizeof id.indexHigh);
  } else if (GetFileInformationByHandle(h, &info)) {
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  } else {
    return std::nullopt;
  }
  return id;
}

}  // namespace

Attributes attributes(const std::string& path) {
  if (holdsNul(path)) throw invalidPath(path);
  Attributes result;
  if (const DWORD err = queryAttributes(path, result)) throw fileSystemError(path, systemErrorReason(err));
  return result;
}

std::optional<FolderId> folderId(const std::string& path, const Attributes&) {
  if (holdsNul(path)) return std::nullopt;
  // A folder opens only with backup semantics; links and junctions are
  // followed to the folder they lead to.
  const Handle folder(CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FolderId> found = idOf(folder.get());
  if (!found) return std::nullopt;
  const FolderId& id = *found;
  // A file system without file IDs gives 0 for every entry, and all ones
  // stands for an ID that cannot be given: taken as identities, they would
  // make every folder a link back to the root.
  const bool none = id.index == 0 && id.indexHigh == 0;
  const bool invalid = id.index == UINT64_MAX && (id.indexHigh == 0 || id.indexHigh == UINT64_MAX);
  if (none || invalid) return std::nullopt;
  return id;
}

bool isPlainFile(const std::string& path) {
  if (holdsNul(path)) return false;
  const DWORD a = GetFileAttributesW(toWide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES &&
         (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (holdsNul(path)) return names;
  std::string pattern = path;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW entry;
  const FindHandle search(FindFirstFileW(toWide(pattern).c_str(), &entry));
  if (!search.valid()) return names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(toUtf8(name.data(), name.size()));
  } while (FindNextFileW(search.get(), &entry));
  return names;
}

namespace {

// The folder's full path in the form that the system takes as written,
// without removing a trailing dot or blank from a name below it.
std::wstring literalFolder(const std::string& folder) {
  const std::wstring wide = toWide(folder);
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return {};
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Whether the folder still holds an entry of exactly that name. A search
// that cannot be made says yes: only what is surely gone is left out.
bool stillListed(const std::string& folder, const std::string& name) {
  const std::wstring literal = literalFolder(folder);
  if (literal.empty()) return true;
  const std::wstring wideName = toWide(name);
  std::wstring pattern = literal;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += wideName;
  WIN32_FIND_DATAW found;
  const FindHandle search(FindFirstFileW(pattern.c_str(), &found));
  if (!search.valid()) {
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  do {
    if (wideName == found.cFileName) return true;
  } while (FindNextFileW(search.get(), &found));
  return false;
}

}  // namespace

std::vector<DirectoryEntry> scanDirectory(const std::string& path) {
  std::vector<DirectoryEntry> entries;
  for (std::string& name : listDirectory(path)) {
    DirectoryEntry& entry = entries.emplace_back();
    const std::string full = path + '\\' + name;
    DWORD err = queryAttributes(full, entry.attributes);
    // Found by the search, the name is either one that the query cannot
    // take as written, or a file of that name written again since (a tool
    // that writes and removes it over and over): asked again, the second
    // is found, mostly at once, and the first never.
    bool gone = false;
    for (int round = 0; round < 8 && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND); ++round) {
      if (!stillListed(path, name)) {
        gone = true;
        break;
      }
      err = queryAttributes(full, entry.attributes);
    }
    if (gone) {
      entries.pop_back();
      continue;
    }
    if (err != ERROR_SUCCESS) entry.errorReason = systemErrorReason(err);
    entry.name = std::move(name);
  }
  return entries;
}

void createDirectory(const std::string& path) {
  if (holdsNul(path)) throw invalidPath(path);
  if (!CreateDirectoryW(toWide(path).c_str(), nullptr)) throw fileSystemError(path, lastErrorReason());
}

void writeFile(const std::string& path, std::string_view bytes) {
  if (holdsNul(path)) throw invalidPath(path);
  Handle file(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) throw fileSystemError(path, lastErrorReason());
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > kWriteChunk ? kWriteChunk : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) throw fileSystemError(path, lastErrorReason());
    if (written == 0) throw fileSystemError(path, systemErrorReason(ERROR_HANDLE_DISK_FULL));
    bytes.remove_prefix(written);
  }
  if (!CloseHandle(file.release())) throw fileSystemError(path, lastErrorReason());
}

namespace {

std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// The fields both queries give, so that a file queried on its own and one
// found in its folder's listing get the same stamp.
FileInfo infoFrom(DWORD attributes, std::uint64_t size, std::int64_t written, std::int64_t changed,
                  std::uint64_t volume, std::uint64_t index) {
  FileInfo info;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = FileInfo::Kind::directory;
    return info;
  }
  info.kind = FileInfo::Kind::file;
  info.stamp = {size, written, changed, volume, index};
  return info;
}

std::optional<FileInfo> queryOne(const std::wstring& wide) {
  // Opened for its attributes only: links are followed to their target, and
  // no sharing mode of another program refuses this access.
  const Handle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    if (meansMissing(GetLastError())) return FileInfo{};
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION by;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(file.get(), &by) ||
      !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  return infoFrom(by.dwFileAttributes, (static_cast<std::uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow,
                  basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart, by.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(by.nFileIndexHigh) << 32) | by.nFileIndexLow);
}

// Where a path's name starts, when its folder can be listed in its stead:
// npos for a bare name, and for a name that the system would change before
// looking it up (a trailing dot or blank, "." and ".."), which a listing
// never holds as written.
std::size_t nameStart(const std::string& path) {
  const std::size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos || sep + 1 == path.size()) return std::string::npos;
  const std::string_view name = std::string_view(path).substr(sep + 1);
  if (name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return std::string::npos;
  return sep + 1;
}

// The folder part of a path, a root keeping its separator: "C:" alone would
// be the current directory of drive C.
std::string folderOf(const std::string& path, std::size_t nameStart) {
  const std::size_t sep = nameStart - 1;
  const bool root = sep == 0 || (sep == 2 && path[1] == ':');
  return path.substr(0, root ? sep + 1 : sep);
}

// Fills infos[i] for every i in wanted whose name the folder's listing holds
// as written and that is no link; the rest stay as they were.
void queryFolder(const std::string& folder, const std::vector<std::string>& paths,
                 const std::vector<std::size_t>& wanted, std::size_t nameAt,
                 std::vector<std::optional<FileInfo>>& infos, std::vector<bool>& found) {
  std::unordered_map<std::wstring, std::size_t> byName;
  for (const std::size_t i : wanted) byName.emplace(toWide(paths[i].substr(nameAt)), i);
  const Handle dir(CreateFileW(toWide(folder).c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION folderInfo;
  if (dir.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(dir.get(), &folderInfo)) return;
  // The entries are 8-byte aligned within the buffer.
  constexpr std::size_t kBytes = 64 * 1024;
  const std::unique_ptr<LONGLONG[]> buffer(new LONGLONG[kBytes / sizeof(LONGLONG)]);
  char* const bytes = reinterpret_cast<char*>(buffer.get());
  // Each call continues the listing; the end is ERROR_NO_MORE_FILES, and any
  // other failure leaves the rest to the queries of their own.
  while (GetFileInformationByHandleEx(dir.get(), FileIdBothDirectoryInfo, bytes, kBytes)) {
    std::size_t offset = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      const auto hit = byName.find(name);
      if (hit != byName.end() && (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        infos[hit->second] = infoFrom(entry->FileAttributes, static_cast<std::uint64_t>(entry->EndOfFile.QuadPart),
                                      entry->LastWriteTime.QuadPart, entry->ChangeTime.QuadPart,
                                      folderInfo.dwVolumeSerialNumber,
                                      static_cast<std::uint64_t>(entry->FileId.QuadPart));
        found[hit->second] = true;
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

}  // namespace

std::optional<FileInfo> fileInfo(const std::string& path) {
  if (holdsNul(path)) return FileInfo{};
  return queryOne(toWide(path));
}

std::vector<std::optional<FileInfo>> fileInfos(const std::vector<std::string>& paths) {
  std::vector<std::optional<FileInfo>> infos(paths.size());
  std::vector<bool> found(paths.size(), false);
  // The paths of each folder, in the order first seen.
  std::map<std::string, std::vector<std::size_t>> folders;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::size_t at = holdsNul(paths[i]) ? std::string::npos : nameStart(paths[i]);
    if (at != std::string::npos) folders[paths[i].substr(0, at)].push_back(i);
  }
  for (const auto& [folderWithSeparator, wanted] : folders) {
    // One file is as quickly opened as its folder is listed.
    if (wanted.size() < 2) continue;
    const std::size_t at = folderWithSeparator.size();
    queryFolder(folderOf(paths[wanted.front()], at), paths, wanted, at, infos, found);
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!found[i]) infos[i] = fileInfo(paths[i]);
  }
  return infos;
}

namespace {

// The stamp of what the path names, opened with the given flags, and its
// attributes; nothing when it cannot be opened or queried.
std::optional<EntryStamp> openedStamp(const std::wstring& wide, DWORD flags, DWORD* attributes) {
  const Handle entry(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
  if (entry.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  FILE_BASIC_INFO basic;
  const std::optional<FolderId> id = idOf(entry.get());
  if (!id || !GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic)) return std::nullopt;
  if (attributes != nullptr) *attributes = basic.FileAttributes;
  return EntryStamp{*id, basic.ChangeTime.QuadPart};
}

}  // namespace

std::vector<std::optional<FolderStamp>> folderStamps(const std::vector<std::string>& paths) {
  std::vector<std::optional<FolderStamp>> stamps;
  stamps.reserve(paths.size());
  for (const std::string& path : paths) {
    std::optional<FolderStamp>& stamp = stamps.emplace_back();
    if (holdsNul(path)) continue;
    const std::wstring wide = toWide(path);
    DWORD attributes = 0;
    const std::optional<EntryStamp> entry = openedStamp(wide, FILE_FLAG_OPEN_REPARSE_POINT, &attributes);
    if (!entry) continue;
    FolderStamp found{*entry, std::nullopt};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      found.linkTarget = openedStamp(wide, 0, nullptr);
      if (!found.linkTarget) continue;
    }
    stamp = found;
  }
  return stamps;
}

std::int64_t fileSystemNow() {
  // The system time that NTFS stamps files with, not the precise clock, which
  // runs ahead of it by up to a tick.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ticks(now);
}

void removeFile(const std::string& path) {
  if (holdsNul(path)) return;
  const std::wstring wide = toWide(path);
  if (DeleteFileW(wide.c_str())) return;
  DWORD error = GetLastError();
  // DeleteFileW refuses a read-only file; a POSIX unlink does not look at the
  // file's own permissions, and neither does this call.
  const DWORD a = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0 && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const DWORD writable = a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (SetFileAttributesW(wide.c_str(), writable) && DeleteFileW(wide.c_str())) return;
    error = GetLastError();
  }
  if (!meansMissing(error)) throw fileSystemError(path, systemErrorReason(error));
}

void removeTree(const std::string& path) {
  if (holdsNul(path)) return;
  const std::wstring wide = toWide(path);
  const DWORD a = GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // A junction or a link to a folder goes as the link, its target kept.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    for (const std::string& name : listDirectory(path)) removeTree(path + '\\' + name);
    RemoveDirectoryW(wide.c_str());
  } else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RemoveDirectoryW(wide.c_str());
  } else {
    try {
      removeFile(path);
    } catch (const Error&) {
    }
  }
}

void renameFile(const std::string& from, const std::string& to) {
  if (holdsNul(from) || holdsNul(to)) throw invalidPath(from);
  if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw fileSystemError(from, lastErrorReason());
  }
}

bool touchFile(const std::string& path) {
  if (holdsNul(path)) return false;
  const Handle file(CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return SetFileTime(file.get(), nullptr, nullptr, &now) != 0;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  if (holdsNul(path)) return std::nullopt;
  const Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  const std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer.get(), kReadChunk, &n, nullptr)) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer.get(), n);
  }
}

std::vector<ListedFile> listFiles(const std::string& path) {
  std::vector<ListedFile> files;
  if (holdsNul(path)) throw invalidPath(path);
  std::string pattern = path;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW entry;
  const FindHandle search(FindFirstFileW(toWide(pattern).c_str(), &entry));
  if (!search.valid()) {
    const DWORD error = GetLastError();
    // An empty folder still holds "." and ".."; no entry at all means no
    // folder. A file in its place gives ERROR_DIRECTORY (ERROR_INVALID_NAME
    // under wine).
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
        error == ERROR_INVALID_NAME) {
      return files;
    }
    throw fileSystemError(path, systemErrorReason(error));
  }
  do {
    constexpr DWORD kNotFiles = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((entry.dwFileAttributes & kNotFiles) != 0) continue;
    const std::wstring_view name = entry.cFileName;
    files.push_back({toUtf8(name.data(), name.size()),
                     (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow,
                     ticks(entry.ftLastWriteTime)});
  } while (FindNextFileW(search.get(), &entry));
  return files;
}

InputFile::InputFile(const std::string& path) : handle_(INVALID_HANDLE_VALUE) {
  if (holdsNul(path)) throw invalidPath(path);
  handle_ = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) throw fileSystemError(path, lastErrorReason());
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

InputFile::~InputFile() { Handle closer(handle_); }

std::size_t InputFile::read(char* buffer, std::size_t size) {
  const DWORD wanted = size > kReadChunk ? kReadChunk : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!ReadFile(handle_, buffer, wanted, &n, nullptr)) throw Error("read: " + lastErrorReason());
  return n;
}

std::size_t InputFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    // A synchronous handle reads at the overlapped offset, and reports the
    // end of the file as an error of its own.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((offset + got) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    const std::size_t left = size - got;
    const DWORD wanted = left > kReadChunk ? kReadChunk : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!ReadFile(handle_, buffer + got, wanted, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw Error("read: " + lastErrorReason());
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool isRegularFile(const std::string& path) {
  if (holdsNul(path)) return false;
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool isLink(const std::string& path) {
  if (holdsNul(path)) return false;
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

OutputFile::OutputFile(const std::string& path) : path_(path), handle_(INVALID_HANDLE_VALUE) {
  if (holdsNul(path)) throw invalidPath(path);
  handle_ = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) throw fileSystemError(path, lastErrorReason());
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

OutputFile::~OutputFile() { Handle closer(handle_); }

void OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > kWriteChunk ? kWriteChunk : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) throw fileSystemError(path_, lastErrorReason());
    if (written == 0) throw fileSystemError(path_, systemErrorReason(ERROR_HANDLE_DISK_FULL));
    bytes.remove_prefix(written);
  }
}

void OutputFile::close() {
  Handle file(std::exchange(handle_, INVALID_HANDLE_VALUE));
  if (file.get() != INVALID_HANDLE_VALUE && !CloseHandle(file.release())) {
    throw fileSystemError(path_, lastErrorReason());
  }
}

}  // namespace platform
