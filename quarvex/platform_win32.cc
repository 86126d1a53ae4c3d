#include "platform.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <utility>

#include "command_limit.h"
#include "console.h"
#include "error.h"
#include "text.h"

namespace platform {
namespace {

// The one owner of a kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void close() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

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

std::string lastErrorReason() { return systemErrorReason(GetLastError()); }

// The system calls take NUL-terminated strings, in which a NUL would end the
// path (or the command line) early and name another file. A string that holds
// one names nothing.
bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Error invalidPath(const std::string& path) { return fileSystemError(path, systemErrorReason(ERROR_INVALID_PARAMETER)); }

// Names travel as UTF-8 above this layer and as UTF-16 below it.
std::wstring toWide(const std::string& s) {
  if (s.empty()) return {};
  const int size = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), size, wide.data(), n);
  return wide;
}

std::string toUtf8(const wchar_t* s, std::size_t length) {
  if (length == 0) return {};
  const int size = static_cast<int>(length);
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

constexpr DWORD kReadChunk = 64 * 1024;
constexpr DWORD kWriteChunk = 1024 * 1024;

}  // namespace

std::string programPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A truncated path comes back filling the buffer; keep what ends at its NUL.
  return std::string(path, strnlen(path, n));
}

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

std::optional<std::string> getEnv(const std::string& name) {
  std::string value(256, '\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableA(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n excludes the NUL; when the buffer is too small it is the
    // size needed including it.
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

bool isLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

unsigned processorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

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

std::optional<FileLock> FileLock::acquire(const std::string& path, const std::function<void()>& onWait) {
  if (holdsNul(path)) return std::nullopt;
  // No security attributes: the handle is not inherited, so a compiler that
  // outlives this process cannot keep the lock.
  Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  // The first byte stands for the whole file; nobody reads it.
  OVERLAPPED at{};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    if (GetLastError() != ERROR_LOCK_VIOLATION) return std::nullopt;
    onWait();
    OVERLAPPED again{};
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &again)) return std::nullopt;
  }
  return FileLock(file.release());
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// Closing the handle releases its lock.
FileLock::~FileLock() { Handle closer(handle_); }

bool commandLineFits(std::string_view commandLine) { return command_limit::fitsWindows(commandLine); }

namespace {

// Starts the program with no standard input and both output streams into
// writeEnd, inheriting the handles that are inheritable.
bool startWithOutputTo(std::string_view commandLine, HANDLE writeEnd, PROCESS_INFORMATION& info) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  // CreateProcessA may write into the command line, so it gets a copy.
  std::string writable(commandLine);
  // CreateProcessA would stop reading at a NUL and start a shorter command.
  return !holdsNul(commandLine) && CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE,
                                                  NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info);
}

}  // namespace

bool runProcess(std::string_view commandLine, const LineHandler& onLine, int* exitStatus, unsigned waitMs,
                RunEnding* ending) {
  RunEnding unused;
  RunEnding& endedAs = ending != nullptr ? *ending : unused;
  endedAs = RunEnding::notStarted;
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = nullptr;
  security.bInheritHandle = TRUE;
  HANDLE readHandle = nullptr;
  HANDLE writeHandle = nullptr;
  if (!CreatePipe(&readHandle, &writeHandle, &security, 0)) {
    console::printLine("Failed to create pipe !");
    return false;
  }
  Handle readEnd(readHandle);
  Handle writeEnd(writeHandle);

  PROCESS_INFORMATION info{};
  if (!startWithOutputTo(commandLine, writeEnd.get(), info)) {
    readEnd.close();
    writeEnd.close();
    console::printLine("Failed to create proccess !");
    return false;
  }
  // Declared in this order so that, on every path, the thread handle is
  // closed before the process handle.
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // Only the child (and what it starts) holds the write end now, so the end
  // of the output comes when they have closed it.
  writeEnd.close();

  text::LineSplitter splitter;
  const auto handOn = [&onLine](std::string_view line) { onLine(line); };
  const std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  for (;;) {
    DWORD n = 0;
    // A failed read, ERROR_BROKEN_PIPE included, is the end of the output.
    if (!ReadFile(readEnd.get(), buffer.get(), kReadChunk, &n, nullptr) || n == 0) break;
    splitter.feed(std::string_view(buffer.get(), n), handOn);
    console::flush();
  }
  splitter.finish(handOn);
  console::flush();
  readEnd.close();

  const bool ended = WaitForSingleObject(process.get(), waitMs) == WAIT_OBJECT_0;
  endedAs = ended ? RunEnding::exited : RunEnding::timedOut;
  if (ended) {
    DWORD code = 0;
    if (exitStatus != nullptr && GetExitCodeProcess(process.get(), &code)) *exitStatus = static_cast<int>(code);
  } else {
    DWORD code = 0;
    if (GetExitCodeThread(thread.get(), &code) && code == STILL_ACTIVE) {
      TerminateThread(thread.get(), code);
      console::printLine("Thread killed");
    }
  }
  thread.close();
  process.close();
  return ended;
}

