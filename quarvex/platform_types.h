#pragma once

// The build tool's one window onto the operating system is a header per
// part: this one (what the two builds differ in, and the values that the
// calls give and take: what a module includes that only holds, compares or
// passes them on), platform_files.h, platform_process.h, platform_http.h and
// platform_system.h. Each part has two backends, platform_<part>_win32.cc and
// platform_<part>_posix.cc, of which CMake builds one. Nothing above these
// headers includes a system header.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace platform {

// The conventions that differ between the two builds.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr char kPathListSeparator = ';';
inline constexpr std::string_view kCompilerName = "dmd.exe";
inline constexpr std::string_view kFallbackCompiler = "c:\\dmd\\bin\\dmd.exe";
// Drivers that take dmd's switches, searched for after the fallback.
inline constexpr std::string_view kOtherDrivers[] = {"ldmd2.exe"};
// What to do when the search finds no compiler.
inline constexpr std::string_view kNoCompilerHint =
    "Set dmdcmd in the configuration file, or put dmd.exe or ldmd2.exe on PATH";
inline constexpr std::string_view kDefaultLibPath = "c:\\dmd\\lib;c:\\dm\\lib";
inline constexpr std::string_view kObjectExtension = ".obj";
inline constexpr bool kWindowsPathRules = true;
// FileStamp time units per second: FILETIME's 100 ns.
inline constexpr std::int64_t kTicksPerSecond = 10000000;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr char kPathListSeparator = ':';
inline constexpr std::string_view kCompilerName = "dmd";
inline constexpr std::string_view kFallbackCompiler = "/usr/bin/dmd";
inline constexpr std::string_view kOtherDrivers[] = {"ldmd2", "gdmd"};
inline constexpr std::string_view kNoCompilerHint =
    "Set dmdcmd in the configuration file, or put dmd, ldmd2 or gdmd on PATH";
inline constexpr std::string_view kDefaultLibPath = "/usr/local/lib:/usr/lib";
inline constexpr std::string_view kObjectExtension = ".o";
inline constexpr bool kWindowsPathRules = false;
// FileStamp time units per second: nanoseconds.
inline constexpr std::int64_t kTicksPerSecond = 1000000000;
#endif

// What tells folders apart however they are reached (through a symbolic link
// or a junction): the device and inode on POSIX, the volume serial number and
// the 128-bit file ID on Windows (indexHigh stays 0 on POSIX).
struct FolderId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t indexHigh = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

struct Attributes {
  bool directory = false;
  bool hidden = false;
  bool system = false;
  // A symbolic link, or on Windows another link that is no folder, whose
  // target does not exist (Emacs keeps its lock .#name as one). Such an entry
  // is no directory.
  bool linkToNothing = false;
  // POSIX: the identity from the same query (links followed), so that a walk
  // needs no second one. Windows: never set; the attribute query has none.
  std::optional<FolderId> id;
};

// What tells one state of a file from another: its size, its last
// modification time, its change time and its identity. Times are in the file
// system's own units: nanoseconds since 1970 on POSIX, FILETIME ticks of
// 100 ns since 1601 on Windows, and only compared with times of the same
// build. A program can set the modification time back (touch -r, cp -p, tar),
// but not the change time, which the system sets to now whenever the file or
// its entry changes; a file replaced by another (a copy renamed over it) has
// another identity.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t time = 0;        // st_mtim; LastWriteTime
  std::int64_t changeTime = 0;  // st_ctim; ChangeTime
  std::uint64_t volume = 0;     // st_dev; the volume serial number
  std::uint64_t index = 0;      // st_ino; the 64-bit file ID
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct FileInfo {
  // Missing: nothing at the path, or a name that no entry can have.
  enum class Kind { missing, directory, file };
  Kind kind = Kind::missing;
  FileStamp stamp;  // of a file only
};

// What tells one state of a folder on a file's path from another, or of a
// link standing there: its identity and its change time. A folder renamed
// into place has another identity than the one it replaced, and a change time
// of the moment it was renamed; a link pointed elsewhere is a new link, or at
// least a changed one. The change time of a folder also moves whenever an
// entry of it is added, removed or renamed.
struct EntryStamp {
  FolderId id;
  std::int64_t changeTime = 0;  // in FileStamp units
  friend bool operator==(const EntryStamp&, const EntryStamp&) = default;
};
struct FolderStamp {
  EntryStamp entry;                      // the entry at the path, a link not followed
  std::optional<EntryStamp> linkTarget;  // for a link: the folder it leads to
  friend bool operator==(const FolderStamp&, const FolderStamp&) = default;
};

using LineHandler = std::function<void(std::string_view line)>;

inline constexpr unsigned kDefaultWaitMs = 30000;

// How a run of a program ended: the program ended within the wait; the pipe
// or the program could not be created; the wait after the output ended
// passed without the program's end (it timed out, or failed), whether or not
// the program could then be stopped; or an interrupt came while it ran, or
// before it could start (see watchInterrupts), and it was stopped or never
// started.
enum class RunEnding { exited, notStarted, timedOut, interrupted };

// How long the programs that an interrupt asked to stop have before they are
// killed.
inline constexpr unsigned kInterruptWaitMs = 5000;

}  // namespace platform
