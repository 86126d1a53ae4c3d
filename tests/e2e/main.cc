// The end-to-end test binary: picks the target from its command line, gives a
// wine run a prefix of its own when the caller has none, and runs the tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace {

bool takeFlag(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.substr(0, name.size()) != name) return false;
  value = std::string(arg.substr(name.size()));
  return true;
}

// Starts a wine server for the prefix that stays until the run ends, with no
// descriptor of ours: a server that wine starts on demand inherits the
// program's output pipes and holds them open until it exits, seconds later,
// so every run would wait for it. A caller that hands us QX_WINEPREFIX keeps
// such a server itself (scripts/test.sh does).
void startPersistentWineServer() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server stays in the foreground: detach it from us twice over.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::setenv("WINEPREFIX", std::getenv("QX_WINEPREFIX"), 1);
    ::execl(QX_WINESERVER, QX_WINESERVER, "-p", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

// Starts one Windows program once so that the prefix exists before the first
// test: creating a prefix takes many seconds.
void warmUpWine() {
  e2e::TempDir dir;
  e2e::RunOptions options;
  options.cwd = dir.path();
  options.timeout = std::chrono::minutes(3);
  const e2e::RunResult r = e2e::run(e2e::target().fakedmd, options);
  if (r.status != 0) std::cerr << "wine warm-up ended with status " << r.status << "\n" << r.err;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  e2e::Target t;
  std::string kind = "native";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (takeFlag(a, "--target=", kind) || takeFlag(a, "--quarvex=", t.quarvex) ||
        takeFlag(a, "--wrapgen=", t.wrapgen) || takeFlag(a, "--fakedmd=", t.fakedmd)) {
      continue;
    }
    std::cerr << "unknown argument: " << a << "\n";
    return 2;
  }
  t.wine = kind == "wine";
  e2e::setTarget(t);

  std::string ownPrefix;
  if (t.wine) {
    if (std::getenv("QX_WINEPREFIX") == nullptr) {
      ownPrefix = (std::filesystem::temp_directory_path() / ("qx-e2e-prefix-" + std::to_string(::getpid()))).string();
      ::setenv("QX_WINEPREFIX", ownPrefix.c_str(), 1);
    }
    warmUpWine();
    if (!ownPrefix.empty()) {
      // The prefix is new: let the server that created it end, then keep one.
      const std::string wait = "WINEPREFIX='" + ownPrefix + "' " QX_WINESERVER " -w";
      if (std::system(wait.c_str()) != 0) std::cerr << "wineserver -w failed\n";
      startPersistentWineServer();
    }
  }
  const int rc = RUN_ALL_TESTS();
  if (!ownPrefix.empty()) {
    const std::string kill = "WINEPREFIX='" + ownPrefix + "' " QX_WINESERVER " -k";
    if (std::system(kill.c_str()) != 0) std::cerr << "wineserver -k failed\n";
    std::error_code ec;
    std::filesystem::remove_all(ownPrefix, ec);
  }
  return rc;
}
