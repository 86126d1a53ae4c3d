// A stand-in for the D compiler. It records how it was started (command line,
// arguments, current directory, LIB) and then plays a script of output,
// waiting and exit directives, so that tests can drive the build tool's
// process runner through every path.
//
// Files: the script is $FAKEDMD_SCRIPT, else "fakedmd.script" beside this
// program; the record is $FAKEDMD_RECORD, else "fakedmd.record" beside it;
// when that names a folder, each call writes "<n>.record" there, n counting
// the calls from 0 in the order they started.
// The record has LF line ends: on Windows first "cmdline=" and the command
// line, then on both "arg=" and each argument, "atfile=" and the name of each
// response file read, "cwd=" and the current directory, and "lib=" and LIB (or
// "lib-unset"). On Windows every entry is taken in its wide form and written
// as UTF-8.
//
// An argument that begins with '@' names a response file, as it does for the
// D compilers: its arguments take its place (nested files too, names relative
// to the current directory); the record and -makedeps below see the expanded
// arguments. A file that cannot be read ends the program with status 125
// after the record.
//
// Script directives, one per line:
//   out TEXT     write TEXT to stdout (escapes \n \r \t \\ \0 \xHH), no line end
//   err TEXT     the same to stderr
//   spam N LEN   write N lines of LEN-1 'x' and a line feed to stdout
//   wait FILE    wait (at most 60 s) until FILE exists
//   sleep MS     sleep
//   close        close stdout and stderr and go on running
//   exit N       end at once with status N
//   dep PATH     one more file for the dependency list (escapes as for out)
//   lines N MS   write N lines "<-of value> <i>" to stdout, MS apart
//   touch FILE   create FILE (empty)
//   pid FILE     write this process's id to FILE
//   spawn FILE MS
//                start a copy of this program that only sleeps MS and keeps
//                what it inherits (the output pipe, a shared lock); its
//                process id goes to FILE
//   spawn-away FILE MS
//                the same, the copy in a process group of its own, as a
//                program that leaves its starter's group (POSIX; on Windows
//                a console process group of its own)
//   hold N       take N MiB of memory and write to every page of it, so that
//                the program holds that much until it ends
//   overlap DIR MS
//                mark this call in the folder DIR ("<pid>.mark") for MS
//                milliseconds, then write "<pid>.seen" there: the most calls
//                that were marked at once meanwhile, this one included; then
//                remove the mark, so that a test learns how many ran at once
//   ignore-interrupts
//                go on through SIGINT, SIGTERM and SIGHUP (Windows: through
//                Ctrl+C, Ctrl+Break and a closed console)
//   import MODULE
//                look for the module as dmd does (in the current folder, then
//                in each -I folder: a/b.di, a/b.d, a/b.i, a/b.c,
//                a/b/package.di, a/b/package.d); the file found joins the
//                dependency list, and the list of imports names it, or "???"
//                (an import in __traits(compiles, ...) that failed)
//   string-import NAME
//                look for NAME in each -J folder; found, it joins the
//                dependency list and the list of imports; not found, neither
//                names it
//   if-arg TEXT DIRECTIVE
//                the directive, only when an argument contains TEXT, so that
//                the calls of one build can behave differently
// The end of the script, or no script at all, ends with status 0. A file of
// a process id appears whole (written beside, then renamed), so that a test
// that waits for it never reads part of it.
//
// Started with -makedeps=FILE, it first writes FILE as dmd does (CRLF line
// ends on Windows): the -of file as the target, then every argument that
// names a .d file and every dep path; and it writes the -of file itself, as
// it also does when started with -c or with an object file (.o, .obj).
// Started with -c and -od DIR but no -of, it writes an object for each .d
// file in DIR instead (at the path the file was given by, with -op), the
// targets of the dependency list. Started with -deps=FILE, it writes FILE as
// dmd does: a line for each import and string-import directive, as the first
// .d argument's.

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "deps_line.h"
#include "fake_support.h"
#include "make_escape.h"
#include "response_file_reader.h"

