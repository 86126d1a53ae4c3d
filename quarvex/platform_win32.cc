#include "platform.h"

#include <windows.h>
#include <winhttp.h>

#include <bcrypt.h>

#include <algorithm>
#include <chrono>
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
#include "platform_win32_support.h"
#include "text.h"

namespace platform {

std::string programPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A truncated path comes back filling the buffer; keep what ends at its NUL.
  return std::string(path, strnlen(path, n));
}

std::string processTag() {
  static const std::string tag = [] {
    std::uint64_t random = 0;
    // A system without the generator still gives a clock that two processes
    // of the same ID are unlikely to share to the tick.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      random = static_cast<std::uint64_t>(now.QuadPart);
    }
    std::string digits(16, '0');
    for (std::size_t i = 16; i > 0; --i, random >>= 4) digits[i - 1] = "0123456789abcdef"[random & 15];
    return std::to_string(GetCurrentProcessId()) + '-' + digits;
  }();
  return tag;
}

namespace {

[[noreturn]] void hashFailed(NTSTATUS status) {
  throw Error("SHA-256: status " + std::to_string(static_cast<unsigned long>(status)));
}

// The process's one SHA-256 provider, opened when first needed and closed
// when the program ends; every hash of the process is made from it.
class Sha256Provider {
 public:
  Sha256Provider() : status_(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) {}
  Sha256Provider(const Sha256Provider&) = delete;
  Sha256Provider& operator=(const Sha256Provider&) = delete;
  ~Sha256Provider() {
    if (BCRYPT_SUCCESS(status_)) BCryptCloseAlgorithmProvider(handle_, 0);
  }

  // Throws Error when the provider could not be opened.
  BCRYPT_ALG_HANDLE get() const {
    if (!BCRYPT_SUCCESS(status_)) hashFailed(status_);
    return handle_;
  }

  static const Sha256Provider& instance() {
    static const Sha256Provider provider;
    return provider;
  }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_;
};

}  // namespace

// A hash object is spent once finished, so the next update makes a new one.
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State() = default;
  ~State() { close(); }
  void close() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  BCRYPT_HASH_HANDLE get() {
    if (hash == nullptr) {
      // No buffer given: the system keeps the hash object itself.
      const NTSTATUS status = BCryptCreateHash(Sha256Provider::instance().get(), &hash, nullptr, 0, nullptr, 0, 0);
      if (!BCRYPT_SUCCESS(status)) {
        hash = nullptr;
        hashFailed(status);
      }
    }
    return hash;
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->get(); }

Sha256::Sha256(Sha256&& other) noexcept = default;

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  BCRYPT_HASH_HANDLE hash = state_->get();
  // BCryptHashData takes a 32-bit length.
  while (!bytes.empty()) {
    const ULONG chunk = bytes.size() > kWriteChunk ? kWriteChunk : static_cast<ULONG>(bytes.size());
    const NTSTATUS status =
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
    if (!BCRYPT_SUCCESS(status)) hashFailed(status);
    bytes.remove_prefix(chunk);
  }
}

