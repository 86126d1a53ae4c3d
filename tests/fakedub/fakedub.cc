// A stand-in for dub, for the tests of `dub=` where no dub is at hand (the
// Windows build under wine). It answers the two calls quarvex makes with
// descriptions recorded from dub, records how it was started, and ends with
// the status the test chose.
//
//   fakedub describe ... --data=options ...   prints the options file
//   fakedub describe ...                      prints the description file
//
// Files: the description is $FAKEDUB_DESCRIPTION, else "fakedub.json" beside
// this program; the options list $FAKEDUB_OPTIONS, else "fakedub.options"
// beside it; either is printed byte for byte, a missing one as nothing. The
// status is $FAKEDUB_STATUS (default 0), for the options call
// $FAKEDUB_OPTIONS_STATUS when set; with a status other than 0, $FAKEDUB_ERROR
// and a line end go to stderr first, as dub's own message would.
//
// The record is $FAKEDUB_RECORD, else "fakedub.record" beside this program;
// when that names a folder, each call writes "<n>.record" there, n counting
// the calls from 0 in the order they started. It has LF line ends: on
// Windows first "cmdline=" and the command line, then on both "arg=" and each
// argument and "cwd=" and the current directory, each taken in its wide form
// on Windows and written as UTF-8. A first argument other than describe ends
// with status 125 after the record.

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

#ifdef _WIN32

std::string toUtf8(const wchar_t* s, std::size_t length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring toWide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), wide.data(), n);
  return wide;
}

// Straight to the handle: no C runtime turns LF into CR LF on the way.
void writeAll(bool toStderr, std::string_view data) {
  const HANDLE h = GetStdHandle(toStderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!data.empty()) {
    const DWORD chunk = data.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr) || written == 0) return;
    data.remove_prefix(written);
  }
}

std::optional<std::string> environment(const char* name) {
  const std::wstring wideName = toWide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  return toUtf8(value.data(), n < size ? n : 0);
}

std::string programPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return toUtf8(path.data(), n);
}

std::string currentDirectory() {
  std::wstring dir(32768, L'\0');
  const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
  return toUtf8(dir.data(), n < dir.size() ? n : 0);
}

bool isDirectory(const std::string& path) {
  const DWORD a = GetFileAttributesW(toWide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::string& path) { return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool createNew(const std::string& path) {
  const HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(toWide(path).c_str(), toWide(mode).c_str());
}

// The C runtime's own split of the command line, in its wide form.
struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards, StartupInfo* info);

std::vector<std::string> arguments(int, char**) {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  StartupInfo info{0};
  std::vector<std::string> args;
  if (__wgetmainargs(&argc, &argv, &env, 0, &info) != 0) return args;
  for (int i = 1; i < argc; ++i) args.push_back(toUtf8(argv[i], wcslen(argv[i])));
  return args;
}

std::string commandLineRecord() {
  const wchar_t* line = GetCommandLineW();
  return "cmdline=" + toUtf8(line, wcslen(line)) + "\n";
}

#else

void writeAll(bool toStderr, std::string_view data) {
  const int fd = toStderr ? 2 : 1;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> environment(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::string programPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return path;
}

std::string currentDirectory() {
  std::string dir(4096, '\0');
  if (::getcwd(dir.data(), dir.size()) == nullptr) return {};
  dir.resize(std::char_traits<char>::length(dir.c_str()));
  return dir;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool createNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

std::string commandLineRecord() { return {}; }

#endif

[[noreturn]] void fail(std::string_view message) {
  writeAll(true, "fakedub: ");
  writeAll(true, message);
  writeAll(true, "\n");
  std::exit(125);
}

// The path an environment variable names, or a file beside this program.
std::string filePath(const char* variable, std::string_view name) {
  if (std::optional<std::string> value = environment(variable)) return *value;
  std::string dir = programPath();
  const std::size_t slash = dir.find_last_of("/\\");
  dir.resize(slash == std::string::npos ? 0 : slash + 1);
  return dir + std::string(name);
}

class File {
 public:
  File(const std::string& path, const char* mode) : f_(openFile(path, mode)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (f_ != nullptr) std::fclose(f_);
  }
  std::FILE* get() const { return f_; }
  bool close() {
    const bool ok = std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
  }

 private:
  std::FILE* f_;
};

std::optional<std::string> readFile(const std::string& path) {
  File file(path, "rb");
  if (file.get() == nullptr) return std::nullopt;
  std::string content;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, n);
  return content;
}

void writeFile(const std::string& path, std::string_view bytes) {
  File file(path, "wb");
  if (file.get() == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) ||
      !file.close()) {
    fail("cannot write " + path);
  }
}

// Given a folder, a call writes the first free "<n>.record" in it.
std::string recordPath(const std::string& path) {
  if (!isDirectory(path)) return path;
  for (int n = 0;; ++n) {
    const std::string candidate = path + "/" + std::to_string(n) + ".record";
    if (createNew(candidate)) return candidate;
    if (!exists(candidate)) fail("cannot create a record in " + path);
  }
}

int status(const char* variable) {
  const std::optional<std::string> value = environment(variable);
  if (!value) return -1;
  char* end = nullptr;
  const long n = std::strtol(value->c_str(), &end, 10);
  if (value->empty() || *end != '\0') fail(std::string(variable) + " is not a number: " + *value);
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = arguments(argc, argv);
  std::string record = commandLineRecord();
  for (const std::string& arg : args) record += "arg=" + arg + "\n";
  record += "cwd=" + currentDirectory() + "\n";
  writeFile(recordPath(filePath("FAKEDUB_RECORD", "fakedub.record")), record);

  if (args.empty() || args[0] != "describe") fail("unknown command");
  bool optionsCall = false;
  for (const std::string& arg : args) optionsCall = optionsCall || arg.rfind("--data=", 0) == 0;

  int exitStatus = status("FAKEDUB_STATUS");
  if (optionsCall && status("FAKEDUB_OPTIONS_STATUS") >= 0) exitStatus = status("FAKEDUB_OPTIONS_STATUS");
  if (exitStatus > 0) {
    writeAll(true, environment("FAKEDUB_ERROR").value_or(""));
    writeAll(true, "\n");
    return exitStatus;
  }
  const std::string file = optionsCall ? filePath("FAKEDUB_OPTIONS", "fakedub.options")
                                       : filePath("FAKEDUB_DESCRIPTION", "fakedub.json");
  writeAll(false, readFile(file).value_or(""));
  return 0;
}
