#include "platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Types and constants only: libcurl is loaded at run time, never linked.
#include <curl/curl.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "command_limit.h"
#include "command_line.h"
#include "console.h"
#include "error.h"
#include "text.h"

extern char** environ;

namespace platform {
namespace {

// errno mapped onto the Windows codes whose reasons the messages use, so that
// both builds word the same failure the same way. A folder where a file
// should be, and a read-only file system, are what Windows reports as access
// denied. Any other errno is the system's own text, with the number, since a
// bare number says nothing and may even read as another code's reason.
std::string errnoReason(int err) {
  switch (err) {
    case ENOENT: return systemErrorReason(2);
    case ENOTDIR: return systemErrorReason(3);
    case EMFILE:
    case ENFILE: return systemErrorReason(4);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return systemErrorReason(5);
    case ENOMEM: return systemErrorReason(8);
    case EINVAL: return systemErrorReason(87);
    default: break;
  }
  // In the reasons' own style: "file name too long (36)". A text that starts
  // with an abbreviation keeps its capitals.
  std::string reason = std::strerror(err);
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason + " (" + std::to_string(err) + ")";
}

// The system calls take C strings, in which a NUL would end the path early
// and name another file. A path that holds one names nothing.
bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The one owner of a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void close() {
    // Not retried on EINTR: Linux frees the descriptor even then, and a retry
    // could close one that another open has just been given.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The one owner of a started child: a child that was not reaped when its
// owner goes away (a line handler threw) is killed and reaped, so that no
// process or zombie outlives the call.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      reap(status, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // waitpid with EINTR retried; once it has reported the child (or failed for
  // good) the pid is no longer ours to signal.
  pid_t reap(int& status, int options) {
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, options);
    } while (r < 0 && errno == EINTR);
    if (r != 0) pid_ = -1;
    return r;
  }

 private:
  pid_t pid_;
};

enum class WaitResult { exited, timedOut, failed };

// An already finished child costs one waitpid; otherwise short sleeps that
// grow to 10 ms keep the cost low and the reaction quick.
WaitResult waitForChild(Child& child, unsigned waitMs, int& status) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    const pid_t r = child.reap(status, WNOHANG);
    if (r > 0) return WaitResult::exited;
    if (r < 0) return WaitResult::failed;
    const auto now = Clock::now();
    if (now >= deadline) return WaitResult::timedOut;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

// A child killed by a signal has no exit status of its own; it is reported
// the way shells do rather than read as garbage from the status word.
int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }

  // Standard input from /dev/null; standard output and error both into the
  // pipe. dup2 clears close-on-exec on the copies only, so the pipe's own two
  // descriptors stay behind and the child holds the write end just twice.
  bool redirect(int writeEnd) {
    return ok_ && ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, writeEnd, 1) == 0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, writeEnd, 2) == 0;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// Starts the program named by the first argument as given (no PATH search, a
// bare name is taken in the current directory) and without a shell. glibc's
// posix_spawn reports a failed exec as its result.
pid_t spawnChild(const std::vector<std::string>& args, int writeEnd) {
  if (args.empty()) return -1;
  for (const std::string& arg : args) {
    if (holdsNul(arg)) return -1;
  }
  SpawnActions actions;
  if (!actions.redirect(writeEnd)) return -1;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int fdOf(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }
void* handleOf(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)); }

}  // namespace

std::string programPath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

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