Sha256::Digest Sha256::finish() {
  Digest digest;
  const NTSTATUS status = BCryptFinishHash(state_->get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
  state_->close();
  if (!BCRYPT_SUCCESS(status)) hashFailed(status);
  return digest;
}

Sha256::Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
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

void unsetEnv(const std::string& name) {
  // A variable that is not there is unset already.
  if (!SetEnvironmentVariableA(name.c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    throw Error("SetEnvironmentVariable " + name + ": " + lastErrorReason());
  }
}

bool isLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

unsigned processorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

namespace {

// How often a wait for a lock tries again: a blocking LockFileEx could not
// end when an interrupt comes.
constexpr DWORD kLockRetryMs = 10;

}  // namespace

std::optional<FileLock> FileLock::acquire(const std::string& path, const std::function<void()>& onWait) {
  if (holdsNul(path)) return std::nullopt;
  // No security attributes: the handle is not inherited.
  Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  // The first byte stands for the whole file; nobody reads it.
  const auto tryLock = [&file] {
    OVERLAPPED at{};
    if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return DWORD{0};
    return GetLastError();
  };
  DWORD error = tryLock();
  if (error == ERROR_LOCK_VIOLATION) {
    onWait();
    while (error == ERROR_LOCK_VIOLATION && !interrupted()) {
      Sleep(kLockRetryMs);
      error = tryLock();
    }
  }
  if (error != 0) return std::nullopt;
  return FileLock(file.release());
}

// Nothing to hand on: a LockFileEx lock belongs to this process, whatever
// handles a program inherits, and ends with it. What keeps a leftover from
// writing after the lock has ended is the job of the run (see ProcessSet):
// it ends every process that the run started when this process ends.
void FileLock::shareWithPrograms() {}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// Closing the handle releases its lock.
FileLock::~FileLock() { Handle closer(handle_); }

bool commandLineFits(std::string_view commandLine) { return command_limit::fitsWindows(commandLine); }

namespace {

// Interrupts. The system calls the handler on a thread of its own; it notes
// the event and sets an event object that the sets' waits include.
volatile LONG gInterrupt = 0;  // 1 once an interrupt came
bool gWatching = false;

// The event that wakes a set's wait, made once and held for the life of the
// process: a console that closes may still be running the handler when the
// run ends.
HANDLE interruptEvent() {
  static const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return event.get();
}

BOOL WINAPI noteInterrupt(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  InterlockedExchange(&gInterrupt, 1);
  SetEvent(interruptEvent());
  if (type == CTRL_CLOSE_EVENT) {
    // The system ends the process as soon as this returns, or when its grace
    // has passed: the run takes what is left of it to stop its programs.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void watchInterrupts() {
  if (gWatching) return;
  if (interruptEvent() == nullptr) throw Error("CreateEvent: " + lastErrorReason());
  InterlockedExchange(&gInterrupt, 0);
  ResetEvent(interruptEvent());
  if (!SetConsoleCtrlHandler(noteInterrupt, TRUE)) throw Error("SetConsoleCtrlHandler: " + lastErrorReason());
  gWatching = true;
}

void stopWatchingInterrupts() {
  if (!gWatching) return;
  SetConsoleCtrlHandler(noteInterrupt, FALSE);
  InterlockedExchange(&gInterrupt, 0);
  ResetEvent(interruptEvent());
  gWatching = false;
}

bool interrupted() { return InterlockedCompareExchange(&gInterrupt, 0, 0) != 0; }

void endAsInterrupted() {
  console::flush();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

namespace {

// The job of the run: every program started goes into it, and what it
// starts follows, so that all of them end when this process ends however it
// ends (the system closes the last handle, and the job kills its processes).
// Made at the first start and never closed before the process ends; nothing
// when the system cannot make one.
HANDLE runJob() {
  static const Handle job([] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(made);
      return HANDLE{nullptr};
    }
    return made;
  }());
  return job.get();
}

// Starts the program with no standard input and both output streams into
// writeEnd, inheriting the handles that are inheritable, in the job of the
// run and in a console process group of its own (so that a console's Ctrl+C
// reaches this process alone, which asks the programs to stop in turn).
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
  if (holdsNul(commandLine) ||
      !CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE,
                      NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  // Suspended until it is in the job, so that nothing it starts escapes.
  // A process in a job that allows no nested one cannot join: it runs
  // without, as it did before jobs.
  if (const HANDLE job = runJob()) AssignProcessToJobObject(job, info.hProcess);
  if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return false;
  }
  return true;
}

struct Shared;

// One program of a ProcessSet. Its reader thread reads the pipe to its end,
// waits for the program after its output ended and leaves the result here; in
// live mode it hands each chunk to the main thread and waits until that has
// handed on its lines. The handles stay with the set, which closes them once
// the thread has ended.
struct SetChild {
  std::size_t tag;
  unsigned waitMs;
  Handle readEnd;
  Handle process;  // declared before thread: closed after it
  Handle thread;
  Handle taken;    // live mode: set when the main thread has taken a chunk
  Handle reader;
  LineHandler onLine;  // set in live mode; called on the main thread only
  text::LineSplitter splitter;
  ProcessSet::Ended result;
  Shared* shared;
  // Under the shared lock: the reader has reported the end; the program ran
  // when an interrupt came.
  bool finished = false;
  bool interrupted = false;
};

// What a reader thread hands to the main thread: a chunk of a program in
// live mode, or the end of a program.
struct Event {
  SetChild* child;
  bool end;
  std::string chunk;
};

struct Shared {
  SRWLOCK lock = SRWLOCK_INIT;
  std::deque<Event> events;
  Handle ready{CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)};
  volatile LONG stopping = 0;  // the set is going away: chunks are dropped
};

void post(Shared& shared, Event event) {
  AcquireSRWLockExclusive(&shared.lock);
  if (event.end) event.child->finished = true;
  shared.events.push_back(std::move(event));
  ReleaseSRWLockExclusive(&shared.lock);
  ReleaseSemaphore(shared.ready.get(), 1, nullptr);
}

DWORD WINAPI readChild(void* param) {
  SetChild& c = *static_cast<SetChild*>(param);
  const std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  for (;;) {
    DWORD n = 0;
    // A failed read, ERROR_BROKEN_PIPE included, is the end of the output.
    if (!ReadFile(c.readEnd.get(), buffer.get(), kReadChunk, &n, nullptr) || n == 0) break;
    if (!c.onLine) {
      c.result.output.append(buffer.get(), n);
    } else if (InterlockedCompareExchange(&c.shared->stopping, 0, 0) == 0) {
      post(*c.shared, {&c, false, std::string(buffer.get(), n)});
      // The next read starts once the lines are handed on, as the one call's
      // relay has always done.
      WaitForSingleObject(c.taken.get(), INFINITE);
    }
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
  post(*c.shared, {&c, true, {}});
  return 0;
}

using SteadyClock = std::chrono::steady_clock;

}  // namespace

struct ProcessSet::State {
  Shared shared;
  std::vector<std::unique_ptr<SetChild>> children;  // started, not handed over
  std::deque<Ended> failed;                          // never started
  bool interruptSeen = false;
  bool killedAfterInterrupt = false;
  SteadyClock::time_point interruptDeadline{};

  ~State() {
    // Only when something went wrong while programs ran: stop them, so that
    // the readers see the end of their pipes, and wait for the readers.
    InterlockedExchange(&shared.stopping, 1);
    for (const std::unique_ptr<SetChild>& c : children) TerminateProcess(c->process.get(), 1);
    for (const std::unique_ptr<SetChild>& c : children) {
      // A program that the compiler started may hold the pipe open still,
      // and a reader may be about to read again: cancelled until it ends.
      while (WaitForSingleObject(c->reader.get(), 50) == WAIT_TIMEOUT) {
        if (c->taken.get() != nullptr) SetEvent(c->taken.get());
        CancelSynchronousIo(c->reader.get());
      }
    }
  }

  void launch(std::size_t tag, std::string_view commandLine, unsigned waitMs, LineHandler onLine) {
    if (interrupted()) {
      failed.push_back({tag, RunEnding::interrupted, 0, {}, {}});
      return;
    }
    // The read end is never inherited, and the write end only by this child:
    // programs started later must not hold another's pipe open.
    HANDLE readHandle = nullptr;
    HANDLE writeHandle = nullptr;
    if (shared.ready.get() == nullptr || !CreatePipe(&readHandle, &writeHandle, nullptr, 0)) {
      failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create pipe !"});
      return;
    }
    Handle readEnd(readHandle);
    Handle writeEnd(writeHandle);
    if (!SetHandleInformation(writeEnd.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create pipe !"});
      return;
    }
    Handle taken;
    if (onLine) {
      taken = Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
      if (taken.get() == nullptr) {
        failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create pipe !"});
        return;
      }
    }
    PROCESS_INFORMATION info{};
    if (!startWithOutputTo(commandLine, writeEnd.get(), info)) {
      failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
      return;
    }
    auto child = std::make_unique<SetChild>();
    child->tag = tag;
    child->waitMs = waitMs;
    child->readEnd = std::move(readEnd);
    child->process = Handle(info.hProcess);
    child->thread = Handle(info.hThread);
    child->taken = std::move(taken);
    child->onLine = std::move(onLine);
    child->result.tag = tag;
    child->shared = &shared;
    writeEnd.close();
    child->reader = Handle(CreateThread(nullptr, 0, readChild, child.get(), 0, nullptr));
    if (child->reader.get() == nullptr) {
      // No thread to read it: the program is stopped, and reported as never
      // started, since none of its output could be shown.
      TerminateProcess(child->process.get(), 1);
      WaitForSingleObject(child->process.get(), INFINITE);
      failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
      return;
    }
    children.push_back(std::move(child));
  }

  // What an interrupt asks of the programs running: Ctrl+Break to each one's
  // console group (which fails where there is no console: then only the
  // kill after the wait stops them), and after the wait, the end of the job,
  // which takes what they started too.
  void actOnInterrupt(SteadyClock::time_point now) {
    if (!interruptSeen && interrupted()) {
      interruptSeen = true;
      interruptDeadline = now + std::chrono::milliseconds(kInterruptWaitMs);
      AcquireSRWLockExclusive(&shared.lock);
      for (const std::unique_ptr<SetChild>& c : children) c->interrupted = !c->finished;
      ReleaseSRWLockExclusive(&shared.lock);
      for (const std::unique_ptr<SetChild>& c : children) {
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(c->process.get()));
      }
    }
    if (interruptSeen && !killedAfterInterrupt && now >= interruptDeadline) {
      killedAfterInterrupt = true;
      if (const HANDLE job = runJob()) TerminateJobObject(job, STATUS_CONTROL_C_EXIT);
      for (const std::unique_ptr<SetChild>& c : children) TerminateProcess(c->process.get(), STATUS_CONTROL_C_EXIT);
    }
    if (killedAfterInterrupt) {
      // A process outside the job may hold a pipe: its output ends here.
      for (const std::unique_ptr<SetChild>& c : children) {
        if (c->taken.get() != nullptr) SetEvent(c->taken.get());
        CancelSynchronousIo(c->reader.get());
      }
    }
  }

  // How long the next wait may block.
  DWORD nextWait(SteadyClock::time_point now) const {
    if (killedAfterInterrupt) return 50;
    if (!interruptSeen) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(interruptDeadline - now).count();
    return static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, 60000));
  }

  // A program whose reader has reported its end.
  Ended finish(SetChild* finished) {
    // The thread has nothing left to do but return.
    WaitForSingleObject(finished->reader.get(), INFINITE);
    if (finished->onLine) {
      finished->splitter.finish([finished](std::string_view line) { finished->onLine(line); });
      console::flush();
    }
    Ended done = std::move(finished->result);
    if (finished->interrupted) done.ending = RunEnding::interrupted;
    children.erase(std::find_if(children.begin(), children.end(),
                                [finished](const std::unique_ptr<SetChild>& c) { return c.get() == finished; }));
    return done;
  }
};