const char fake_support::kProgramName[] = "fakedmd";

namespace {

using namespace fake_support;

#ifdef _WIN32

void closeOutput() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // Both may be one and the same handle; it must be closed once only.
  if (out != nullptr && out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != out && err != nullptr && err != INVALID_HANDLE_VALUE) CloseHandle(err);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
}

void makeDirectory(const std::string& path) { CreateDirectoryW(toWide(path).c_str(), nullptr); }

constexpr std::string_view kObjectExtension = ".obj";
constexpr char kSeparator = '\\';

bool renameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

unsigned long processId() { return GetCurrentProcessId(); }

// A copy of this program that only sleeps, with the handles it may inherit;
// its process id, or 0 when it cannot be started.
unsigned long startSleeper(unsigned long long ms, bool away) {
  std::wstring line = L"\"" + toWide(programPath()) + L"\" --fakedmd-sleep " + std::to_wstring(ms);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = away ? CREATE_NEW_PROCESS_GROUP : 0;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &info)) return 0;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

BOOL WINAPI goOnThrough(DWORD) { return TRUE; }

// The files in the folder whose names end with the suffix.
int countFiles(const std::string& dir, const std::string& suffix) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW(toWide(dir + "\\*" + suffix).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    ++count;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return count;
}

void removeFile(const std::string& path) { DeleteFileW(toWide(path).c_str()); }

void ignoreInterrupts() { SetConsoleCtrlHandler(goOnThrough, TRUE); }

#else

void closeOutput() {
  ::close(1);
  ::close(2);
}

void makeDirectory(const std::string& path) { ::mkdir(path.c_str(), 0755); }

constexpr std::string_view kObjectExtension = ".o";
constexpr char kSeparator = '/';

bool renameOver(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

// A copy of this program that only sleeps, with the descriptors it may
// inherit; its process id, or 0 when it cannot be started.
unsigned long startSleeper(unsigned long long ms, bool away) {
  const std::string program = programPath();
  const std::string flag = "--fakedmd-sleep";
  const std::string pause = std::to_string(ms);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(flag.c_str()), const_cast<char*>(pause.c_str()),
                  nullptr};
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) return 0;
  if (away) {
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  const int r = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  return r == 0 ? static_cast<unsigned long>(pid) : 0;
}

void ignoreInterrupts() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_IGN);
}

// The files in the folder whose names end with the suffix.
int countFiles(const std::string& dir, const std::string& suffix) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  if (!folder) return 0;
  int count = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name(entry->d_name);
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) ++count;
  }
  return count;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

#endif

// Writes the file beside and renames it into place.
void publish(const std::string& path, std::string_view bytes) {
  writeFile(path + ".part", bytes);
  if (!renameOver(path + ".part", path)) fail("cannot rename into " + path);
}

// The arguments are those of the command line with the response files
// expanded.
void writeRecord(const std::string& path, const response_reader::Expansion& expanded) {
  std::string record = commandLineRecord();
  for (const std::string& arg : expanded.args) record += "arg=" + arg + '\n';
  for (const std::string& file : expanded.files) record += "atfile=" + file + '\n';
  record += "cwd=" + currentDirectory() + '\n';
  if (const std::optional<std::string> lib = environment("LIB")) {
    record += "lib=" + *lib + '\n';
  } else {
    record += "lib-unset\n";
  }
  writeFile(path, record);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodeEscapes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case '0': out.push_back('\0'); break;
      case 'x': {
        const int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) fail("bad \\x escape");
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        out.push_back('\\');
        out.push_back(c);
    }
  }
  return out;
}

unsigned long long number(std::string_view s) {
  std::string text(s);
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') fail("not a number: " + text);
  return value;
}

