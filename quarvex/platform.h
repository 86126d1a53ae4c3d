#pragma once

// The build tool's one window onto the operating system. Two backends implement
// it: platform_win32.cc (Win32 wide file functions, UTF-8 names) and
// platform_posix.cc. Nothing above this header includes a system header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_types.h"

namespace platform {

// Full path of the running program (ANSI on Windows).
std::string programPath();

// The process's current directory; throws Error("getcwd: " + reason).
std::string currentDirectory();

// Changes the current directory; throws Error(path + ": " + reason).
void changeDirectory(const std::string& path);

// True when any file-system entry exists at the path.
bool exists(const std::string& path);

// The one full path of what stands at path, however it is reached: POSIX:
// realpath (links followed, "." and ".." resolved); Windows: the name that
// GetFinalPathNameByHandleW gives the entry opened (links and junctions
// followed, the names as the file system spells them), less the prefix
// \\?\ (\\?\UNC\ for a share) that it begins with. Nothing when nothing
// stands there or the path cannot be resolved.
std::optional<std::string> canonicalPath(const std::string& path);

// Throws Error(path + ": " + reason) when the attributes cannot be read.
Attributes attributes(const std::string& path);

// The identity of the folder at path, the one a link or junction leads to.
// POSIX: known.id when it is set (known being what attributes(path) gave),
// else a query of its own. Windows: the folder opened with
// FILE_FLAG_BACKUP_SEMANTICS, its 128-bit ID from GetFileInformationByHandleEx
// (FileIdInfo; the 64-bit index of GetFileInformationByHandle, used where that
// is not supported, need not be unique on ReFS); known is not used. Nothing
// when the identity cannot be read, or when the file system has none to give
// (an ID of 0, or of all ones).
std::optional<FolderId> folderId(const std::string& path, const Attributes& known = {});

// A file the compiler search accepts: on Windows an existing entry that is not
// a directory and neither hidden nor system; on POSIX a regular file (links
// followed) that the user may execute.
bool isPlainFile(const std::string& path);

// Bare names of the directory's entries in file-system order, hidden and
// system entries included, "." and ".." left out. A directory that cannot be
// opened yields nothing.
std::vector<std::string> listDirectory(const std::string& path);

// One entry of a folder as scanDirectory reports it: the bare name, and the
// attributes that attributes(path + separator + name) would give, or, when
// they cannot be read, the reason that it would throw with.
struct DirectoryEntry {
  std::string name;
  Attributes attributes;
  std::optional<std::string> errorReason;
};

// The entries of listDirectory, in the same order, each with its attributes
// queried once. An entry that is no longer there when it is queried (a
// temporary file removed or renamed since the listing) is left out, as a
// listing taken a moment later would leave it out. POSIX: relative to the
// open folder (fstatat), so the kernel does not walk the folder's path again
// for every entry; a path too long for the system is queried by its full
// path, which fails as attributes would; gone means that neither the entry
// nor a link of that name is there. Windows: GetFileAttributesW on each
// entry's full path; gone means that a query that finds nothing is followed
// by a search for the name exactly as listed (a \\?\ path, which the system
// takes as written) that finds nothing either, so that a name the functions
// cannot take as written (one that ends in a dot) still fails as it did.
std::vector<DirectoryEntry> scanDirectory(const std::string& path);

// Creates one directory level; throws Error(path + ": " + reason).
void createDirectory(const std::string& path);

// Creates the file, or empties an existing one, and writes the bytes; throws
// Error(path + ": " + reason) when opening, writing or closing fails. The file
// is closed on every path.
void writeFile(const std::string& path, std::string_view bytes);

// What stands at the path, links followed (a dangling link is missing).
// nullopt when it cannot be told, e.g. access to the folder is denied.
// Windows: the file opened for its attributes alone, which no sharing mode of
// another program refuses.
std::optional<FileInfo> fileInfo(const std::string& path);

// fileInfo of each path, in the same order. Windows: where several paths
// share a folder, the folder is listed once (GetFileInformationByHandleEx,
// FileIdBothDirectoryInfo, which gives the size, the times and the file ID of
// every entry), since opening each of thousands of files is slow; a path
// whose name the listing does not hold as written, or that is a link, is
// queried on its own.
std::vector<std::optional<FileInfo>> fileInfos(const std::vector<std::string>& paths);

// The FolderStamp of each path, in the same order; nothing for a path at
// which nothing stands or that cannot be queried. POSIX: lstat, and for a
// link stat as well. Windows: the entry opened with FILE_FLAG_OPEN_REPARSE_POINT
// (a link or junction itself), and for a link also opened through it; the
// identities as folderId gives them, the change times from FileBasicInfo.
std::vector<std::optional<FolderStamp>> folderStamps(const std::vector<std::string>& paths);

// The current time in FileStamp units, from the clock that the system stamps
// files with (the coarse clock on Linux, the system time on Windows). Another
// file system, or wine, may stamp from a different clock: see the callers.
std::int64_t fileSystemNow();

// Removes a file, a read-only one too (Windows clears the attribute first);
// nothing at the path is no error. Throws
// Error(path + ": " + reason) when an entry there cannot be removed.
void removeFile(const std::string& path);

// Removes a folder and everything below it as far as it can, links
// themselves but never what they lead to; nothing at the path, or an entry
// that cannot be removed, is no error (what stays only takes room).
void removeTree(const std::string& path);
// Gives a file another name in the same folder, replacing whatever file holds
// that name, in one step: a reader of the new name finds the old file or the
// whole new one, never a part. Throws Error(from + ": " + reason). Windows:
// MoveFileExW with MOVEFILE_REPLACE_EXISTING, which is refused while the
// file at the new name is open without FILE_SHARE_DELETE or is being removed.
void renameFile(const std::string& from, const std::string& to);

// Sets the file's modification time to now, by the clock the system stamps
// files with; false when it cannot be set. The file's bytes are untouched.
bool touchFile(const std::string& path);

// The whole file, read through a handle that lets others read it, rename a
// file over its name or remove it meanwhile (Windows: FILE_SHARE_READ and
// FILE_SHARE_DELETE; the bytes read are the file's as it was opened).
// Nothing when it cannot be opened or read, whatever the reason.
std::optional<std::string> readWholeFile(const std::string& path);

// A file directly in a folder, as listFiles gives it: the bare name, its size
// and its modification time in FileStamp units.
struct ListedFile {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t time = 0;
};

// The files directly in the folder, in file-system order; folders, links and
// other entries are left out (POSIX: links are not followed; Windows: an
// entry that is a reparse point is left out). No folder at the path (nothing,
// or a file) gives none; a folder that cannot be listed throws
// Error(path + ": " + reason). An entry removed while the folder is listed
// may be left out or given.
std::vector<ListedFile> listFiles(const std::string& path);

// A name that no other process has at the same time, on this machine or on
// another that shares a folder with it: the process ID and 64 random bits
// from the system, in hexadecimal, the same for the life of the process.
std::string processTag();

// SHA-256 over bytes given in pieces: the same digest for the same bytes on
// both builds, however they are cut. POSIX: Nettle's, linked in from its
// static archive (so the program needs no library beyond the C library and
// libgcc_s); Windows: the system's own, BCrypt. Move-only; whatever it holds
// is released exactly once.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  // Throws Error("SHA-256: " + reason) when the system cannot give one
  // (Windows: the algorithm provider cannot be opened).
  Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&&) = delete;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);

  // The digest of every byte given since the construction or the last
  // finish; the next update starts a new one.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of the bytes in one piece.