ProcessSet::ProcessSet() : state_(std::make_unique<State>()) {}

ProcessSet::~ProcessSet() = default;

void ProcessSet::start(std::size_t tag, std::string_view commandLine, unsigned waitMs) {
  state_->launch(tag, commandLine, waitMs, nullptr);
}

void ProcessSet::startLive(std::size_t tag, std::string_view commandLine, LineHandler onLine, unsigned waitMs) {
  state_->launch(tag, commandLine, waitMs, std::move(onLine));
}

std::size_t ProcessSet::pending() const { return state_->children.size() + state_->failed.size(); }

ProcessSet::Ended ProcessSet::wait() {
  State& s = *state_;
  if (!s.failed.empty()) {
    Ended done = std::move(s.failed.front());
    s.failed.pop_front();
    return done;
  }
  if (s.children.empty()) throw Error("no program to wait for");
  for (;;) {
    const auto now = SteadyClock::now();
    s.actOnInterrupt(now);
    HANDLE handles[2] = {s.shared.ready.get(), interruptEvent()};
    const DWORD count = gWatching && !s.interruptSeen && handles[1] != nullptr ? 2 : 1;
    if (WaitForMultipleObjects(count, handles, FALSE, s.nextWait(now)) != WAIT_OBJECT_0) continue;
    AcquireSRWLockExclusive(&s.shared.lock);
    Event event = std::move(s.shared.events.front());
    s.shared.events.pop_front();
    ReleaseSRWLockExclusive(&s.shared.lock);
    SetChild* c = event.child;
    if (event.end) return s.finish(c);
    c->splitter.feed(event.chunk, [c](std::string_view line) { c->onLine(line); });
    console::flush();
    SetEvent(c->taken.get());
  }
}