namespace {

Attributes fromStat(const struct stat& st) {
  Attributes result;
  result.directory = S_ISDIR(st.st_mode);
  result.id = FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return result;
}

// The attributes of name in the folder dirFd (AT_FDCWD: name is a path), or
// the errno that failed the query. A dangling link is reported as what it is,
// an entry that is no directory, rather than failing the walk of a whole tree
// over it.
int queryAttributes(int dirFd, const char* name, Attributes& result) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, 0) == 0) {
    result = fromStat(st);
    return 0;
  }
  const int err = errno;
  if (err != ENOENT || ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return err;
  result = Attributes{};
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
    if (err != 0) entry.errorReason = errnoReason(err);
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

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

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

std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

bool isLeadByte(unsigned char) { return false; }

unsigned processorCount() {
#ifdef __linux__
  // The standard library counts the processors online, however few of them
  // this process may use.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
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

std::optional<FileLock> FileLock::acquire(const std::string& path, const std::function<void()>& onWait) {
  if (holdsNul(path)) return std::nullopt;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  Fd owner(fd);
  // flock, not fcntl: its lock belongs to this open file, so that closing
  // some other descriptor of the same file elsewhere in the process cannot
  // drop it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::nullopt;
    onWait();
    int r;
    do {
      r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return std::nullopt;
  }
  return FileLock(handleOf(owner.release()));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, handleOf(-1))) {}

// Closing the only descriptor of the open file releases its lock.
FileLock::~FileLock() { Fd closer(fdOf(handle_)); }

bool commandLineFits(std::string_view commandLine) {
  const long argMax = ::sysconf(_SC_ARG_MAX);
  // No limit that the system can tell: nothing to decide from.
  if (argMax <= 0) return true;
  command_limit::ArgumentSpace space{static_cast<std::size_t>(argMax), SIZE_MAX};
#ifdef __linux__
  // glibc reports a quarter of the stack limit, however large; the kernel
  // caps the strings at three quarters of 8 MiB, and each at 32 pages.
  space.total = std::min<std::size_t>(space.total, 6u << 20);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) space.perString = 32 * static_cast<std::size_t>(page);
#endif
  // Room for what the system places beside the strings.
  constexpr std::size_t kMargin = 4096;
  space.total = space.total > kMargin ? space.total - kMargin : 0;
  command_limit::EnvironmentSize environment{0, 0};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    ++environment.strings;
    environment.bytes += std::char_traits<char>::length(*entry) + 1;
  }
  return command_limit::fitsPosix(splitCommandLine(commandLine), environment, space);
}

bool runProcess(std::string_view commandLine, const LineHandler& onLine, int* exitStatus, unsigned waitMs,
                RunEnding* ending) {
  RunEnding unused;
  RunEnding& endedAs = ending != nullptr ? *ending : unused;
  endedAs = RunEnding::notStarted;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    console::printLine("Failed to create pipe !");
    return false;
  }
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);

  const pid_t pid = spawnChild(splitCommandLine(commandLine), writeEnd.get());
  if (pid <= 0) {
    readEnd.close();
    writeEnd.close();
    console::printLine("Failed to create proccess !");
    return false;
  }
  Child child(pid);
  // Only the child holds the write end now, so the end of the output comes
  // when it (and whatever it started) has closed it.
  writeEnd.close();

  text::LineSplitter splitter;
  const auto handOn = [&onLine](std::string_view line) { onLine(line); };
  std::unique_ptr<char[]> buffer(new char[64 * 1024]);
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buffer.get(), 64 * 1024);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer.get(), static_cast<std::size_t>(n)), handOn);
    console::flush();
  }
  splitter.finish(handOn);
  console::flush();
  readEnd.close();

  int status = 0;
  const WaitResult waited = waitForChild(child, waitMs, status);
  endedAs = waited == WaitResult::exited ? RunEnding::exited : RunEnding::timedOut;
  switch (waited) {
    case WaitResult::exited:
      if (exitStatus != nullptr) *exitStatus = exitStatusOf(status);
      return true;
    case WaitResult::timedOut:
      if (::kill(child.pid(), SIGKILL) == 0) {
        child.reap(status, 0);
        console::printLine("Thread killed");
      }
      return false;
    case WaitResult::failed:
      return false;
  }
  return false;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// One program of a ProcessSet from its start until wait hands it over.
struct Running {
  std::size_t tag;
  Fd readEnd;  // closed at the end of the output
  Child child;
  unsigned waitMs;
  std::string output;
  SteadyClock::time_point deadline{};  // once the output has ended
  std::chrono::microseconds pause{500};
};

}  // namespace

struct ProcessSet::State {
  std::vector<std::unique_ptr<Running>> running;
  std::deque<Ended> ended;

