#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "error.h"
#include "install_layout.h"
#include "needed_builds.h"
#include "platform_files.h"
#include "platform_process.h"
#include "platform_system.h"
#include "platform_types.h"
#include "prj_model.h"
#include "text.h"

namespace {

// The README that is there: an installed copy's own, or else the one beside
// the sources, for a program run from its build tree.
std::string documentationLine() {
  const std::optional<std::string> readme = installedReadme(platform::programPath(), platform::kWindowsPathRules);
  if (readme && platform::exists(*readme)) return "  Documentation: " + *readme;
  return "  Documentation: README.md in the quarvex source tree";
}

void printBanner() {
  console::printLine("\n ===== D Project Build Tool =====");
  console::printLine("      quarvex " QUARVEX_VERSION " - one compiler call builds the whole D project");
  console::printLine(documentationLine());
  console::printLine("        Issues: the issue tracker of the quarvex project\n");
}

void printUsage() {
  console::printLine(" Usage: Quarvex.exe [configure_file] [/Q]");
  console::printLine(" [configure_file] is your project configuration file.");
  console::printLine(" [/Q] means quiet. No configuration needed, using default.");
  console::printLine(" For example : Quarvex.exe ovkdebug.ini");
  console::printLine(" You can use /Q or create a blank file as well.");
}

int run(int argc, char** argv) {
  // A build that another run needs leaves the banner to that run.
  std::optional<needed_builds::AsNeeded> asNeeded = needed_builds::asNeeded();
  if (!asNeeded) printBanner();
  if (argc < 2) {
    printUsage();
    return exit_status::kUsage;
  }
  // The first argument names the configuration; a later one may ask for the
  // calls to be shown, or be the quiet switch, which the usage names there;
  // anything else is named, and left alone.
  std::string configFile = argv[1];
  bool verbose = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--verbose" || arg == "-v") {
      verbose = true;
    } else if (!text::equalsIgnoreAsciiCase(arg, "/Q")) {
      std::string line = "unknown option '";
      line.append(arg).append("', ignored");
      console::printLine(line);
    }
  }
  const bool asksForHelp = configFile == "--help" || configFile == "-h" || configFile == "/?";
  // A file of that name is still a configuration file.
  if ((asksForHelp || configFile == "--version") && !platform::exists(configFile)) {
    if (asksForHelp) printUsage();
    return exit_status::kShown;
  }
  if (text::equalsIgnoreAsciiCase(configFile, "/Q")) {
    configFile.clear();
  } else if (!platform::exists(configFile)) {
    // A directory passes here and is refused by the configuration stage.
    console::printLine("File \"" + configFile + "\" not found.\n");
    printUsage();
    return exit_status::kUsage;
  }
  // From here a Ctrl+C, a closed console or a kill stops the build whole:
  // its compilers with it, and nothing half written kept.
  platform::watchInterrupts();
  const PrjModel model(configFile, verbose, asNeeded ? &*asNeeded : nullptr);
  return model.exitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  console::init();
  int status = exit_status::kUnhandledError;
  try {
    status = run(argc, argv);
  } catch (const Error& e) {
    console::printLine("Error: " + e.message());
  } catch (const std::exception& e) {
    console::printLine(std::string("Error: ") + e.what());
  }
  console::flush();
  if (platform::interrupted()) platform::endAsInterrupted();
  platform::stopWatchingInterrupts();
  return status;
}
