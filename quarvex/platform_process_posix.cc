#include "platform_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "command_limit.h"
#include "command_line.h"
#include "console.h"
#include "error.h"
#include "platform_files.h"
#include "platform_posix_support.h"
#include "platform_system.h"
#include "text.h"

extern char** environ;

namespace platform {

namespace {

// The locks that this process holds, as the guards of started programs need
// them (see forkGuard): a shared one is handed on, any other closed in the
// guard, which would otherwise keep it held for as long as the program runs.
// A lock may be taken on another thread, hence the mutex.
struct HeldLock {
  int fd;
  bool shared;
};
std::mutex gLocksMutex;
std::vector<HeldLock> gLocks;

// How often a wait for a lock tries again. flock's own blocking wait is
// restarted after the handler of an interrupt (SA_RESTART) and would keep the
// run waiting through it.
constexpr auto kLockRetry = std::chrono::milliseconds(10);

// flock with EINTR retried: 0, or the errno that failed it.
int tryLock(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

}  // namespace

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
  // drop it, and a program that inherits the descriptor holds it too.
  int err = tryLock(fd);
  if (err == EWOULDBLOCK) {
    onWait();
    while (err == EWOULDBLOCK && !interrupted()) {
      std::this_thread::sleep_for(kLockRetry);
      err = tryLock(fd);
    }
  }
  if (err != 0) return std::nullopt;
  const std::lock_guard<std::mutex> hold(gLocksMutex);
  gLocks.push_back({fd, false});
  return FileLock(handleOf(owner.release()));
}

void FileLock::shareWithPrograms() {
  const std::lock_guard<std::mutex> hold(gLocksMutex);
  for (HeldLock& lock : gLocks) {
    if (lock.fd == fdOf(handle_)) lock.shared = true;
  }
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, handleOf(-1))) {}

// Closing this process's descriptor releases the lock, unless a started
// program still holds a copy of the shared one.
FileLock::~FileLock() {
  const int fd = fdOf(handle_);
  if (fd < 0) return;
  {
    const std::lock_guard<std::mutex> hold(gLocksMutex);
    std::erase_if(gLocks, [fd](const HeldLock& lock) { return lock.fd == fd; });
  }
  Fd closer(fd);
}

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