  // A program whose output has ended: done when it has exited, or when its
  // wait has passed and it was stopped.
  static std::optional<Ended> finish(Running& r) {
    int status = 0;
    const pid_t reaped = r.child.reap(status, WNOHANG);
    if (reaped > 0) return Ended{r.tag, RunEnding::exited, exitStatusOf(status), std::move(r.output), {}};
    if (reaped < 0) return Ended{r.tag, RunEnding::timedOut, 0, std::move(r.output), {}};
    if (SteadyClock::now() < r.deadline) return std::nullopt;
    std::string notice;
    if (::kill(r.child.pid(), SIGKILL) == 0) {
      r.child.reap(status, 0);
      notice = "Thread killed";
    }
    return Ended{r.tag, RunEnding::timedOut, 0, std::move(r.output), std::move(notice)};
  }

  // One round: waits until a pipe has bytes or the next check of an exit is
  // due, takes one read from each pipe that poll named, and moves the
  // programs that are done to ended.
  void step() {
    std::vector<pollfd> fds;
    std::vector<Running*> reading;
    int timeout = -1;
    const auto now = SteadyClock::now();
    for (const std::unique_ptr<Running>& r : running) {
      if (r->readEnd.get() >= 0) {
        fds.push_back({r->readEnd.get(), POLLIN, 0});
        reading.push_back(r.get());
        continue;
      }
      // poll cannot wait for an exit; short pauses that grow to 10 ms keep
      // the cost low and the reaction quick.
      const auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(r->deadline - now);
      const auto pause = std::chrono::ceil<std::chrono::milliseconds>(r->pause);
      const int wait = static_cast<int>(std::max<std::int64_t>(0, std::min(untilDeadline, pause).count()));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
      r->pause = std::min(r->pause * 2, std::chrono::microseconds(10000));
    }
    // A failed poll (EINTR) is one more round.
    ::poll(fds.data(), fds.size(), timeout);
    constexpr std::size_t kChunk = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Running& r = *reading[i];
      // One read, which poll has said will not block.
      const ssize_t n = ::read(r.readEnd.get(), buffer.get(), kChunk);
      if (n > 0) {
        r.output.append(buffer.get(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // The end of the output; a failed read counts as the end.
        r.readEnd.close();
        r.deadline = SteadyClock::now() + std::chrono::milliseconds(r.waitMs);
      }
    }
    for (auto it = running.begin(); it != running.end();) {
      std::optional<Ended> done;
      if ((*it)->readEnd.get() < 0) done = finish(**it);
      if (done) {
        ended.push_back(std::move(*done));
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }
};

ProcessSet::ProcessSet() : state_(std::make_unique<State>()) {}

ProcessSet::~ProcessSet() = default;

void ProcessSet::start(std::size_t tag, std::string_view commandLine, unsigned waitMs) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    state_->ended.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create pipe !"});
    return;
  }
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  const pid_t pid = spawnChild(splitCommandLine(commandLine), writeEnd.get());
  if (pid <= 0) {
    state_->ended.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
    return;
  }
  state_->running.emplace_back(new Running{tag, std::move(readEnd), Child(pid), waitMs, {}, {}, std::chrono::microseconds(500)});
  // Only the child holds the write end now.
  writeEnd.close();
}

std::size_t ProcessSet::pending() const { return state_->running.size() + state_->ended.size(); }

ProcessSet::Ended ProcessSet::wait() {
  if (pending() == 0) throw Error("no program to wait for");
  while (state_->ended.empty()) state_->step();
  Ended done = std::move(state_->ended.front());
  state_->ended.pop_front();
  return done;
}

namespace {

// The functions of libcurl that a client calls, looked up once per library.
struct Curl {
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
};

template <typename Function>
bool lookUp(void* library, const char* name, Function& function) {
  void* address = ::dlsym(library, name);
  if (address == nullptr) return false;
  function = reinterpret_cast<Function>(address);
  return true;
}

// libcurl from the file of that name, loaded and set up the first time a
// client asks for it, or nullptr when it cannot be loaded; either answer is
// kept for the run. Never unloaded: a worker thread may still be inside a
// request when the process ends through exit(), and OpenSSL, loaded with it,
// cleans up after itself at exit. The table is never freed for the same
// reason.
const Curl* loadCurl(std::string_view file) {
  static std::mutex mutex;
  static auto* loaded = new std::map<std::string, std::optional<Curl>, std::less<>>();
  const std::lock_guard<std::mutex> lock(mutex);
  if (const auto known = loaded->find(file); known != loaded->end()) return known->second ? &*known->second : nullptr;
  std::optional<Curl>& entry = (*loaded)[std::string(file)];
  const std::string name(file);
  void* library = holdsNul(file) ? nullptr : ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  Curl curl{};
  CURLcode (*globalInit)(long) = nullptr;
  if (!lookUp(library, "curl_global_init", globalInit) || !lookUp(library, "curl_easy_init", curl.easyInit) ||
      !lookUp(library, "curl_easy_cleanup", curl.easyCleanup) ||
      !lookUp(library, "curl_easy_setopt", curl.easySetopt) ||
      !lookUp(library, "curl_easy_perform", curl.easyPerform) ||
      !lookUp(library, "curl_easy_getinfo", curl.easyGetinfo) ||
      !lookUp(library, "curl_easy_strerror", curl.easyStrerror) ||
      !lookUp(library, "curl_slist_append", curl.slistAppend) ||
      !lookUp(library, "curl_slist_free_all", curl.slistFreeAll) || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    ::dlclose(library);
    return nullptr;
  }
  entry = curl;
  return &*entry;
}

// libcurl opens its sockets inheritable; a compiler started meanwhile would
// hold the connection open.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

struct HttpClient::State {
  const Curl* curl = nullptr;
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  HttpServer server;
  HttpLimits limits;
  // The first option that this libcurl refused; every request then fails
  // with it.
  CURLcode setupFailure = CURLE_OK;

