/*
 * Starts a program with its output on two pipes, collects what it prints and reports how it ended.
 * Running holds the process: its pump() reads both pipes up to a deadline and its reap() then
 * waits for the exit, killing first if asked; run() does the two in one go. Whether wine is used,
 * and with it paths, line ends and the PATH variable, depends on one global target, so setTarget()
 * has to come before the other calls. The rest prepares temporary folders and time stamps, and
 * turns output and compiler records into values that tests can compare.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

namespace {

Target gTarget;

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// One owner per descriptor, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this check, moving an object to itself would close the descriptor it still needs.
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    // A value of -1 means no descriptor, so a second reset() or the destructor after release()
    // closes nothing.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  // With O_CLOEXEC the started program does not inherit these ends. A write end left open in some
  // child would keep the reader from ever seeing the end of the output.
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
}

// The environment the program starts with: the harness's own, less the
// variables that would make a run depend on the machine, plus the options.
std::vector<std::string> buildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // A cache of the user's own, or switches of the user's own for the
  // compiler, would change what the tests see.
  for (const char* name :
       {"LIB", "DFLAGS", "FAKEDMD_SCRIPT", "FAKEDMD_RECORD", "WINEPATH", "QUARVEX_CACHE", "QUARVEX_REMOTE_CACHE",
        "FAKEDUB_DESCRIPTION", "FAKEDUB_OPTIONS", "FAKEDUB_RECORD", "FAKEDUB_STATUS", "FAKEDUB_OPTIONS_STATUS",
        "FAKEDUB_ERROR", "DUB_HOME", "DUBPATH", "DUB_PACKAGES_USED", "DC"}) {
    vars.erase(name);
  }
  // Applied after the removals above, so a test can still set FAKEDUB_RECORD and the like for its
  // own run.
  for (const auto& [name, value] : options.env) {
    // Under wine the host's PATH stays as it is for the launcher, and the test's PATH goes to the
    // Windows program through WINEPATH.
    const std::string key = (gTarget.wine && name == "PATH") ? "WINEPATH" : name;
    if (value) {
      vars[key] = *value;
    } else {
      vars.erase(key);
    }
  }
  std::vector<std::string> env;
  env.reserve(vars.size());
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

// Expects an absolute host path: under wine /tmp/a becomes Z:\tmp\a, while natively it is returned
// unchanged.
std::string Target::programPath(const std::string& hostPath) const {
  if (!wine) return hostPath;
  std::string p = "Z:" + hostPath;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

std::string Target::pathList(std::initializer_list<std::string> hostPaths) const {
  std::string joined;
  for (const auto& p : hostPaths) {
    if (!joined.empty()) joined += wine ? ';' : ':';
    joined += programPath(p);
  }
  return joined;
}

std::string Target::fallbackCompilerHostPath() const {
  if (!wine) return "/usr/bin/dmd";
  const char* prefix = std::getenv("QX_WINEPREFIX");
  // An unset variable counts as empty, because a std::string must not be built from a null
  // pointer.
  return std::string(prefix != nullptr ? prefix : "") + "/drive_c/dmd/bin/dmd.exe";
}

const Target& target() { return gTarget; }
void setTarget(Target t) { gTarget = std::move(t); }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "qx-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, which is why it gets the string's own
  // writable buffer.
  if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Tests may leave folders without permissions; give them back so that the
  // removal works for users other than root too.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the second test a link would have the folder it
    // points to changed, possibly outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // The iterator enters a folder on the increment that follows, so the permission has to be
      // given here first. Errors go into ec throughout, since a destructor must not throw.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::at(std::string_view rel) const { return path_ + "/" + std::string(rel); }

void TempDir::write(std::string_view rel, std::string_view bytes) const {
  const fs::path p = at(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string TempDir::read(std::string_view rel) const {
  std::ifstream in(at(rel), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + at(rel));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::exists(std::string_view rel) const {
  std::error_code ec;
  // Looks at the link itself, so a link whose target is gone still counts as existing. A failed
  // lookup gives false.
  return fs::exists(fs::symlink_status(at(rel), ec));
}

void TempDir::mkdir(std::string_view rel) const { fs::create_directories(at(rel)); }

void TempDir::copyExecutable(const std::string& from, std::string_view rel) const {
  const fs::path to = at(rel);
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

struct Running::State {
  // Is -1 before the start and again after reap(), which is how the other methods tell whether
  // there is a process to signal or wait for.
  pid_t pid = -1;
  Fd out;
  Fd err;
  RunResult result;
  bool done = false;

  // Reads whatever is available until both pipes end or the deadline passes;
  // stops early when `until` is given and stdout contains it.
  bool pump(std::chrono::steady_clock::time_point deadline, std::string_view until) {
    char buf[65536];
    while (out.get() >= 0 || err.get() >= 0) {
      // Searches everything collected so far, so text that arrived during an earlier call is found
      // at once.
      if (!until.empty() && result.out.find(until) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // A pipe that has ended has descriptor -1, which poll skips, so the other one can be read on
      // alone.
      pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, static_cast<int>(left.count()));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("poll");
      }
      for (int i = 0; i < 2; ++i) {
        // Any event counts, not just POLLIN: a hang-up without data also has to lead to the read
        // that returns 0 and closes this side.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        Fd& fd = i == 0 ? out : err;
        std::string& sink = i == 0 ? result.out : result.err;
        if (got <= 0) {
          fd.reset();
        } else {
          sink.append(buf, static_cast<std::size_t>(got));
        }
      }
    }
    return until.empty() || result.out.find(until) != std::string::npos;
  }

  void reap(bool kill) {
    if (pid < 0) return;
    if (kill) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // Once waited for, the number may be given to another process, so it must not be signalled
    // again.
    pid = -1;
  }
};

Running::Running(const std::string& program, const RunOptions& options) : state_(new State) {
  std::vector<std::string> argv;
  if (gTarget.wine) argv.push_back(QX_WINE_RUN);
  argv.push_back(program);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<char*> cargv;
  // These pointers lead into the strings of argv, which must not grow or change from here until
  // the spawn.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env = buildEnvironment(options);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  Fd outRead, outWrite, errRead, errWrite;
  makePipe(outRead, outWrite);
  makePipe(errRead, errWrite);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty, so a program that reads it gets the end at once instead of waiting on
  // the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  const int rc = ::posix_spawn(&state_->pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The destructor does not run when the constructor throws, so the state is freed here.
    // posix_spawn returns its error instead of setting errno, hence the assignment that fail()
    // relies on.
    delete state_;
    errno = rc;
    fail("posix_spawn " + argv[0]);
  }
  // Only the read ends are kept. The write ends close when the constructor returns, and without
  // that the pipes would not end when the program does.
  state_->out = std::move(outRead);
  state_->err = std::move(errRead);
}

Running::~Running() {
  if (state_->pid >= 0) state_->reap(true);
  delete state_;
}

bool Running::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  return state_->pump(std::chrono::steady_clock::now() + timeout, text);
}

RunResult Running::finish() {
  const bool ended = state_->pump(std::chrono::steady_clock::now() + std::chrono::minutes(2), {});
  // If two minutes pass before both pipes end, the program is killed, and the result then has
  // status -1 and the signal SIGKILL.
  state_->reap(!ended);
  return state_->result;
}

void Running::signal(int number) {
  if (state_->pid >= 0) ::kill(state_->pid, number);
}

void Running::kill() {
  state_->reap(true);
  state_->out.reset();
  state_->err.reset();
}

RunResult run(const std::string& program, const RunOptions& options) {
  Running r(program, options);
  const bool ended = r.state_->pump(std::chrono::steady_clock::now() + options.timeout, {});
  r.state_->reap(!ended);
  // The program may have exited by itself between the deadline and the kill; this makes a timeout
  // read as -1 in that case too.
  if (!ended) r.state_->result.status = -1;
  return r.state_->result;
}

namespace {

std::int64_t nanos(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

void settle(const std::string& dir) {
  const std::string probe = dir + "/.settle";
  const auto stampOf = [&probe] {
    std::ofstream(probe, std::ios::binary | std::ios::trunc).put('x');
    struct stat st;
    if (::stat(probe.c_str(), &st) != 0) throw std::runtime_error("stat " + probe);
    return nanos(st.st_mtim);
  };
  const std::int64_t last = stampOf();
  for (;;) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // The clock is asked first, so the probe is rewritten only once a later stamp is possible.
    // With a clock step of 4 ms, for instance, this takes about four rounds of 1 ms.
    if (nanos(now) > last && stampOf() > last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fs::remove(probe);
}

CompilerRecord parseCompilerRecord(std::string_view text) {
  CompilerRecord r;
  r.present = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line end is still read.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const auto value = [line](std::string_view key) -> std::optional<std::string> {
      // substr shortens itself on lines shorter than the key, so these simply do not match. A line
      // that matches none of the keys is ignored.
      if (line.substr(0, key.size()) != key) return std::nullopt;
      return std::string(line.substr(key.size()));
    };
    if (auto v = value("cmdline=")) {
      r.cmdline = std::move(*v);
    } else if (auto a = value("arg=")) {
      r.args.push_back(std::move(*a));
    } else if (auto f = value("atfile=")) {
      r.atFiles.push_back(std::move(*f));
    } else if (auto c = value("cwd=")) {
      r.cwd = std::move(*c);
    } else if (auto l = value("lib=")) {
      r.lib = std::move(*l);
    }
  }
  return r;
}

std::string lines(std::initializer_list<std::string_view> ls) {
  std::string s;
  for (auto l : ls) {
    s.append(l);
    s.append(gTarget.eol());
  }
  return s;
}

std::string lines(const Strings& ls) {
  std::string s;
  for (const std::string& l : ls) {
    s.append(l);
    s.append(gTarget.eol());
  }
  return s;
}

// Only finished lines count: natively "a\n\nb" gives "a" and "", and the b after the last line end
// is left out.
Strings linesOf(const std::string& out) {
  Strings ls;
  const std::string_view eol = gTarget.eol();
  std::size_t pos = 0;
  for (std::size_t end = out.find(eol); end != std::string::npos; end = out.find(eol, pos)) {
    ls.push_back(out.substr(pos, end - pos));
    pos = end + eol.size();
  }
  return ls;
}

std::size_t countOf(const Strings& lines, std::string_view part) {
  // Counts lines, not occurrences, so a line that holds the text twice counts once.
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [part](const std::string& l) { return l.find(part) != std::string::npos; }));
}

Strings concat(std::initializer_list<Strings> parts) {
  Strings all;
  for (const Strings& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string join(std::string a, std::string_view b) {
  a += gTarget.sep();
  a += b;
  return a;
}

std::string fixture(std::string_view name) {
  const std::string p = std::string(QX_FIXTURES_DIR) + "/" + std::string(name);
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace e2e
