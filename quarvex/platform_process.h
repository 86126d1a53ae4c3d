#pragma once

// The programs that the build tool starts, side by side in a set; the lock
// that is bound to how they are started; the interrupts of the run; and how
// long a command line may be. platform_process_win32.cc and
// platform_process_posix.cc implement it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_types.h"

namespace platform {

// An exclusive lock on a file: the system releases it when its owner goes
// away or the process ends, whatever way it ends, so that no file left behind
// ever blocks anyone. Until shareWithPrograms is called, only this process
// holds it: no program it starts inherits it. Move-only; released and closed
// exactly once.
class FileLock {
 public:
  // Opens the file, creating it when missing, and locks it. When another
  // process holds the lock, calls onWait once, then waits until it is free,
  // trying again every few milliseconds. Nothing when the file cannot be
  // opened or the system cannot lock it, and nothing when an interrupt comes
  // during the wait while interrupts are watched (interrupted() then says so).
  static std::optional<FileLock> acquire(const std::string& path, const std::function<void()>& onWait);

  // From now on, as long as this lock lives, every program that a ProcessSet
  // starts holds the lock too, and so does whatever that
  // program starts with the descriptors it was given: the lock then ends when
  // this process and the last of them have ended, so that a leftover of a
  // killed run (a compiler's own child that escaped its process group)
  // keeps the next run waiting instead of writing under it. POSIX: flock's
  // lock belongs to the open file, which an inherited descriptor shares; the
  // descriptor stays close-on-exec in this process, so nothing else that is
  // started inherits it, and only the guard of each program (see ProcessSet)
  // clears the flag on its own copy before the program starts. Windows: does
  // nothing. A LockFileEx lock belongs to the process that took it and ends
  // with it whatever handles others hold; there the job of the run (see
  // ProcessSet) ends every process that the run started when it ends, so that
  // none of them outlives the lock.
  void shareWithPrograms();

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(void* handle) : handle_(handle) {}
  void* handle_;  // HANDLE on Windows, a descriptor cast to a pointer on POSIX
};

// Interrupts of the run: on POSIX SIGINT, SIGTERM and SIGHUP; on Windows
// Ctrl+C, Ctrl+Break and the console closed. While they are watched, an
// interrupt no longer ends this process: it is noted, interrupted() says so
// from then on, and every ProcessSet stops its programs and starts no more (see there). Only the main thread calls these.
//
// Starts watching; nothing when already watching; throws Error when the
// system refuses. POSIX: a handler that only
// notes the signal and writes a byte to a pipe that the sets' poll watches;
// a signal ignored when watching starts (nohup) stays ignored. Windows:
// SetConsoleCtrlHandler; a closed console ends the process once the system's
// grace of a few seconds has passed, whatever the run is doing. A process
// started in a console process group of its own (as a ProcessSet starts its
// programs, and other build tools theirs) ignores Ctrl+C, and goes on doing
// so: its starter stops it with Ctrl+Break.
void watchInterrupts();

// Stops watching: the system's own handling is back, and an interrupt that
// came is forgotten.
void stopWatchingInterrupts();

// Whether an interrupt came since watching started.
bool interrupted();

// Ends this process as interrupted, after a flush of the console: POSIX by
// the signal that came (SIGINT when none did), its default action restored,
// so that a calling shell or make stops too; Windows with status 0xC000013A,
// as a program stopped by Ctrl+C ends.
[[noreturn]] void endAsInterrupted();

// Whether a ProcessSet can start a program from this command line. Windows: its
// length in UTF-16 units, the terminating NUL included, is within the 32,767
// that CreateProcess takes (wine starts longer lines but hands the child a cut
// one, so the answer never comes from trying). POSIX: the arguments that the
// split gives, with the environment as it stands now, fit in the argument
// space that sysconf(_SC_ARG_MAX) reports, on Linux at most the kernel's own
// ceiling (three quarters of 8 MiB, and 32 pages for a single string), less
// 4 KiB; past it the start would fail with E2BIG.
bool commandLineFits(std::string_view commandLine);

// The most memory that the running process of the id has held so far, in
// bytes, as a ProcessSet reads it of each program it started (see
// ProcessSet::Ended); 0 when the system cannot tell (no such process, no
// access). POSIX (Linux): VmHWM, the largest resident set, of
// /proc/<id>/status. Windows: the process's largest working set.
std::uint64_t processPeakMemory(unsigned long processId);
// The calls that a build and the builds it starts as programs of their own
// (needed builds side by side) may run at once, shared by all of them: a
// jobserver. Each process has one call of its own for free and takes a token
// for each call it runs beside that one, giving the token back when the call
// ends, so that together they never run more than calls() at once. The
// budget that create makes is named in the environment variable
// kCallBudgetVariable for as long as it lives, so that the programs started
// meanwhile find it with join. A process that ends holding tokens (killed)
// takes them along: the budget is smaller for the rest of the build, never
// larger, and each process still has its own call, so nothing waits forever.
// Nothing waits for a token alone: see ProcessSet::waitOrTake.
// - POSIX: a pipe holding one byte for each free token, both ends
//   non-blocking, as GNU make's jobserver is; the variable holds the calls
//   and the two descriptors ("4:5,6"). While the budget made here lives,
//   every program started inherits the descriptors; one that joins makes its
//   copies close-on-exec, so that nothing it starts holds them.
// - Windows: a named semaphore that counts the free tokens, which the system
//   ends with its last handle; the variable holds the calls and its name
//   ("4:Local\quarvex-jobserver-<process tag>-<n>").
// Move-only; its descriptors or handle are closed exactly once.
inline constexpr std::string_view kCallBudgetVariable = "QUARVEX_JOBSERVER";

class CallBudget {
 public:
  // A budget of that many calls at once (at least 1), this process's own
  // among them; fewer on POSIX when the pipe holds fewer tokens (thousands).
  // Names it in the variable, which goes with it. Throws Error when the
  // system refuses.
  static CallBudget create(unsigned calls);