  // The request under way.
  bool keepBody = false;
  std::string body;
  std::string_view upload;
  std::size_t uploaded = 0;
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point lastMove;
  bool stalled = false;

  State(const Curl* library, CURL* easy) : curl(library), handle(easy) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    curl->easyCleanup(handle);
    if (headers != nullptr) curl->slistFreeAll(headers);
  }

  template <typename Value>
  void set(CURLoption option, Value value) {
    const CURLcode code = curl->easySetopt(handle, option, value);
    if (code != CURLE_OK && setupFailure == CURLE_OK) setupFailure = code;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    State& s = *static_cast<State*>(self);
    long status = 0;
    if (s.keepBody && s.curl->easyGetinfo(s.handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200) {
      s.body.append(data, size * count);
    }
    return size * count;
  }

  static std::size_t onUpload(char* buffer, std::size_t size, std::size_t count, void* self) {
    State& s = *static_cast<State*>(self);
    const std::size_t n = std::min(size * count, s.upload.size() - s.uploaded);
    std::memcpy(buffer, s.upload.data() + s.uploaded, n);
    s.uploaded += n;
    return n;
  }

  // A request that libcurl sends again (on a new connection, when the kept
  // one turned out closed) reads the body again from the start.
  static int onSeek(void* self, curl_off_t offset, int origin) {
    State& s = *static_cast<State*>(self);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > s.upload.size()) {
      return CURL_SEEKFUNC_FAIL;
    }
    s.uploaded = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  // The answer limit: libcurl calls this at least once a second while a
  // request is under way.
  static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploadedNow) {
    State& s = *static_cast<State*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (downloaded + uploadedNow != s.moved) {
      s.moved = downloaded + uploadedNow;
      s.lastMove = now;
    } else if (now - s.lastMove >= std::chrono::milliseconds(s.limits.answerMs)) {
      s.stalled = true;
      return 1;
    }
    return 0;
  }

