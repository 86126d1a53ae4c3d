#include "platform_process.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_limit.h"
#include "console.h"
#include "error.h"
#include "platform_system.h"
#include "platform_win32_support.h"
#include "text.h"

namespace platform {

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

struct CallBudget::State {
  Handle semaphore;
  unsigned calls = 1;
  // Made here: the variable names it while it lives.
  bool named = false;
};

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
  // Two budgets of one process at the same time have names of their own.
  static std::atomic<unsigned> made{0};
  const std::string name = "Local\\quarvex-jobserver-" + processTag() + "-" + std::to_string(made++);
  const LONG tokens = static_cast<LONG>(std::min<unsigned>(calls > 1 ? calls - 1 : 0, LONG_MAX - 1));
  // The default security: the builds it starts, which run as the same user,
  // open it by name, and no handle needs to be inherited.
  Handle semaphore(CreateSemaphoreW(nullptr, tokens, std::max<LONG>(tokens, 1), toWide(name).c_str()));
  if (semaphore.get() == nullptr) throw Error("CreateSemaphore: " + lastErrorReason());
  if (GetLastError() == ERROR_ALREADY_EXISTS) throw Error("CreateSemaphore: " + name + " is there already");
  auto state = std::make_unique<State>();
  state->semaphore = std::move(semaphore);
  state->calls = static_cast<unsigned>(tokens) + 1;
  setEnv(std::string(kCallBudgetVariable), std::to_string(state->calls) + ":" + name);
  state->named = true;
  return CallBudget(std::move(state));
}

std::optional<CallBudget> CallBudget::join() {
  const std::string variable(kCallBudgetVariable);
  const std::optional<std::string> value = getEnv(variable);
  if (!value) return std::nullopt;
  unsetEnv(variable);
  const std::size_t colon = value->find(':');
  if (colon == std::string::npos || colon + 1 == value->size()) return std::nullopt;
  unsigned calls = 0;
  const char* const first = value->data();
  const auto [end, error] = std::from_chars(first, first + colon, calls);
  if (error != std::errc() || end != first + colon || calls < 1) return std::nullopt;
  const std::string name = value->substr(colon + 1);
  if (holdsNul(name)) return std::nullopt;
  Handle semaphore(OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, toWide(name).c_str()));
  if (semaphore.get() == nullptr) return std::nullopt;
  auto state = std::make_unique<State>();
  state->semaphore = std::move(semaphore);
  state->calls = calls;
  return CallBudget(std::move(state));
}

unsigned CallBudget::calls() const { return state_->calls; }

bool CallBudget::tryTake() { return WaitForSingleObject(state_->semaphore.get(), 0) == WAIT_OBJECT_0; }

void CallBudget::giveBack() { ReleaseSemaphore(state_->semaphore.get(), 1, nullptr); }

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

// The environment block of a program started with variables of its own:
// this process's variables, those of the same name (in any letter case)
// left out, then the new ones, sorted by name in any letter case as the
// system keeps a block; UTF-16, for CREATE_UNICODE_ENVIRONMENT.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::wstring> entries;
  const auto nameOf = [](const std::wstring& entry) {
    // A name may begin with '=' (the hidden folders of each drive).
    const std::size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring::npos ? entry.size() : eq);
  };
  const auto sameName = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
  };
  std::vector<std::wstring> wide;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const std::wstring name = toWide(variables[i].first);
    bool later = false;
    for (std::size_t j = i + 1; j < variables.size(); ++j) later = later || sameName(name, toWide(variables[j].first));
    if (!later) wide.push_back(name + L"=" + toWide(variables[i].second));
  }
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      const std::wstring name = nameOf(text);
      const bool replaced = std::any_of(wide.begin(), wide.end(), [&](const std::wstring& w) { return sameName(nameOf(w), name); });
      if (!replaced) entries.push_back(text);
    }
    FreeEnvironmentStringsW(block);
  }
  entries.insert(entries.end(), wide.begin(), wide.end());
  std::stable_sort(entries.begin(), entries.end(), [&nameOf](const std::wstring& a, const std::wstring& b) {
    const std::wstring x = nameOf(a);
    const std::wstring y = nameOf(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring joined;
  for (const std::wstring& entry : entries) {
    joined += entry;
    joined.push_back(L'\0');
  }
  joined.push_back(L'\0');
  return joined;
}

// Starts the program with no standard input and both output streams into
// writeEnd (standard error into errorHandle when one is given), inheriting
// the handles that are inheritable, in the job of the run and in a console
// process group of its own (so that a console's Ctrl+C reaches this process
// alone, which asks the programs to stop in turn), in the options' folder and
// with their variables. callJob gets a job of the call's own, nested in the
// run's, which tells what the program and what it starts held at once (ldmd2
// starts ldc2); none where the system cannot nest one.
bool startWithOutputTo(std::string_view commandLine, HANDLE writeEnd, HANDLE errorHandle, const StartOptions& options,
                       PROCESS_INFORMATION& info, Handle& callJob) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = writeEnd;
  startup.hStdError = errorHandle != nullptr ? errorHandle : writeEnd;
  // CreateProcessA may write into the command line, so it gets a copy.
  std::string writable(commandLine);
  DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  std::wstring environment;
  if (!options.environment.empty()) {
    environment = environmentBlock(options.environment);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  // CreateProcessA would stop reading at a NUL and start a shorter command.
  if (holdsNul(commandLine) || holdsNul(options.folder) ||
      !CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : environment.data(),
                      options.folder.empty() ? nullptr : options.folder.c_str(), &startup, &info)) {
    return false;
  }
  // Suspended until it is in the job, so that nothing it starts escapes.
  // A process in a job that allows no nested one cannot join: it runs
  // without, as it did before jobs.
  if (const HANDLE job = runJob()) AssignProcessToJobObject(job, info.hProcess);
  callJob = Handle(CreateJobObjectW(nullptr, nullptr));
  if (callJob.get() != nullptr && !AssignProcessToJobObject(callJob.get(), info.hProcess)) callJob.close();
  if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return false;
  }
  return true;
}

