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

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_support.h"

namespace {

using namespace fake_support;

[[noreturn]] void fail(std::string_view message) {
  writeAll(Stream::err, "fakedub: ");
  writeAll(Stream::err, message);
  writeAll(Stream::err, "\n");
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
    if (!fileExists(candidate)) fail("cannot create a record in " + path);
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
    writeAll(Stream::err, environment("FAKEDUB_ERROR").value_or(""));
    writeAll(Stream::err, "\n");
    return exitStatus;
  }
  const std::string file = optionsCall ? filePath("FAKEDUB_OPTIONS", "fakedub.options")
                                       : filePath("FAKEDUB_DESCRIPTION", "fakedub.json");
  writeAll(Stream::out, readFile(file).value_or(""));
  return 0;
}