  HttpAnswer failed(CURLcode code) const {
    HttpAnswer answer;
    switch (code) {
      // The connection limit is the only time limit given to libcurl.
      case CURLE_OPERATION_TIMEDOUT: answer.failure = HttpFailure::noConnection; break;
      case CURLE_COULDNT_CONNECT: answer.failure = HttpFailure::cannotConnect; break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: answer.failure = HttpFailure::hostNotFound; break;
      case CURLE_PEER_FAILED_VERIFICATION: answer.failure = HttpFailure::certificateNotTrusted; break;
      case CURLE_SSL_CONNECT_ERROR: answer.failure = HttpFailure::tlsFailed; break;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING: answer.failure = HttpFailure::connectionLost; break;
      case CURLE_PARTIAL_FILE: answer.failure = HttpFailure::cutShort; break;
      default:
        if (code == CURLE_ABORTED_BY_CALLBACK && stalled) {
          answer.failure = HttpFailure::noAnswer;
        } else {
          answer.failure = HttpFailure::other;
          answer.detail = "curl error " + std::to_string(static_cast<int>(code)) + " (" + curl->easyStrerror(code) +
                          ")";
        }
        break;
    }
    return answer;
  }

  HttpAnswer request(std::string_view path, bool put, std::string_view bytes) {
    if (setupFailure != CURLE_OK) return failed(setupFailure);
    const std::string url = server.url + std::string(path);
    if (holdsNul(url)) return failed(CURLE_URL_MALFORMAT);
    set(CURLOPT_URL, url.c_str());
    if (put) {
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    } else {
      set(CURLOPT_HTTPGET, 1L);
    }
    if (setupFailure != CURLE_OK) return failed(setupFailure);
    keepBody = !put;
    body.clear();
    upload = bytes;
    uploaded = 0;
    moved = 0;
    lastMove = std::chrono::steady_clock::now();
    stalled = false;
    const CURLcode code = curl->easyPerform(handle);
    upload = {};
    if (code != CURLE_OK) return failed(code);
    long status = 0;
    if (const CURLcode info = curl->easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status); info != CURLE_OK) {
      return failed(info);
    }
    HttpAnswer answer;
    answer.status = static_cast<int>(status);
    if (keepBody && status == 200) answer.body = std::move(body);
    body.clear();
    return answer;
  }
};

std::optional<HttpClient> HttpClient::open(const HttpServer& server, const HttpLimits& limits,
                                           std::string_view library) {
  const Curl* curl = loadCurl(library);
  if (curl == nullptr) return std::nullopt;
  CURL* handle = curl->easyInit();
  if (handle == nullptr) throw Error("curl_easy_init failed");
  auto state = std::make_unique<State>(curl, handle);
  State& s = *state;
  s.server = server;
  s.limits = limits;
  // Signals would reach a thread that runs compilers (and libcurl's own
  // name look-up needs none with its resolver thread).
  s.set(CURLOPT_NOSIGNAL, 1L);
  s.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs));
  s.set(CURLOPT_OPENSOCKETFUNCTION, &openSocket);
  s.set(CURLOPT_NOPROGRESS, 0L);
  s.set(CURLOPT_XFERINFOFUNCTION, &State::onProgress);
  s.set(CURLOPT_XFERINFODATA, state.get());
  s.set(CURLOPT_WRITEFUNCTION, &State::onBody);
  s.set(CURLOPT_WRITEDATA, state.get());
  s.set(CURLOPT_READFUNCTION, &State::onUpload);
  s.set(CURLOPT_READDATA, state.get());
  s.set(CURLOPT_SEEKFUNCTION, &State::onSeek);
  s.set(CURLOPT_SEEKDATA, state.get());
  s.set(CURLOPT_USERAGENT, "quarvex/" QUARVEX_VERSION);
  // A body goes at once; "Expect: 100-continue" would wait for a server that
  // does not answer it.
  s.headers = curl->slistAppend(nullptr, "Expect:");
  if (s.headers == nullptr) throw Error("curl_slist_append failed");
  s.set(CURLOPT_HTTPHEADER, s.headers);
  if (!server.user.empty() || !server.password.empty()) {
    s.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    s.set(CURLOPT_USERNAME, s.server.user.c_str());
    s.set(CURLOPT_PASSWORD, s.server.password.c_str());
  }
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&& other) noexcept = default;
HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::get(std::string_view path) { return state_->request(path, false, {}); }

HttpAnswer HttpClient::put(std::string_view path, std::string_view body) { return state_->request(path, true, body); }

}  // namespace platform
