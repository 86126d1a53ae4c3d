#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.h"
#include "platform_types.h"
#include "runner.h"
#include "text.h"

// For tests of what runs calls: a compiler played in the test's own
// process.
namespace played {

inline constexpr std::string_view kObjectExtension = platform::kObjectExtension;

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool endsWith(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A compiler played in this process, in the order the calls start: a call
// with -c writes its object and, given -makedeps=, its dependency list (the
// object, then its sources), and says "compiled" and each source's name;
// given -deps=, its list of imports, where a source that holds
// "probe <module>" probes for that module in the current folder (and its
// file, when found, joins the dependency list); a
// call without -c adds to its -of file, as an archiver does, writes an
// object for each source in its -od folder, and says that it linked, in a
// line the filter drops and one it passes. A source that holds "fail" makes its
// call end with status 1, one that holds "interrupt" makes it end as
// interrupted, its files written all the same. A live call's lines are
// handed on when it ends. Each source takes 100 ms, or the number after
// "takes " in it, and 1 MiB, or the number of MiB after "holds ": its call
// reports the sums.
class PlayedCompiler : public runner::Runner {
 public:
  void start(const runner::Job& job) override {
    started.push_back(job.commandLine);
    running.push_back({job.tag, job});
    mostAtOnce = std::max(mostAtOnce, running.size());
  }

  runner::Ended wait() override {
    const auto [tag, job] = running.front();
    running.pop_front();
    runner::Ended e = play(job.commandLine);
    e.tag = tag;
    if (job.onLine) {
      text::LineSplitter splitter;
      splitter.feed(e.output, job.onLine);
      splitter.finish(job.onLine);
      e.output.clear();
    }
    return e;
  }

  std::vector<std::string> started;
  std::deque<std::pair<std::size_t, runner::Job>> running;
  std::size_t mostAtOnce = 0;  // the most calls running at once

 private:
  static std::optional<std::uint64_t> numberAfter(const std::string& text, std::string_view word) {
    const std::size_t at = text.find(word);
    if (at == std::string::npos) return std::nullopt;
    return std::stoull(text.substr(at + word.size()));
  }

  static runner::Ended play(const std::string& line) {
    runner::Ended e;
    e.ending = platform::RunEnding::exited;
    std::string objectFile;
    std::string objectFolder;
    std::string depsFile;
    std::string importsFile;
    std::vector<std::string> sources;
    bool compiles = false;
    for (const std::string& arg : splitCommandLine(line)) {
      if (arg == "-c") compiles = true;
      if (arg.starts_with("-of")) objectFile = arg.substr(3);
      if (arg.starts_with("-od")) objectFolder = arg.substr(3);
      if (arg.starts_with("-makedeps=")) depsFile = arg.substr(10);
      if (arg.starts_with("-deps=")) importsFile = arg.substr(6);
      if (endsWith(arg, ".d")) sources.push_back(arg);
    }
    for (const std::string& source : sources) {
      const std::string text = readAll(source);
      if (text.find("fail") != std::string::npos) e.exitStatus = 1;
      if (text.find("interrupt") != std::string::npos) e.ending = platform::RunEnding::interrupted;
      e.durationMs += numberAfter(text, "takes ").value_or(100);
      e.peakMemory += numberAfter(text, "holds ").value_or(1) << 20;
    }
    if (!compiles) {
      std::ofstream(objectFile, std::ios::binary | std::ios::app) << "program";
      for (const std::string& source : sources) {
        if (objectFolder.empty()) break;
        const std::filesystem::path object =
            std::filesystem::path(objectFolder) / std::filesystem::path(source).stem().concat(kObjectExtension);
        std::ofstream(object, std::ios::binary) << "object";
      }
      e.output = "linking with link.exe\nlinked\n";
      return e;
    }
    e.output = "compiled";
    std::string deps = objectFile + ":";
    for (const std::string& source : sources) {
      e.output += " " + std::filesystem::path(source).filename().string();
      deps += " \\\n  " + source;
    }
    e.output += "\n";
    // As the compilers write a name into that list.
    const auto listed = [](const std::string& path) {
      std::string out;
      for (const char c : path) {
        if (c == '\\' || c == '(' || c == ')') out.push_back('\\');
        out.push_back(c);
      }
      return out;
    };
    std::string imports;
    for (const std::string& source : sources) {
      const std::string text = readAll(source);
      for (std::size_t at = text.find("probe "); at != std::string::npos; at = text.find("probe ", at + 1)) {
        const std::string module = text.substr(at + 6, text.find_first_of(" \n", at + 6) - at - 6);
        std::string file = module;
        std::replace(file.begin(), file.end(), '.', '/');
        file += ".d";
        const bool found = std::filesystem::exists(file);
        if (found) deps += " \\\n  " + file;
        imports += "m (" + listed(source) + ") : private : " + module + " (" +
                   (found ? listed(file)
                          : "?"
                            "??") +
                   ")\n";
      }
    }
    std::ofstream(objectFile, std::ios::binary) << "object of" << e.output;
    if (!depsFile.empty()) std::ofstream(depsFile, std::ios::binary) << deps << "\n";
    if (!importsFile.empty()) std::ofstream(importsFile, std::ios::binary) << imports;
    return e;
  }
};

}  // namespace played