namespace {

// One program of a ProcessSet. Its reader thread reads the pipe to its end,
// waits for the program as runProcess does and leaves the result here; the
// handles stay with the set, which closes them once the thread has ended.
struct SetChild {
  std::size_t tag;
  unsigned waitMs;
  Handle readEnd;
  Handle process;  // declared before thread: closed after it
  Handle thread;
  Handle reader;
  ProcessSet::Ended result;
  struct Shared* shared;
};

// What the reader threads hand to the main thread.
struct Shared {
  SRWLOCK lock = SRWLOCK_INIT;
  std::deque<SetChild*> done;
  Handle ready{CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)};
};

DWORD WINAPI readChild(void* param) {
  SetChild& c = *static_cast<SetChild*>(param);
  const std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  for (;;) {
    DWORD n = 0;
    // A failed read, ERROR_BROKEN_PIPE included, is the end of the output.
    if (!ReadFile(c.readEnd.get(), buffer.get(), kReadChunk, &n, nullptr) || n == 0) break;
    c.result.output.append(buffer.get(), n);
  }
  c.readEnd.close();
  if (WaitForSingleObject(c.process.get(), c.waitMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    c.result.ending = RunEnding::exited;
    if (GetExitCodeProcess(c.process.get(), &code)) c.result.exitStatus = static_cast<int>(code);
  } else {
    c.result.ending = RunEnding::timedOut;
    DWORD code = 0;
    if (GetExitCodeThread(c.thread.get(), &code) && code == STILL_ACTIVE) {
      TerminateThread(c.thread.get(), code);
      c.result.notice = "Thread killed";
    }
  }
  AcquireSRWLockExclusive(&c.shared->lock);
  c.shared->done.push_back(&c);
  ReleaseSRWLockExclusive(&c.shared->lock);
  ReleaseSemaphore(c.shared->ready.get(), 1, nullptr);
  return 0;
}

}  // namespace

struct ProcessSet::State {
  Shared shared;
  std::vector<std::unique_ptr<SetChild>> children;  // started, not handed over
  std::deque<Ended> failed;                          // never started

  ~State() {
    // Only when something went wrong while programs ran: stop them, so that
    // the readers see the end of their pipes, and wait for the readers.
    for (const std::unique_ptr<SetChild>& c : children) {
      TerminateProcess(c->process.get(), 1);
      // A program that the compiler started may hold the pipe open still.
      CancelSynchronousIo(c->reader.get());
    }
    for (const std::unique_ptr<SetChild>& c : children) WaitForSingleObject(c->reader.get(), INFINITE);
  }
};

ProcessSet::ProcessSet() : state_(std::make_unique<State>()) {}

ProcessSet::~ProcessSet() = default;

void ProcessSet::start(std::size_t tag, std::string_view commandLine, unsigned waitMs) {
  // The read end is never inherited, and the write end only by this child:
  // programs started later must not hold another's pipe open.
  HANDLE readHandle = nullptr;
  HANDLE writeHandle = nullptr;
  if (state_->shared.ready.get() == nullptr || !CreatePipe(&readHandle, &writeHandle, nullptr, 0)) {
    state_->failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create pipe !"});
    return;
  }
  Handle readEnd(readHandle);
  Handle writeEnd(writeHandle);
  if (!SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    state_->failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create pipe !"});
    return;
  }
  PROCESS_INFORMATION info{};
  if (!startWithOutputTo(commandLine, writeEnd.get(), info)) {
    state_->failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
    return;
  }
  auto child = std::make_unique<SetChild>();
  child->tag = tag;
  child->waitMs = waitMs;
  child->readEnd = std::move(readEnd);
  child->process = Handle(info.hProcess);
  child->thread = Handle(info.hThread);
  child->result.tag = tag;
  child->shared = &state_->shared;
  writeEnd.close();
  child->reader = Handle(CreateThread(nullptr, 0, readChild, child.get(), 0, nullptr));
  if (child->reader.get() == nullptr) {
    // No thread to read it: the program is stopped, and reported as never
    // started, since none of its output could be shown.
    TerminateProcess(child->process.get(), 1);
    WaitForSingleObject(child->process.get(), INFINITE);
    state_->failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
    return;
  }
  state_->children.push_back(std::move(child));
}

std::size_t ProcessSet::pending() const { return state_->children.size() + state_->failed.size(); }

ProcessSet::Ended ProcessSet::wait() {
  if (!state_->failed.empty()) {
    Ended done = std::move(state_->failed.front());
    state_->failed.pop_front();
    return done;
  }
  if (state_->children.empty()) throw Error("no program to wait for");
  WaitForSingleObject(state_->shared.ready.get(), INFINITE);
  AcquireSRWLockExclusive(&state_->shared.lock);
  SetChild* finished = state_->shared.done.front();
  state_->shared.done.pop_front();
  ReleaseSRWLockExclusive(&state_->shared.lock);
  // The thread has nothing left to do but return.
  WaitForSingleObject(finished->reader.get(), INFINITE);
  Ended done = std::move(finished->result);
  auto& children = state_->children;
  children.erase(std::find_if(children.begin(), children.end(),
                              [finished](const std::unique_ptr<SetChild>& c) { return c.get() == finished; }));
  return done;
}

}  // namespace platform