// Large writes of whole lines, so that the benchmark measures the reader.
void spam(unsigned long long lines, unsigned long long length) {
  if (length == 0) fail("spam: line length must be at least 1");
  std::string line(static_cast<std::size_t>(length - 1), 'x');
  line.push_back('\n');
  const unsigned long long perBlock = length >= 65536 ? 1 : 65536 / length;
  std::string block;
  for (unsigned long long i = 0; i < perBlock && i < lines; ++i) block += line;
  for (unsigned long long done = 0; done < lines; done += perBlock) {
    const unsigned long long count = lines - done < perBlock ? lines - done : perBlock;
    writeAll(Stream::out, std::string_view(block).substr(0, static_cast<std::size_t>(count * length)));
  }
}

// Memory taken by hold, kept until the program ends.
std::vector<std::unique_ptr<char[]>> gHeld;

void holdMemory(unsigned long long mib) {
  const std::size_t size = static_cast<std::size_t>(mib) << 20;
  gHeld.emplace_back(new char[size]);
  // Every page written, so that the system gives it memory of its own.
  for (std::size_t at = 0; at < size; at += 4096) gHeld.back()[at] = static_cast<char>(at >> 12);
}

void waitFor(const std::string& path) {
  for (int i = 0; i < 6000 && !fileExists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool anyArgumentHolds(const std::vector<std::string>& args, std::string_view text) {
  for (const std::string& arg : args) {
    if (arg.find(text) != std::string::npos) return true;
  }
  return false;
}

// The directive that a line stands for in this call: the line, less the
// if-arg prefixes that hold; nothing when one does not.
std::optional<std::string_view> effective(std::string_view line, const std::vector<std::string>& args) {
  while (line.rfind("if-arg ", 0) == 0) {
    const std::string_view rest = line.substr(7);
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) fail("if-arg needs TEXT and a directive");
    if (!anyArgumentHolds(args, rest.substr(0, blank))) return std::nullopt;
    line = rest.substr(blank + 1);
  }
  return line;
}

// The value of the -of argument, which tells the calls of a build apart.
std::string outputArgument(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.rfind("-of", 0) == 0) return arg.substr(3);
  }
  return {};
}

void runDirective(std::string_view line, const std::vector<std::string>& args) {
  const std::size_t space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (verb == "out" || verb == "err") {
    writeAll(verb == "out" ? Stream::out : Stream::err, decodeEscapes(rest));
  } else if (verb == "spam") {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) fail("spam needs N and LEN");
    spam(number(rest.substr(0, blank)), number(rest.substr(blank + 1)));
  } else if (verb == "wait") {
    waitFor(std::string(rest));
  } else if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(rest)));
  } else if (verb == "close") {
    closeOutput();
  } else if (verb == "exit") {
    std::exit(static_cast<int>(number(rest)));
  } else if (verb == "lines") {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) fail("lines needs N and MS");
    const unsigned long long n = number(rest.substr(0, blank));
    const unsigned long long pause = number(rest.substr(blank + 1));
    const std::string of = outputArgument(args);
    for (unsigned long long i = 1; i <= n; ++i) {
      writeAll(Stream::out, of + " " + std::to_string(i) + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  } else if (verb == "touch") {
    writeFile(std::string(rest), {});
  } else if (verb == "pid") {
    publish(std::string(rest), std::to_string(processId()));
  } else if (verb == "spawn" || verb == "spawn-away") {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) fail(std::string(verb) + " needs FILE and MS");
    const unsigned long pid = startSleeper(number(rest.substr(blank + 1)), verb == "spawn-away");
    if (pid == 0) fail("cannot start a copy of this program");
    publish(std::string(rest.substr(0, blank)), std::to_string(pid));
  } else if (verb == "hold") {
    holdMemory(number(rest));
  } else if (verb == "overlap") {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) fail("overlap needs DIR and MS");
    const std::string dir(rest.substr(0, blank));
    const std::string mark = dir + kSeparator + std::to_string(processId());
    writeFile(mark + ".mark", {});
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(number(rest.substr(blank + 1)));
    int most = 0;
    do {
      most = std::max(most, countFiles(dir, ".mark"));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    publish(mark + ".seen", std::to_string(most));
    removeFile(mark + ".mark");
  } else if (verb == "ignore-interrupts") {
    ignoreInterrupts();
  } else if (verb == "dep" || verb == "import" || verb == "string-import") {
    // Taken before the script runs, by writeDependencies.
  } else if (!verb.empty()) {
    fail("unknown directive: " + std::string(line));
  }
}

