// The end-to-end test binary: picks the target from its command line, gives a
// wine run a prefix of its own when the caller has none, and runs the tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "harness.h"

namespace {

bool takeFlag(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.substr(0, name.size()) != name) return false;
  value = std::string(arg.substr(name.size()));
  return true;
}

// Readies the prefix: a persistent server and the prefix's services, started
// with none of our descriptors (see scripts/wine-up), so that no run waits for
// its output pipes to be let go.
void wineUp(const char* argument) {
  const std::string command = std::string("'") + QX_WINE_UP + "' " + argument;
  if (std::system(command.c_str()) != 0) std::cerr << command << " failed\n";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  e2e::Target t;
  std::string kind = "native";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (takeFlag(a, "--target=", kind) || takeFlag(a, "--quarvex=", t.quarvex) ||
        takeFlag(a, "--wrapgen=", t.wrapgen) || takeFlag(a, "--fakedmd=", t.fakedmd) ||
        takeFlag(a, "--fakedub=", t.fakedub)) {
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
    // Harmless on a prefix that is ready already.
    wineUp("");
  }
  const int rc = RUN_ALL_TESTS();
  if (!ownPrefix.empty()) {
    wineUp("--stop");
    std::error_code ec;
    std::filesystem::remove_all(ownPrefix, ec);
  }
  return rc;
}