namespace {

// The one owner of a WinHTTP handle.
class Internet {
 public:
  Internet() = default;
  explicit Internet(HINTERNET h) : h_(h) {}
  Internet(Internet&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Internet& operator=(Internet&& other) noexcept {
    if (this != &other) {
      close();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() { close(); }

  HINTERNET get() const { return h_; }
  void close() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_ = nullptr;
};

// A failed WinHTTP call's error as the caller's failure; connecting: the
// request had not gone out yet, so that a time-out means no connection.
HttpAnswer httpFailure(DWORD error, bool connecting) {
  HttpAnswer answer;
  // wine hands on a socket's own error where Windows gives WinHTTP's.
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: answer.failure = connecting ? HttpFailure::noConnection : HttpFailure::noAnswer; break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED: answer.failure = HttpFailure::cannotConnect; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: answer.failure = HttpFailure::hostNotFound; break;
    // Windows: one or more problems with the certificate, told apart only by
    // a callback. wine reports an untrusted one as a secure channel error.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: answer.failure = HttpFailure::certificateNotTrusted; break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: answer.failure = HttpFailure::tlsFailed; break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case WSAECONNRESET:
    case WSAECONNABORTED: answer.failure = HttpFailure::connectionLost; break;
    default:
      answer.failure = HttpFailure::other;
      answer.detail = "WinHTTP error " + std::to_string(error);
      break;
  }
  return answer;
}

HttpAnswer lastHttpFailure(bool connecting) { return httpFailure(GetLastError(), connecting); }

// A header's value as a number, or nothing when the answer has none.
std::optional<DWORD> numberHeader(HINTERNET request, DWORD header) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!WinHttpQueryHeaders(request, header | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return value;
}

// Requests without WINHTTP_FLAG_ASYNC report their progress too. Once the
// request went out, a time-out is the answer's: wine reads the answer's
// headers inside WinHttpSendRequest already, Windows in
// WinHttpReceiveResponse.
void CALLBACK onRequestSent(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT && context != 0) *reinterpret_cast<bool*>(context) = true;
}

}  // namespace

struct HttpClient::State {
  std::wstring user;
  std::wstring password;
  Internet session;
  Internet connection;
  std::wstring basePath;
  bool secure = false;
  DWORD answerMs = 0;
  // Why no connection handle could be made, for every request to report.
  DWORD setupError = ERROR_SUCCESS;

