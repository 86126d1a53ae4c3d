#pragma once

// The programs that the build tool starts, side by side in a set; the lock
// that is bound to how they are started; the interrupts of the run; and how
// long a command line may be. platform_process_win32.cc and
// platform_process_posix.cc implement it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  };

  ProcessSet();
  ~ProcessSet();
  ProcessSet(const ProcessSet&) = delete;
  ProcessSet& operator=(const ProcessSet&) = delete;

  // Starts a program from a complete command line. One that cannot be
  // started is reported as such by the next wait.
  void start(std::size_t tag, std::string_view commandLine, unsigned waitMs = kDefaultWaitMs);

  // The same in live mode: each output line goes to onLine as soon as it is
  // complete, the last one when the output ends.
  void startLive(std::size_t tag, std::string_view commandLine, LineHandler onLine,
                 unsigned waitMs = kDefaultWaitMs);

  // The programs started and not yet handed over by wait.
  std::size_t pending() const;

  // Blocks until one of the pending programs has ended and hands it over,
  // handing on the output lines of programs in live mode meanwhile. Must not
  // be called with none pending.
  Ended wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