Sha256::Digest sha256(std::string_view bytes);

// The digest in 64 lowercase hexadecimal digits, as the cache names its files.
inline std::string hex(const Sha256::Digest& digest) {
  std::string digits;
  digits.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    digits.push_back("0123456789abcdef"[byte >> 4]);
    digits.push_back("0123456789abcdef"[byte & 15]);
  }
  return digits;
}

// An environment variable (ANSI on Windows); nullopt when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// Sets a variable so that a child started later inherits it.
void setEnv(const std::string& name, const std::string& value);

// Removes a variable, so that a child started later sees it unset; throws
// Error when the system refuses (a name that no variable can have).
void unsetEnv(const std::string& name);

// Whether the byte starts a double-byte character of the ANSI code page.
bool isLeadByte(unsigned char c);

// The logical processors that this process may run on, at least 1. Linux:
// those of its affinity mask, which taskset or a container's cpuset may make
// fewer than the machine has. Windows: the system's count, which wine takes
// from the affinity too.
unsigned processorCount();

// A file opened for reading that others may read but not write at the same
// time. Move-only; closed exactly once.
class InputFile {
 public:
  // Throws Error when the file cannot be opened.
  explicit InputFile(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads up to size bytes; returns 0 at the end. Throws Error on failure.
  std::size_t read(char* buffer, std::size_t size);

 private:
  void* handle_;  // HANDLE on Windows, a descriptor cast to a pointer on POSIX
};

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

// HTTP, for the remote cache. Linux: libcurl, loaded with dlopen when a run
// first opens a client (so that the release archive needs only the C library
// and libgcc_s) and kept loaded until the process ends. Windows: WinHTTP, part
// of the system. kHttpLibrary names what is loaded (Windows: linked).
#ifdef _WIN32
inline constexpr std::string_view kHttpLibrary = "winhttp.dll";
#else
inline constexpr std::string_view kHttpLibrary = "libcurl.so.4";
#endif

struct HttpLimits {
  // No connection within this (TCP, and for https the TLS handshake; Windows:
  // the name's look-up counts on its own, with the same limit).
  unsigned connectMs = 2000;
  // Nothing sent or received for this long (the answer not begun after the
  // request went out, or a transfer that stalls). Linux counts it from the
  // request's start, so it should be at least connectMs.
  unsigned answerMs = 10000;
};

// The server a client talks to: an http:// or https:// URL without user
// information, query or fragment, to which each request appends its path;
// and the user and password of basic authentication, as they are (already
// percent-decoded), sent with every request when either is not empty.
struct HttpServer {
  std::string url;
  std::string user;
  std::string password;
};

// Why a request got no answer; the caller words it.
enum class HttpFailure {
  none,
  noConnection,           // not connected within HttpLimits::connectMs
  noAnswer,               // nothing for HttpLimits::answerMs
  cannotConnect,          // refused (nothing listens), or no route to the host
  hostNotFound,           // the name did not resolve
  certificateNotTrusted,  // https: the system's store does not vouch for it
  tlsFailed,              // https: the handshake failed otherwise
  connectionLost,         // the server closed or reset the connection
  cutShort,               // the body ended before the length the server gave
  other,                  // detail says what: "curl error 3 (...)", "WinHTTP error 12005"
};

// What one request came to: an answer's status (and, for a GET answered with
// 200, its body whole); or, with status 0, the failure.
struct HttpAnswer {
  int status = 0;
  std::string body;
  HttpFailure failure = HttpFailure::none;
  std::string detail;  // of HttpFailure::other
};

// A client of one server: one request at a time, used by one thread at a time
// (any thread, while others run programs: each thread has a client of its
// own). It keeps its connection for the next request. It follows no redirect
// (a 3xx is an answer like any other), sends no credentials but the URL's
// (Windows: never the user's own logon), reads the proxy settings that the
// system's library reads by default (Linux: http_proxy, https_proxy, no_proxy;
// Windows: WinHTTP's own setting), checks an https server's certificate
// against the system's store (Linux: libcurl's defaults, which use the
// system's CA bundle; Windows: WinHTTP's defaults), and prints nothing.
// Linux: its connections are opened close-on-exec, so that a program started
// meanwhile does not hold one open (the socket pair that libcurl keeps for
// waking itself is not, and harms nothing); Windows: as WinHTTP opens them.
// Move-only; its handles are closed exactly once.
class HttpClient {
 public:
  // Nothing when the library cannot be loaded: Linux, when dlopen(library)
  // fails (tried once per name and run; tests name one that is missing).
  // Windows ignores library and always gives a client.
  static std::optional<HttpClient> open(const HttpServer& server, const HttpLimits& limits = {},
                                        std::string_view library = kHttpLibrary);

  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&&) = delete;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // GET of server.url + path (path starts with '/').
  HttpAnswer get(std::string_view path);

  // PUT of server.url + path with the bytes as the body; the answer's body is
  // not kept.
  HttpAnswer put(std::string_view path, std::string_view body);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