std::vector<std::string_view> scriptLines(std::string_view script) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool endsWithD(std::string_view arg) {
  return arg.size() > 2 && arg[arg.size() - 2] == '.' && (arg.back() == 'd' || arg.back() == 'D');
}

bool isObject(std::string_view arg) {
  const std::size_t dot = arg.rfind('.');
  return arg[0] != '-' && dot != std::string_view::npos && (arg.substr(dot) == ".o" || arg.substr(dot) == ".obj");
}

// The folders above the file, as the compilers create an output's.
void makeParents(const std::string& path) {
  for (std::size_t sep = path.find_first_of("/\\", 1); sep != std::string::npos;
       sep = path.find_first_of("/\\", sep + 1)) {
    makeDirectory(path.substr(0, sep));
  }
}

// The object of a source compiled with -od DIR: in DIR, at the path the
// source was given by with -op, else by its name alone.
std::string objectIn(const std::string& dir, bool preservePaths, const std::string& source) {
  std::string name = source;
  if (!preservePaths) {
    const std::size_t sep = name.find_last_of("/\\");
    if (sep != std::string::npos) name.erase(0, sep + 1);
  }
  name.erase(name.rfind('.'));
  std::string object = dir;
  object.push_back(kSeparator);
  object.append(name).append(kObjectExtension);
  return object;
}

bool isFile(const std::string& path) { return fileExists(path) && !isDirectory(path); }

std::string combined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + kSeparator + name;
}

// The folders of -I (or -J) switches, in order: -Ipath, -I=path, -I path;
// a value holds several, separated as PATH's entries are.
std::vector<std::string> switchFolders(const std::vector<std::string>& args, char letter) {
#ifdef _WIN32
  constexpr char kListSeparator = ';';
#else
  constexpr char kListSeparator = ':';
#endif
  const std::string flag = std::string("-") + letter;
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind(flag, 0) != 0) continue;
    std::string value = args[i].substr(2);
    if (value.empty() && i + 1 < args.size()) value = args[++i];
    if (!value.empty() && value[0] == '=') value.erase(0, 1);
    std::size_t start = 0;
    while (start <= value.size()) {
      const std::size_t end = std::min(value.find(kListSeparator, start), value.size());
      if (end > start) folders.push_back(value.substr(start, end - start));
      start = end + 1;
    }
  }
  return folders;
}