// The most memory the call held at once, in bytes: the most that the
// processes of its job held committed together, or the program's own
// largest working set when that is more (or there is no job); 0 when the
// system tells neither (wine, for a process that has ended).
std::uint64_t peakMemoryOf(HANDLE process, HANDLE callJob) {
  std::uint64_t peak = 0;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (callJob != nullptr &&
      QueryInformationJobObject(callJob, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
    peak = job.PeakJobMemoryUsed;
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
    peak = std::max<std::uint64_t>(peak, counters.PeakWorkingSetSize);
  }
  return peak;
}

}  // namespace

std::uint64_t processPeakMemory(unsigned long processId) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (process.get() == nullptr) return 0;
  return peakMemoryOf(process.get(), nullptr);
}

namespace {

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
  Handle callJob;  // none where the system could not nest one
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
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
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
    c.result.peakMemory = peakMemoryOf(c.process.get(), c.callJob.get());
  } else {
    c.result.ending = RunEnding::timedOut;
    DWORD code = 0;
    if (GetExitCodeThread(c.thread.get(), &code) && code == STILL_ACTIVE) {
      TerminateThread(c.thread.get(), code);
      c.result.notice = "Thread killed";
    }
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - c.started).count();
  c.result.durationMs = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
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

  void launch(std::size_t tag, std::string_view commandLine, unsigned waitMs, LineHandler onLine,
              const StartOptions& options = {}) {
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
    // Inheritable only until the program has it, as the pipe's write end.
    Handle errorFile;
    if (!options.errorFile.empty()) {
      SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      if (!holdsNul(options.errorFile)) {
        errorFile = Handle(CreateFileW(toWide(options.errorFile).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
      }
      if (errorFile.get() == nullptr || errorFile.get() == INVALID_HANDLE_VALUE) {
        failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
        return;
      }
    }
    PROCESS_INFORMATION info{};
    Handle callJob;
    if (!startWithOutputTo(commandLine, writeEnd.get(), errorFile.get(), options, info, callJob)) {
      failed.push_back({tag, RunEnding::notStarted, 0, {}, "Failed to create proccess !"});
      return;
    }
    errorFile.close();
    auto child = std::make_unique<SetChild>();
    child->tag = tag;
    child->waitMs = waitMs;
    child->readEnd = std::move(readEnd);
    child->callJob = std::move(callJob);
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

  // The next program that ended, or, with a budget (its semaphore), nothing
  // once a token was taken.
  std::optional<Ended> next(HANDLE budget) {
    if (!failed.empty()) {
      Ended done = std::move(failed.front());
      failed.pop_front();
      return done;
    }
    if (children.empty()) throw Error("no program to wait for");
    for (;;) {
      const auto now = SteadyClock::now();
      actOnInterrupt(now);
      HANDLE handles[3] = {shared.ready.get()};
      DWORD count = 1;
      if (gWatching && !interruptSeen && interruptEvent() != nullptr) handles[count++] = interruptEvent();
      // Once an interrupt came, a token would only start what cannot start.
      const DWORD tokenAt = count;
      if (budget != nullptr && !interruptSeen) handles[count++] = budget;
      // The first handle that is signalled wins: the ends before a token.
      const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, nextWait(now));
      if (woke == WAIT_OBJECT_0 + tokenAt && tokenAt < count) return std::nullopt;
      if (woke != WAIT_OBJECT_0) continue;
      AcquireSRWLockExclusive(&shared.lock);
      Event event = std::move(shared.events.front());
      shared.events.pop_front();
      ReleaseSRWLockExclusive(&shared.lock);
      SetChild* c = event.child;
      if (event.end) return finish(c);
      c->splitter.feed(event.chunk, [c](std::string_view line) { c->onLine(line); });
      console::flush();
      SetEvent(c->taken.get());
    }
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

void ProcessSet::start(std::size_t tag, std::string_view commandLine, unsigned waitMs, std::string_view folder) {
  StartOptions options;
  options.folder = folder;
  state_->launch(tag, commandLine, waitMs, nullptr, options);
}

void ProcessSet::start(std::size_t tag, std::string_view commandLine, const StartOptions& options, LineHandler onLine,
                       unsigned waitMs) {
  state_->launch(tag, commandLine, waitMs, std::move(onLine), options);
}

void ProcessSet::startLive(std::size_t tag, std::string_view commandLine, LineHandler onLine, unsigned waitMs) {
  state_->launch(tag, commandLine, waitMs, std::move(onLine));
}

std::size_t ProcessSet::pending() const { return state_->children.size() + state_->failed.size(); }

ProcessSet::Ended ProcessSet::wait() {
  std::optional<Ended> done = state_->next(nullptr);
  return std::move(*done);
}

std::optional<ProcessSet::Ended> ProcessSet::waitOrTake(CallBudget& budget) {
  return state_->next(budget.state_->semaphore.get());
}

}  // namespace platform