  HttpAnswer request(bool put, std::string_view path, std::string_view body) {
    if (setupError != ERROR_SUCCESS) return httpFailure(setupError, true);
    if (holdsNul(path)) return httpFailure(ERROR_WINHTTP_INVALID_URL, true);
    const std::wstring object = basePath + toWide(std::string(path));
    const Internet request(WinHttpOpenRequest(connection.get(), put ? L"PUT" : L"GET", object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure ? WINHTTP_FLAG_SECURE : 0));
    if (request.get() == nullptr) return lastHttpFailure(true);
    // A 3xx is an answer like any other; the user's own logon is never sent;
    // the answer's headers are waited for no longer than any other part of
    // it (that time-out is not among WinHttpSetTimeouts').
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    DWORD answerWait = answerMs;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon) ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerWait, sizeof answerWait) ||
        WinHttpSetStatusCallback(request.get(), onRequestSent, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
      return lastHttpFailure(true);
    }
    // Set before the request is sent, basic credentials go with it.
    if ((!user.empty() || !password.empty()) &&
        !WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                               password.c_str(), nullptr)) {
      return lastHttpFailure(true);
    }
    if (body.size() > MAXDWORD) return httpFailure(ERROR_NOT_ENOUGH_MEMORY, false);
    bool requestSent = false;
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(body.size()), reinterpret_cast<DWORD_PTR>(&requestSent))) {
      return lastHttpFailure(!requestSent);
    }
    // In pieces of 64 KiB: the send time-out bounds each write, so that it
    // limits a stall rather than the speed of a large upload.
    for (std::size_t sent = 0; sent < body.size();) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(body.size() - sent, kReadChunk));
      if (!WinHttpWriteData(request.get(), body.data() + sent, chunk, &written)) return lastHttpFailure(false);
      sent += written;
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return lastHttpFailure(false);
    const std::optional<DWORD> status = numberHeader(request.get(), WINHTTP_QUERY_STATUS_CODE);
    if (!status) return lastHttpFailure(false);
    HttpAnswer answer;
    answer.status = static_cast<int>(*status);
    const bool keep = !put && answer.status == 200;
    // Read to its end, so that the connection can carry the next request.
    std::string received;
    std::vector<char> buffer(kReadChunk);
    for (;;) {
      DWORD read = 0;
      if (!WinHttpReadData(request.get(), buffer.data(), kReadChunk, &read)) return lastHttpFailure(false);
      if (read == 0) break;
      if (keep) received.append(buffer.data(), read);
    }
    if (keep) {
      const std::optional<DWORD> length = numberHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
      if (length && *length != received.size()) {
        HttpAnswer cut;
        cut.failure = HttpFailure::cutShort;
        return cut;
      }
      answer.body = std::move(received);
    }
    return answer;
  }
};