// Where dmd finds the module along the folders, if anywhere.
std::optional<std::string> findModule(const std::string& module, const std::vector<std::string>& folders) {
  std::string path;
  for (const char c : module) path.push_back(c == '.' ? kSeparator : c);
  const std::string package = path + kSeparator + "package";
  const std::string names[] = {path + ".di", path + ".d", path + ".i", path + ".c", package + ".di", package + ".d"};
  for (const std::string& folder : folders) {
    for (const std::string& name : names) {
      const std::string candidate = combined(folder, name);
      if (isFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// What dmd does for -makedeps=FILE, reduced to the sources and the dep paths;
// the -of file is written with it, and also for a call that compiles only
// (-c) or links objects. A call that compiles only with -od and no -of
// writes an object per source there instead.
void writeDependencies(const std::vector<std::string>& args, const std::vector<std::string_view>& script) {
  std::string depsFile;
  std::string importsFile;
  std::string target;
  std::string objectDir;
  bool preservePaths = false;
  bool compilesOnly = false;
  std::vector<std::string> deps;
  bool writesTarget = false;
  for (const std::string& arg : args) {
    if (arg.rfind("-makedeps=", 0) == 0) {
      depsFile = arg.substr(10);
    } else if (arg.rfind("-deps=", 0) == 0) {
      importsFile = arg.substr(6);
    } else if (arg.rfind("-of", 0) == 0) {
      target = arg.substr(3);
    } else if (arg.rfind("-od", 0) == 0) {
      objectDir = arg.substr(3);
    } else if (endsWithD(arg) && arg[0] != '-') {
      deps.push_back(arg);
    }
    preservePaths = preservePaths || arg == "-op";
    compilesOnly = compilesOnly || arg == "-c";
    writesTarget = writesTarget || arg == "-c" || (!arg.empty() && isObject(arg));
  }
  std::vector<std::string> targets;
  if (!target.empty()) {
    if (writesTarget || !depsFile.empty()) targets.push_back(target);
  } else if (compilesOnly && !objectDir.empty()) {
    for (const std::string& source : deps) targets.push_back(objectIn(objectDir, preservePaths, source));
  }
#ifdef _WIN32
  constexpr bool windows = true;
  constexpr std::string_view eol = "\r\n";
#else
  constexpr bool windows = false;
  constexpr std::string_view eol = "\n";
#endif
  // The imports the script asks for, looked for now.
  const std::string importer = deps.empty() ? std::string("app.d") : deps.front();
  std::vector<std::string> moduleFolders = {""};
  for (std::string& folder : switchFolders(args, 'I')) moduleFolders.push_back(std::move(folder));
  const std::vector<std::string> stringFolders = switchFolders(args, 'J');
  std::string imports;
  for (const std::string_view line : script) {
    const std::optional<std::string_view> directive = effective(line, args);
    if (!directive) continue;
    if (directive->rfind("import ", 0) == 0) {
      const std::string module(directive->substr(7));
      const std::optional<std::string> found = findModule(module, moduleFolders);
      if (found) deps.push_back(*found);
      imports += depsImportLine("app", importer, module, found, eol);
    } else if (directive->rfind("string-import ", 0) == 0) {
      const std::string name(directive->substr(14));
      for (const std::string& folder : stringFolders) {
        const std::string candidate = combined(folder, name);
        if (!isFile(candidate)) continue;
        deps.push_back(candidate);
        imports += depsStringLine("app", importer, name, candidate, eol);
        break;
      }
    }
  }
  if (!importsFile.empty()) writeFile(importsFile, imports);
  if (!depsFile.empty()) {
    for (const std::string_view line : script) {
      const std::optional<std::string_view> directive = effective(line, args);
      if (directive && directive->rfind("dep ", 0) == 0) deps.push_back(decodeEscapes(directive->substr(4)));
    }
    std::string text;
    for (const std::string& t : targets) {
      if (!text.empty()) text.push_back(' ');
      text.append(escapeMakePath(t, windows));
    }
    text += ":";
    for (const std::string& dep : deps) {
      text += " \\";
      text += eol;
      text += "  " + escapeMakePath(dep, windows);
    }
    text += eol;
    writeFile(depsFile, text);
  }
  for (const std::string& t : targets) {
    makeParents(t);
    writeFile(t, "built by fakedmd\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A copy that a spawn directive started: it only sleeps.
  if (argc == 3 && std::string_view(argv[1]) == "--fakedmd-sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(argv[2])));
    return 0;
  }
  // Response files are expanded first, as the compilers do, so that a
  // switch inside one counts as on the command line.
  const response_reader::Expansion expanded = response_reader::expand(arguments(argc, argv), readFile);
  writeRecord(recordPath(filePath("FAKEDMD_RECORD", "fakedmd.record")), expanded);
  if (!expanded.failed.empty()) fail("cannot read the response file " + expanded.failed);
  // An absent script is an empty one.
  const std::string script = readFile(filePath("FAKEDMD_SCRIPT", "fakedmd.script")).value_or("");
  const std::vector<std::string_view> lines = scriptLines(script);
  writeDependencies(expanded.args, lines);
  for (const std::string_view line : lines) {
    if (const std::optional<std::string_view> directive = effective(line, expanded.args)) runDirective(*directive, expanded.args);
  }
  return 0;
}