  // The budget that the variable names, which this process takes part in
  // from now on; the variable is removed, so that nothing this process
  // starts sees it. Nothing when it is not set, or names no budget that is
  // there (a build started by hand with the variable set): the process then
  // bounds its calls alone.
  static std::optional<CallBudget> join();

  // How many calls at once the budget allows in all.
  unsigned calls() const;

  // Takes a token when one is free, without waiting.
  bool tryTake();

  // Gives back a token that was taken.
  void giveBack();

  CallBudget(CallBudget&& other) noexcept;
  CallBudget& operator=(CallBudget&&) = delete;
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;
  ~CallBudget();

 private:
  friend class ProcessSet;
  struct State;
  explicit CallBudget(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Programs run side by side, each with a pipe of its own for its standard
// output and error. A program started with start has its bytes collected
// whole, so that the caller can print its output in one piece when it has
// ended; one started with startLive has every output line handed to its
// handler as soon as it is complete, on the thread that calls wait, with the
// console flushed after each chunk read. Each program gets waitMs (30 s by
// default) to end after its output ended, and is stopped then
// ("Thread killed").
// Only the main thread starts programs and takes their results; on Windows a
// thread of its own reads each pipe.
//
// Every program started, and what it starts, ends with this process:
// - POSIX: each program runs below a guard, a fork of this process that
//   leads a process group of its own, starts the program in it, relays its
//   wait status through a pipe, and kills the whole group when this process
//   dies (on Linux the parent-death signal, the race with the fork closed by
//   checking the parent once the signal is set). A timeout's kill and an
//   interrupt's signal go to the group, so they reach what the program
//   started too.
// - Windows: every program is started suspended, put into one job of this
//   process that kills its processes when its last handle closes, then
//   resumed; where the system refuses (this process is in a job that allows
//   no nested one), it runs without. Each program has a console process
//   group of its own.
//
// When an interrupt comes (see watchInterrupts) while programs run, or came
// before a start: no further program starts (start reports it interrupted
// without starting it); every running program is asked to stop (POSIX: the
// signal that came, sent to its group; Windows: Ctrl+Break sent to its
// console group, and a closed console has told every process on it
// already); after kInterruptWaitMs what is left is killed (POSIX: SIGKILL to
// each group; Windows: the job terminated, or each program where there is no
// job). Each such program is reported interrupted, with the output it wrote
// until then. Programs still running when the set goes away are killed and
// waited for.
// What a program of a ProcessSet is started with besides its command line;
// by default it inherits this process's folder, environment and pipe.
struct StartOptions {
  // Its current folder; empty: this process's (the program then named by
  // its full path).
  std::string folder;
  // Variables set in its environment over this process's (a later entry of
  // a name wins; Windows: names compared in any letter case, as the system
  // compares them).
  std::vector<std::pair<std::string, std::string>> environment;
  // A file that its standard error goes to, created or emptied, in place of
  // the pipe, so that what it writes there stays apart from its standard
  // output (dub's messages from its JSON); empty: the pipe.
  std::string errorFile;
};

class ProcessSet {
 public:
  struct Ended {
    std::size_t tag = 0;  // as given to start
    RunEnding ending = RunEnding::notStarted;
    int exitStatus = 0;  // of a program that exited
    std::string output;  // every byte it wrote, in order (empty in live mode)
    // The runner's own line about it, for the caller to print after the
    // program's output ("Failed to create pipe !", "Failed to create
    // proccess !", "Thread killed"), or empty.
    std::string notice;
    // What the program took: the milliseconds from its start to its end,
    // and the most memory it held at once, in bytes; 0 where the system
    // cannot tell (it did not start, or was stopped). POSIX: the largest
    // resident set of the program and of the children it waited for (ldmd2
    // waits for ldc2), from the resource usage of its wait; a program that
    // holds less than its guard (a fork of this process) did when it started
    // the program reads as the guard's size. Windows: the
    // larger of the most that the processes of its call (it and what it
    // started) held committed at once and its own largest working set, read
    // before its handles are closed; under wine a process that has ended
    // reads 0.
    std::uint64_t durationMs = 0;
    std::uint64_t peakMemory = 0;
  };

  ProcessSet();
  ~ProcessSet();
  ProcessSet(const ProcessSet&) = delete;
  ProcessSet& operator=(const ProcessSet&) = delete;

  // Starts a program from a complete command line, in folder when one is
  // given (the program then named by its full path), else in the current
  // one. One that cannot be started, or not there, is reported as such by
  // the next wait.
  void start(std::size_t tag, std::string_view commandLine, unsigned waitMs = kDefaultWaitMs,
             std::string_view folder = {});

  // The same in live mode: each output line goes to onLine as soon as it is
  // complete, the last one when the output ends.
  void startLive(std::size_t tag, std::string_view commandLine, LineHandler onLine,
                 unsigned waitMs = kDefaultWaitMs);

  // Either of them with the options: onLine null for collected output. A
  // folder that cannot be entered, or an error file that cannot be made,
  // fails the start as a program that cannot be started does.
  void start(std::size_t tag, std::string_view commandLine, const StartOptions& options, LineHandler onLine,
             unsigned waitMs = kDefaultWaitMs);

  // The programs started and not yet handed over by wait.
  std::size_t pending() const;

  // Blocks until one of the pending programs has ended and hands it over,
  // handing on the output lines of programs in live mode meanwhile. Must not
  // be called with none pending.
  Ended wait();

  // The same, but it also ends when a token of the budget could be taken
  // for the caller: then nothing comes back, and a program that ended
  // meanwhile is handed over by the next wait. Once an interrupt came, no
  // token is waited for any more: only the programs' ends come back.
  std::optional<Ended> waitOrTake(CallBudget& budget);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