namespace {

// Interrupts. The handler only notes the signal and writes a byte into a
// pipe that the sets' poll watches, so that an interrupt that comes just
// before a poll still wakes it.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kInterruptSignalCount = std::size(kInterruptSignals);
volatile sig_atomic_t gInterruptSignal = 0;
int gWakeRead = -1;  // -1 while not watching
int gWakeWrite = -1;
struct sigaction gPreviousActions[kInterruptSignalCount];
bool gHandled[kInterruptSignalCount] = {};

void noteInterrupt(int signal) {
  const int saved = errno;
  gInterruptSignal = signal;
  const char byte = 0;
  // The pipe does not block: when it is full, it holds a wake-up already.
  if (gWakeWrite >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(gWakeWrite, &byte, 1);
  }
  errno = saved;
}

bool isIgnored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void drainWakeUps() {
  char bytes[64];
  while (::read(gWakeRead, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void watchInterrupts() {
  if (gWakeRead >= 0) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw Error("pipe: " + errnoReason(errno));
  gWakeRead = ends[0];
  gWakeWrite = ends[1];
  gInterruptSignal = 0;
  struct sigaction action{};
  action.sa_handler = noteInterrupt;
  // Every other system call of the run goes on as if nothing came; the sets
  // learn of it through the pipe, and the lock's wait by asking.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kInterruptSignalCount; ++i) {
    gHandled[i] = false;
    if (::sigaction(kInterruptSignals[i], nullptr, &gPreviousActions[i]) != 0) continue;
    // Ignored by whoever started this process (nohup): theirs to decide.
    if (isIgnored(gPreviousActions[i])) continue;
    gHandled[i] = ::sigaction(kInterruptSignals[i], &action, nullptr) == 0;
  }
}

void stopWatchingInterrupts() {
  if (gWakeRead < 0) return;
  for (std::size_t i = 0; i < kInterruptSignalCount; ++i) {
    if (gHandled[i]) ::sigaction(kInterruptSignals[i], &gPreviousActions[i], nullptr);
    gHandled[i] = false;
  }
  const int wakeRead = std::exchange(gWakeRead, -1);
  const int wakeWrite = std::exchange(gWakeWrite, -1);
  ::close(wakeRead);
  ::close(wakeWrite);
  gInterruptSignal = 0;
}

bool interrupted() { return gInterruptSignal != 0; }

void endAsInterrupted() {
  console::flush();
  const int signal = gInterruptSignal != 0 ? static_cast<int>(gInterruptSignal) : SIGINT;
  struct sigaction byDefault{};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Only when the signal could not end the process.
  ::_exit(128 + signal);
}

struct CallBudget::State {
  Fd read;
  Fd write;
  unsigned calls = 1;
  // Made here: the variable names it while it lives.
  bool named = false;
};

namespace {

// The most tokens a budget writes into its pipe at once; what the pipe
// takes of them is the budget.
constexpr std::size_t kTokenChunk = 64 * 1024;

std::optional<int> numberIn(std::string_view text) {
  int n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

// Whether read and write are the two ends of one pipe, open as a budget's
// are: read for reading, write for writing, neither blocking.
bool endsOfOneBudget(int read, int write) {
  struct stat r{};
  struct stat w{};
  if (read == write || ::fstat(read, &r) != 0 || ::fstat(write, &w) != 0) return false;
  if (!S_ISFIFO(r.st_mode) || r.st_dev != w.st_dev || r.st_ino != w.st_ino) return false;
  const int readFlags = ::fcntl(read, F_GETFL);
  const int writeFlags = ::fcntl(write, F_GETFL);
  return readFlags >= 0 && writeFlags >= 0 && (readFlags & O_ACCMODE) == O_RDONLY &&
         (writeFlags & O_ACCMODE) == O_WRONLY && (readFlags & O_NONBLOCK) != 0 && (writeFlags & O_NONBLOCK) != 0;
}

// Takes a token from a budget's read end when one is there; another process
// may have taken it between a poll and the read.
bool readToken(int fd) {
  char token = 0;
  ssize_t n;
  do {
    n = ::read(fd, &token, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

}  // namespace

CallBudget::CallBudget(std::unique_ptr<State> state) : state_(std::move(state)) {}

CallBudget::CallBudget(CallBudget&& other) noexcept = default;

CallBudget::~CallBudget() {
  if (!state_ || !state_->named) return;
  try {
    unsetEnv(std::string(kCallBudgetVariable));
  } catch (const Error&) {
  }
}

CallBudget CallBudget::create(unsigned calls) {
  int ends[2];
  // Inheritable: the builds started while it lives take part in it.
  if (::pipe2(ends, O_NONBLOCK) != 0) throw Error("pipe: " + errnoReason(errno));
  auto state = std::make_unique<State>();
  state->read = Fd(ends[0]);
  state->write = Fd(ends[1]);
  const std::size_t wanted = calls > 1 ? calls - 1 : 0;
  const std::string tokens(std::min(wanted, kTokenChunk), '+');
  std::size_t written = 0;
  while (written < wanted) {
    const ssize_t n = ::write(state->write.get(), tokens.data(), std::min(wanted - written, tokens.size()));
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full: the budget is what it holds
    }
  }
  state->calls = static_cast<unsigned>(written + 1);
  setEnv(std::string(kCallBudgetVariable), std::to_string(state->calls) + ":" + std::to_string(ends[0]) + "," +
                                               std::to_string(ends[1]));
  state->named = true;
  return CallBudget(std::move(state));
}

std::optional<CallBudget> CallBudget::join() {
  const std::string name(kCallBudgetVariable);
  const std::optional<std::string> value = getEnv(name);
  if (!value) return std::nullopt;
  unsetEnv(name);
  const std::string_view text = *value;
  const std::size_t colon = text.find(':');
  const std::size_t comma = text.find(',', colon == std::string_view::npos ? 0 : colon);
  if (colon == std::string_view::npos || comma == std::string_view::npos) return std::nullopt;
  const std::optional<int> calls = numberIn(text.substr(0, colon));
  const std::optional<int> read = numberIn(text.substr(colon + 1, comma - colon - 1));
  const std::optional<int> write = numberIn(text.substr(comma + 1));
  if (!calls || *calls < 1 || !read || !write || !endsOfOneBudget(*read, *write)) return std::nullopt;
  auto state = std::make_unique<State>();
  state->read = Fd(*read);
  state->write = Fd(*write);
  state->calls = static_cast<unsigned>(*calls);
  for (const int fd : {*read, *write}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return CallBudget(std::move(state));
}

unsigned CallBudget::calls() const { return state_->calls; }

bool CallBudget::tryTake() { return readToken(state_->read.get()); }

void CallBudget::giveBack() {
  const char token = '+';
  ssize_t n;
  do {
    n = ::write(state_->write.get(), &token, 1);
  } while (n < 0 && errno == EINTR);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// A program killed by a signal has no exit status of its own; it is reported
// the way shells do rather than read as garbage from the status word.
int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The signal that tells a guard that its starter has died.
constexpr int kStarterGone = SIGUSR1;
pid_t gStarter = 0;  // in a guard: the process that forked it

void onStarterGone(int) {
  // Sent by anyone else, the signal is no reason to stop.
  if (::getppid() != gStarter) ::kill(0, SIGKILL);
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }

  // Standard input from /dev/null; standard output and error both into the
  // pipe, or standard error into errorFile when it names one (the path must
  // live until the spawn). dup2 clears close-on-exec on the copies only, so
  // the pipe's own two descriptors stay behind and the program holds the
  // write end just twice.
  bool redirect(int writeEnd, const std::string& errorFile) {
    if (!ok_ || ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(&actions_, writeEnd, 1) != 0) {
      return false;
    }
    if (errorFile.empty()) return ::posix_spawn_file_actions_adddup2(&actions_, writeEnd, 2) == 0;
    return ::posix_spawn_file_actions_addopen(&actions_, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666) == 0;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }

  // The program starts with the signal mask that this process had, and the
  // signals that the guard ignores at their default action unless this
  // process ignored them too.
  bool signals(const sigset_t& mask, const sigset_t& byDefault) {
    return ok_ && ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
           ::posix_spawnattr_setsigmask(&attributes_, &mask) == 0 &&
           ::posix_spawnattr_setsigdefault(&attributes_, &byDefault) == 0;
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

// What a guard needs, all made before the fork, so that the guard itself
// only makes system calls.
struct GuardPlan {
  std::vector<char*> argv;
  SpawnActions actions;
  SpawnAttributes attributes;
  std::vector<HeldLock> locks;
  std::string folder;  // where the program runs; empty: the starter's
  // The program's environment: this process's, or a copy with the options'
  // variables, whose strings live in variables.
  char** envp = nullptr;
  std::vector<std::string> variables;
  std::vector<char*> envpStorage;
  int outputRead = -1;
  int outputWrite = -1;
  int report = -1;
  pid_t starter = 0;
};

bool writeWhole(int fd, const void* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

// What a guard reports of its program once it has ended: the wait status,
// and the largest resident set of the program and of the children it waited
// for (in KiB on Linux), from the resource usage that the wait hands back.
// (Two longs: no padding, so that every byte written is the report's.)
struct Report {
  long status = 0;
  long maxResidentKiB = 0;
};

// The guard of one program: it leads the program's process group, starts
// the program in it, tells the starter through the report pipe whether the
// start succeeded ('S' or 'F') and then its Report, and kills
// the group when the starter dies. It never execs, so that it is this
// program's code, and it ignores the interrupts that the starter forwards to
// the group: they are the program's to act on. Every signal is blocked on
// entry, from before the fork.
[[noreturn]] void runGuard(const GuardPlan& plan) {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // SIGPIPE ignored too: a report to a starter that has died fails instead.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
  gStarter = plan.starter;
  struct sigaction gone{};
  gone.sa_handler = onStarterGone;
  sigemptyset(&gone.sa_mask);
  ::sigaction(kStarterGone, &gone, nullptr);
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, kStarterGone);
#endif
  // A starter that died before the signal was set sends none: it is gone
  // when the guard is no longer its child.
  if (::getppid() != plan.starter) ::_exit(127);
  // Without a group of its own, the kill on the starter's death would reach
  // the starter's group (a pipeline's other programs).
  if (::setpgid(0, 0) != 0) ::_exit(127);
  for (const HeldLock& lock : plan.locks) {
    if (lock.shared) {
      ::fcntl(lock.fd, F_SETFD, 0);
    } else {
      ::close(lock.fd);
    }
  }
  ::close(plan.outputRead);
  sigset_t goneOnly;
  sigemptyset(&goneOnly);
  sigaddset(&goneOnly, kStarterGone);
  ::sigprocmask(SIG_UNBLOCK, &goneOnly, nullptr);
  // The program as given (no PATH search, a bare name is taken in the
  // current directory) and without a shell. glibc's posix_spawn reports a
  // failed exec as its result.
  pid_t program = -1;
  const bool entered = plan.folder.empty() || ::chdir(plan.folder.c_str()) == 0;
  const bool started = entered && ::posix_spawn(&program, plan.argv[0], plan.actions.get(), plan.attributes.get(),
                                                plan.argv.data(), plan.envp) == 0;
  // Only the program holds the write end and the shared locks now. Nor does
  // the guard keep the starter's own streams: whoever reads the starter's
  // output (a terminal, a harness's pipe) sees its end with the starter's.
  ::close(plan.outputWrite);
  for (const HeldLock& lock : plan.locks) {
    if (lock.shared) ::close(lock.fd);
  }
  // (A starter started with one of them closed may have its report there.)
  for (const int stream : {0, 1, 2}) {
    if (stream != plan.report) ::close(stream);
  }
  const char word = started ? 'S' : 'F';
  if (!writeWhole(plan.report, &word, 1) || !started) ::_exit(127);
  Report report;
  int status = 0;
  struct rusage usage{};
  pid_t reaped;
  do {
    reaped = ::wait4(program, &status, 0, &usage);
  } while (reaped < 0 && errno == EINTR);
  report.status = status;
  report.maxResidentKiB = usage.ru_maxrss;
  if (reaped == program) writeWhole(plan.report, &report, sizeof report);
  ::_exit(0);
}

// Forks the guard of a program; nothing when the plan cannot be made or the
// fork fails. outputRead and outputWrite are the ends of the program's pipe,
// report the write end of the guard's.
std::optional<pid_t> forkGuard(const std::vector<std::string>& args, const StartOptions& options, int outputRead,
                               int outputWrite, int report) {
  GuardPlan plan;
  plan.folder = options.folder;
  plan.argv.reserve(args.size() + 1);
  for (const std::string& arg : args) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  plan.envp = environ;
  if (!options.environment.empty()) {
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    const auto overridden = [&options, &nameOf](std::string_view entry) {
      return std::any_of(options.environment.begin(), options.environment.end(),
                         [&](const auto& variable) { return variable.first == nameOf(entry); });
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!overridden(*entry)) plan.variables.emplace_back(*entry);
    }
    for (std::size_t i = 0; i < options.environment.size(); ++i) {
      const std::string& name = options.environment[i].first;
      // A later entry of the same name wins.
      const bool later = std::any_of(options.environment.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     options.environment.end(), [&name](const auto& v) { return v.first == name; });
      if (!later) plan.variables.push_back(name + "=" + options.environment[i].second);
    }
    for (std::string& variable : plan.variables) plan.envpStorage.push_back(variable.data());
    plan.envpStorage.push_back(nullptr);
    plan.envp = plan.envpStorage.data();
  }
  if (!plan.actions.redirect(outputWrite, options.errorFile)) return std::nullopt;
  sigset_t byDefault;
  sigemptyset(&byDefault);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction now{};
    if (::sigaction(signal, nullptr, &now) == 0 && !isIgnored(now)) sigaddset(&byDefault, signal);
  }
  {
    const std::lock_guard<std::mutex> hold(gLocksMutex);
    plan.locks = gLocks;
  }
  plan.outputRead = outputRead;
  plan.outputWrite = outputWrite;
  plan.report = report;
  plan.starter = ::getpid();
  // Blocked across the fork, so that no handler of this process runs in the
  // guard before it has set its own.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return std::nullopt;
  if (!plan.attributes.signals(previous, byDefault)) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) runGuard(plan);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::nullopt;
  return pid;
}

// The one owner of a started guard, whose pid is also its group's: a guard
// that was not reaped when its owner goes away (a line handler threw) is
// killed with its whole group and reaped, so that no process or zombie
// outlives the set.
class Guard {
 public:
  explicit Guard(pid_t pid) : pid_(pid) {}
  Guard(Guard&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      reap(status);
    }
  }

  pid_t pid() const { return pid_; }

  // Sends the signal to the program's group, the guard included.
  bool signalGroup(int signal) const { return pid_ > 0 && ::kill(-pid_, signal) == 0; }

  // waitpid with EINTR retried; once it has reported the guard (or failed for
  // good) the pid is no longer ours to signal.
  pid_t reap(int& status) {
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    return r;
  }

 private:
  pid_t pid_;
};

// One program of a ProcessSet from its start until wait hands it over.
struct Running {
  std::size_t tag;
  Fd readEnd;  // closed at the end of the output
  Fd report;   // the guard's report, read once it has ended
  Guard guard;
  unsigned waitMs;
  LineHandler onLine;  // set in live mode
  text::LineSplitter splitter;
  std::string output;
  SteadyClock::time_point deadline{};  // once the output has ended
  bool guardEnded = false;             // its report has come
  bool interrupted = false;            // it was running when an interrupt came
  SteadyClock::time_point started = SteadyClock::now();
};

// The milliseconds since the program started.
std::uint64_t msSince(SteadyClock::time_point started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Reads the whole of what a guard reports, once it has ended.
bool readWhole(int fd, void* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

}  // namespace

struct ProcessSet::State {
  std::vector<std::unique_ptr<Running>> running;
  std::deque<Ended> ended;
  bool interruptSeen = false;
  bool killedAfterInterrupt = false;
  SteadyClock::time_point interruptDeadline{};

  void launch(std::size_t tag, std::string_view commandLine, unsigned waitMs, LineHandler onLine,
              const StartOptions& options = {}) {
    if (interrupted()) {
      ended.push_back({tag, RunEnding::interrupted, 0, {}, {}});
      return;
    }
    // The system calls take C strings: an argument that holds a NUL would
    // start another command.
    const std::vector<std::string> args = splitCommandLine(commandLine);
    const auto holdsNulAnywhere = [&options, &args] {
      if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return holdsNul(a); })) return true;
      if (holdsNul(options.folder) || holdsNul(options.errorFile)) return true;
      return std::any_of(options.environment.begin(), options.environment.end(), [](const auto& variable) {
        return holdsNul(variable.first) || holdsNul(variable.second) || variable.first.empty() ||
               variable.first.find('=') != std::string::npos;
      });
    };
    if (args.empty() || holdsNulAnywhere()) {
      ended.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
      return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ended.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create pipe !"});
      return;
    }
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ended.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create pipe !"});
      return;
    }
    Fd report(ends[0]);
    Fd reportWrite(ends[1]);
    const std::optional<pid_t> pid = forkGuard(args, options, readEnd.get(), writeEnd.get(), reportWrite.get());
    // Only the guard and the program hold the write ends now.
    writeEnd.close();
    reportWrite.close();
    if (!pid) {
      ended.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
      return;
    }
    Guard guard(*pid);
    char word = 0;
    if (!readWhole(report.get(), &word, 1) || word != 'S') {
      int status = 0;
      guard.reap(status);
      ended.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
      return;
    }
    running.emplace_back(new Running{tag, std::move(readEnd), std::move(report), std::move(guard), waitMs,
                                     std::move(onLine), {}, {}, {}, false, false});
  }

  // The end of a program's output: its last line handed on in live mode, and
  // its wait started.
  static void endOutput(Running& r) {
    r.readEnd.close();
    if (r.onLine) {
      r.splitter.finish([&r](std::string_view line) { r.onLine(line); });
      console::flush();
    }
    r.deadline = SteadyClock::now() + std::chrono::milliseconds(r.waitMs);
  }

  // A program whose guard has ended: the program's own status and peak from
  // the report, or the guard's status when it was killed before it could
  // tell.
  static Ended finish(Running& r) {
    Report report;
    const bool relayed = readWhole(r.report.get(), &report, sizeof report);
    int guardStatus = 0;
    const bool reaped = r.guard.reap(guardStatus) > 0;
    Ended done{r.tag, r.interrupted ? RunEnding::interrupted : RunEnding::exited, 0, std::move(r.output), {}};
    done.durationMs = msSince(r.started);
    if (relayed) {
      done.exitStatus = exitStatusOf(static_cast<int>(report.status));
      if (report.maxResidentKiB > 0) done.peakMemory = static_cast<std::uint64_t>(report.maxResidentKiB) * 1024;
    } else if (reaped) {
      done.exitStatus = exitStatusOf(guardStatus);
    } else if (!r.interrupted) {
      done.ending = RunEnding::timedOut;
    }
    return done;
  }

  // A program still running when its wait has passed: killed with what it
  // started.
  static Ended stop(Running& r) {
    std::string notice;
    if (r.guard.signalGroup(SIGKILL)) {
      int status = 0;
      r.guard.reap(status);
      notice = "Thread killed";
    }
    Ended done{r.tag, RunEnding::timedOut, 0, std::move(r.output), std::move(notice)};
    done.durationMs = msSince(r.started);
    return done;
  }

  // What an interrupt asks of the programs running: the signal that came,
  // to each group, and after the wait for it, SIGKILL.
  void actOnInterrupt(SteadyClock::time_point now) {
    if (!interruptSeen && interrupted()) {
      interruptSeen = true;
      interruptDeadline = now + std::chrono::milliseconds(kInterruptWaitMs);
      const int signal = gInterruptSignal;
      for (const std::unique_ptr<Running>& r : running) {
        r->interrupted = true;
        r->guard.signalGroup(signal);
      }
    }
    if (interruptSeen && !killedAfterInterrupt && now >= interruptDeadline) {
      killedAfterInterrupt = true;
      for (const std::unique_ptr<Running>& r : running) {
        r->guard.signalGroup(SIGKILL);
        // A process that left the group may hold the pipe: the output ends
        // here.
        if (r->readEnd.get() >= 0) endOutput(*r);
      }
    }
  }

  // One round: waits until a pipe has bytes, a guard has ended, an interrupt
  // came or a wait passes, or, with a budget (its read end), a token may be
  // there; takes one read from each pipe that poll named, and moves the
  // programs that are done to ended. True when it took a token.
  bool step(int budget = -1) {
    const auto now = SteadyClock::now();
    actOnInterrupt(now);
    std::vector<pollfd> fds;
    std::vector<Running*> owners;  // null for the interrupts' pipe
    int timeout = -1;
    const auto wakeAt = [&](SteadyClock::time_point at) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
      const int ms = static_cast<int>(std::clamp<std::int64_t>(wait, 0, INT_MAX));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    for (const std::unique_ptr<Running>& r : running) {
      // The guard's report matters once the output has ended: the reading
      // has no time limit, the wait after it has.
      const int fd = r->readEnd.get() >= 0 ? r->readEnd.get() : r->report.get();
      fds.push_back({fd, POLLIN, 0});
      owners.push_back(r.get());
      if (r->readEnd.get() < 0 && !r->interrupted) wakeAt(r->deadline);
    }
    if (interruptSeen && !killedAfterInterrupt) wakeAt(interruptDeadline);
    if (!interruptSeen && gWakeRead >= 0) {
      fds.push_back({gWakeRead, POLLIN, 0});
      owners.push_back(nullptr);
    }
    // Once an interrupt came, a token would only start what cannot start.
    if (budget >= 0 && !interruptSeen) fds.push_back({budget, POLLIN, 0});
    // A failed poll (EINTR) is one more round.
    ::poll(fds.data(), fds.size(), timeout);
    constexpr std::size_t kChunk = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    bool took = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (i == owners.size()) {
        took = readToken(budget);
        continue;
      }
      if (owners[i] == nullptr) {
        drainWakeUps();
        continue;
      }
      Running& r = *owners[i];
      if (fds[i].fd == r.report.get()) {
        r.guardEnded = true;
        continue;
      }
      // One read, which poll has said will not block.
      const ssize_t n = ::read(r.readEnd.get(), buffer.get(), kChunk);
      if (n > 0) {
        const std::string_view chunk(buffer.get(), static_cast<std::size_t>(n));
        if (r.onLine) {
          r.splitter.feed(chunk, [&r](std::string_view line) { r.onLine(line); });
          console::flush();
        } else {
          r.output.append(chunk);
        }
      } else if (n == 0 || errno != EINTR) {
        // The end of the output; a failed read counts as the end.
        endOutput(r);
      }
    }
    const auto later = SteadyClock::now();
    for (auto it = running.begin(); it != running.end();) {
      Running& r = **it;
      std::optional<Ended> done;
      if (r.readEnd.get() < 0) {
        if (r.guardEnded) {
          done = finish(r);
        } else if (!r.interrupted && later >= r.deadline) {
          done = stop(r);
        }
      }
      if (done) {
        ended.push_back(std::move(*done));
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    return took;
  }
};

std::uint64_t processPeakMemory(unsigned long processId) {
  const std::optional<std::string> status = readWholeFile("/proc/" + std::to_string(processId) + "/status");
  // "VmHWM:    123456 kB", on a line of its own.
  constexpr std::string_view kKey = "\nVmHWM:";
  const std::size_t at = status ? status->find(kKey) : std::string::npos;
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  const unsigned long long kib = std::strtoull(status->c_str() + at + kKey.size(), &end, 10);
  return std::string_view(end).substr(0, 3) == " kB" ? static_cast<std::uint64_t>(kib) * 1024 : 0;
}

ProcessSet::ProcessSet() : state_(std::make_unique<State>()) {}

ProcessSet::~ProcessSet() = default;

void ProcessSet::start(std::size_t tag, std::string_view commandLine, unsigned waitMs, std::string_view folder) {
  StartOptions options;
  options.folder = folder;
  state_->launch(tag, commandLine, waitMs, nullptr, options);
}

void ProcessSet::startLive(std::size_t tag, std::string_view commandLine, LineHandler onLine, unsigned waitMs) {
  state_->launch(tag, commandLine, waitMs, std::move(onLine));
}

void ProcessSet::start(std::size_t tag, std::string_view commandLine, const StartOptions& options, LineHandler onLine,
                       unsigned waitMs) {
  state_->launch(tag, commandLine, waitMs, std::move(onLine), options);
}

std::size_t ProcessSet::pending() const { return state_->running.size() + state_->ended.size(); }

ProcessSet::Ended ProcessSet::wait() {
  if (pending() == 0) throw Error("no program to wait for");
  while (state_->ended.empty()) state_->step();
  Ended done = std::move(state_->ended.front());
  state_->ended.pop_front();
  return done;
}

std::optional<ProcessSet::Ended> ProcessSet::waitOrTake(CallBudget& budget) {
  if (pending() == 0) throw Error("no program to wait for");
  while (state_->ended.empty()) {
    if (state_->step(budget.state_->read.get())) return std::nullopt;
  }
  Ended done = std::move(state_->ended.front());
  state_->ended.pop_front();
  return done;
}

}  // namespace platform