std::optional<HttpClient> HttpClient::open(const HttpServer& server, const HttpLimits& limits, std::string_view) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.user = toWide(server.user);
  s.password = toWide(server.password);
  s.answerMs = limits.answerMs;
  const std::wstring agent = toWide("quarvex/" QUARVEX_VERSION);
  s.session = Internet(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
  if (s.session.get() == nullptr) {
    s.setupError = GetLastError();
    return HttpClient(std::move(state));
  }
  const int connectMs = static_cast<int>(std::min<unsigned>(limits.connectMs, INT_MAX));
  const int answerMs = static_cast<int>(std::min<unsigned>(limits.answerMs, INT_MAX));
  const std::wstring url = toWide(server.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!WinHttpSetTimeouts(s.session.get(), connectMs, connectMs, answerMs, answerMs) || holdsNul(server.url) ||
      !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    s.setupError = holdsNul(server.url) ? static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL) : GetLastError();
    return HttpClient(std::move(state));
  }
  s.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  s.basePath.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  s.connection = Internet(WinHttpConnect(s.session.get(), host.c_str(), parts.nPort, 0));
  if (s.connection.get() == nullptr) s.setupError = GetLastError();
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&& other) noexcept = default;
HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::get(std::string_view path) { return state_->request(false, path, {}); }

HttpAnswer HttpClient::put(std::string_view path, std::string_view body) { return state_->request(true, path, body); }

}  // namespace platform
