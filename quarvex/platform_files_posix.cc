#include "platform_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "platform_posix_support.h"

namespace platform {

std::string currentDirectory() {
  std::string dir(256, '\0');
  for (;;) {
    if (::getcwd(dir.data(), dir.size()) != nullptr) {
      dir.resize(std::char_traits<char>::length(dir.c_str()));
      return dir;
    }
    if (errno != ERANGE) throw fileSystemError("getcwd", errnoReason(errno));
    dir.resize(dir.size() * 2);
  }
}

void changeDirectory(const std::string& path) {
  if (holdsNul(path)) throw fileSystemError(path, errnoReason(EINVAL));
  if (::chdir(path.c_str()) != 0) throw fileSystemError(path, errnoReason(errno));
}

// A dangling symbolic link is an entry too, as it is for the Windows attribute
// query, which does not follow links.
bool exists(const std::string& path) {
  struct stat st;
  return !holdsNul(path) && ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> canonicalPath(const std::string& path) {
  if (holdsNul(path)) return std::nullopt;
  // Allocated by realpath itself, so that no length limit applies.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (resolved == nullptr) return std::nullopt;
  return std::string(resolved.get());
}

namespace {

Attributes fromStat(const struct stat& st) {
  Attributes result;
  result.directory = S_ISDIR(st.st_mode);
  result.id = FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return result;
}

// The attributes of name in the folder dirFd (AT_FDCWD: name is a path), or
// the errno that failed the query: ENOENT when nothing of that name is there
// at all. A link whose target does not exist (ENOENT, or ENOTDIR for a target
// below a file) is reported as what it is rather than failing the walk of a
// whole tree over it; a link to itself (ELOOP) still fails.
int queryAttributes(int dirFd, const char* name, Attributes& result) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, 0) == 0) {
    result = fromStat(st);
    return 0;
  }
  const int err = errno;
  if (err != ENOENT && err != ENOTDIR) return err;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    result = Attributes{};
    result.linkToNothing = true;
  } else {
    // Created between the two queries: what is there now.
    result = fromStat(st);
  }
  return 0;
}

}  // namespace

Attributes attributes(const std::string& path) {
  if (holdsNul(path)) throw fileSystemError(path, errnoReason(EINVAL));
  Attributes result;
  if (const int err = queryAttributes(AT_FDCWD, path.c_str(), result)) throw fileSystemError(path, errnoReason(err));
  return result;
}

