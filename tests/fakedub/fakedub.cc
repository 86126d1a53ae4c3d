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

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_support.h"

const char fake_support::kProgramName[] = "fakedub";

namespace {

using namespace fake_support;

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