std::optional<FolderId> folderId(const std::string& path, const Attributes& known) {
  if (known.id) return known.id;
  struct stat st;
  if (holdsNul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fromStat(st).id;
}

bool isPlainFile(const std::string& path) {
  struct stat st;
  return !holdsNul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (holdsNul(path)) return names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

std::vector<DirectoryEntry> scanDirectory(const std::string& path) {
  std::vector<DirectoryEntry> entries;
  if (holdsNul(path)) return entries;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return entries;
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* found = ::readdir(dir.get())) {
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry& entry = entries.emplace_back();
    entry.name = name;
    int err;
    if (path.size() + 1 + name.size() < PATH_MAX) {
      err = queryAttributes(dirFd, found->d_name, entry.attributes);
    } else {
      err = queryAttributes(AT_FDCWD, (path + '/' + entry.name).c_str(), entry.attributes);
    }
    if (err == ENOENT) {
      entries.pop_back();
    } else if (err != 0) {
      entry.errorReason = errnoReason(err);
    }
  }
  return entries;
}

void createDirectory(const std::string& path) {
  if (holdsNul(path)) throw fileSystemError(path, errnoReason(EINVAL));
  if (::mkdir(path.c_str(), 0777) != 0) throw fileSystemError(path, errnoReason(errno));
}

void writeFile(const std::string& path, std::string_view bytes) {
  if (holdsNul(path)) throw fileSystemError(path, errnoReason(EINVAL));
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw fileSystemError(path, errnoReason(errno));
  Fd file(fd);
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw fileSystemError(path, errnoReason(n < 0 ? errno : ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A full disk may show only here, on file systems that write back late.
  if (::close(file.release()) != 0) throw fileSystemError(path, errnoReason(errno));
}

namespace {

// What a stat of a path (dirFd and name, as for fstatat) says, links
// followed.
std::optional<FileInfo> queryInfo(int dirFd, const char* name) {
  FileInfo info;
  struct stat st;
  if (::fstatat(dirFd, name, &st, 0) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return info;
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    info.kind = FileInfo::Kind::directory;
    return info;
  }
  info.kind = FileInfo::Kind::file;
  info.stamp.size = static_cast<std::uint64_t>(st.st_size);
  info.stamp.time = nanoseconds(st.st_mtim);
  info.stamp.changeTime = nanoseconds(st.st_ctim);
  info.stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  info.stamp.index = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

// Where the name of a path starts, npos for a path without a folder or one
// that ends in a separator.
std::size_t nameStart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return std::string_view::npos;
  return slash + 1;
}

}  // namespace

std::optional<FileInfo> fileInfo(const std::string& path) {
  if (holdsNul(path)) return FileInfo{};
  return queryInfo(AT_FDCWD, path.c_str());
}

std::vector<std::optional<FileInfo>> fileInfos(const std::vector<std::string>& paths) {
  std::vector<std::optional<FileInfo>> infos;
  infos.reserve(paths.size());
  // A run of paths in one folder (the sources, the modules of a library) is
  // queried relative to the open folder, as the walk does, so that the kernel
  // does not walk the folder's path again for each of them.
  Fd folder;
  std::string_view folderPath;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const std::size_t name = holdsNul(path) ? std::string_view::npos : nameStart(path);
    const std::string_view dir = name == std::string_view::npos ? std::string_view() : std::string_view(path).substr(0, name);
    if (name != std::string_view::npos && dir != folderPath) {
      folder.close();
      folderPath = {};
      // Opened only for a run of two or more: for one path, a stat is as quick.
      const bool run = i + 1 < paths.size() && std::string_view(paths[i + 1]).substr(0, name) == dir &&
                       nameStart(paths[i + 1]) == name;
      if (run) {
        const std::string opened(dir.substr(0, dir.size() == 1 ? 1 : dir.size() - 1));
        const int fd = ::open(opened.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
          folder = Fd(fd);
          folderPath = dir;
        }
      }
    }
    if (name != std::string_view::npos && dir == folderPath && folder.get() >= 0) {
      infos.push_back(queryInfo(folder.get(), path.c_str() + name));
    } else {
      infos.push_back(fileInfo(path));
    }
  }
  return infos;
}

namespace {

EntryStamp entryStamp(const struct stat& st) {
  return {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, nanoseconds(st.st_ctim)};
}

}  // namespace

std::vector<std::optional<FolderStamp>> folderStamps(const std::vector<std::string>& paths) {
  std::vector<std::optional<FolderStamp>> stamps;
  stamps.reserve(paths.size());
  for (const std::string& path : paths) {
    std::optional<FolderStamp>& stamp = stamps.emplace_back();
    struct stat st;
    if (holdsNul(path) || ::lstat(path.c_str(), &st) != 0) continue;
    FolderStamp found{entryStamp(st), std::nullopt};
    if (S_ISLNK(st.st_mode)) {
      if (::stat(path.c_str(), &st) != 0) continue;
      found.linkTarget = entryStamp(st);
    }
    stamp = found;
  }
  return stamps;
}

std::int64_t fileSystemNow() {
  struct timespec now;
  // The kernel stamps files from the coarse clock, which lags the precise one
  // by up to a tick: a precise reading could be later than the stamp of a
  // file written right after it.
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

void removeFile(const std::string& path) {
  if (holdsNul(path)) return;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    throw fileSystemError(path, errnoReason(errno));
  }
}

void removeTree(const std::string& path) {
  if (holdsNul(path)) return;
  // Depth first, and links not followed: a link is removed as a file.
  ::nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int type, struct FTW*) {
        // What cannot be removed stays; the walk goes on.
        if (type == FTW_DP) {
          ::rmdir(entry);
        } else {
          ::unlink(entry);
        }
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void renameFile(const std::string& from, const std::string& to) {
  if (holdsNul(from) || holdsNul(to)) throw fileSystemError(from, errnoReason(EINVAL));
  if (::rename(from.c_str(), to.c_str()) != 0) throw fileSystemError(from, errnoReason(errno));
}

bool touchFile(const std::string& path) {
  // Both times to now: a null list of times means the current time.
  return !holdsNul(path) && ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  if (holdsNul(path)) return std::nullopt;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  Fd file(fd);
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  constexpr std::size_t kChunk = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer.get(), static_cast<std::size_t>(n));
  }
}

std::vector<ListedFile> listFiles(const std::string& path) {
  std::vector<ListedFile> files;
  if (holdsNul(path)) throw fileSystemError(path, errnoReason(EINVAL));
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) {
    // A file in the folder's place is no folder either, as on Windows.
    if (errno == ENOENT || errno == ENOTDIR) return files;
    throw fileSystemError(path, errnoReason(errno));
  }
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    // Only "." and ".." need the stat to be told from files.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({entry->d_name, static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim)});
  }
  return files;
}

InputFile::InputFile(const std::string& path) : handle_(handleOf(-1)) {
  if (holdsNul(path)) throw fileSystemError(path, errnoReason(EINVAL));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw fileSystemError(path, errnoReason(errno));
  Fd owner(fd);
  // A directory opens on POSIX but is no file to read; Windows refuses it.
  struct stat st;
  if (::fstat(fd, &st) != 0) throw fileSystemError(path, errnoReason(errno));
  if (S_ISDIR(st.st_mode)) throw fileSystemError(path, errnoReason(EISDIR));
  handle_ = handleOf(owner.release());
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, handleOf(-1))) {}

InputFile::~InputFile() { Fd closer(fdOf(handle_)); }

std::size_t InputFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fdOf(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw Error("read: " + errnoReason(errno));
  }
}

std::size_t InputFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fdOf(handle_), buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n == 0) break;
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      throw Error("read: " + errnoReason(errno));
    }
  }
  return got;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return !holdsNul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isLink(const std::string& path) {
  struct stat st;
  return !holdsNul(path) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

OutputFile::OutputFile(const std::string& path) : path_(path), handle_(handleOf(-1)) {
  if (holdsNul(path)) throw fileSystemError(path, errnoReason(EINVAL));
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw fileSystemError(path, errnoReason(errno));
  handle_ = handleOf(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, handleOf(-1))) {}

OutputFile::~OutputFile() { Fd closer(fdOf(handle_)); }

void OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fdOf(handle_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw fileSystemError(path_, errnoReason(n < 0 ? errno : ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OutputFile::close() {
  Fd file(fdOf(std::exchange(handle_, handleOf(-1))));
  if (file.get() >= 0 && ::close(file.release()) != 0) throw fileSystemError(path_, errnoReason(errno));
}

}  // namespace platform
