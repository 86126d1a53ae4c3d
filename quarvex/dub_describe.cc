#include "dub_describe.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console.h"
#include "dub_memo.h"
#include "dub_plan.h"
#include "error.h"
#include "files.h"
#include "incremental.h"
#include "needs.h"
#include "plan_inputs.h"
#include "platform_files.h"
#include "platform_system.h"
#include "search_path.h"
#include "text.h"
#include "up_to_date.h"

namespace dub_describe {
namespace {

constexpr char kSep = platform::kPathSeparator;
#ifdef _WIN32
constexpr std::string_view kDubName = "dub.exe";
#else
constexpr std::string_view kDubName = "dub";
#endif

// What dub reads from its environment: what a description kept from
// another one would not have seen.
constexpr std::string_view kDubVariables[] = {"DFLAGS",  "LFLAGS",       "DC",          "HOME",
                                              "DUB_HOME", "DUBPATH",     "APPDATA",     "LOCALAPPDATA",
                                              "ProgramData", "DUB_PACKAGES_USED"};

// At most so many folders are listed for a kept description; a tree larger
// than that is described again each time.
constexpr std::size_t kMaxWatchedFolders = 20000;

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != kSep) path.push_back(kSep);
  path.append(name);
  return path;
}

// Each line of a program's text, as it wrote them.
void printLines(std::string_view textToShow) {
  text::LineSplitter splitter;
  const auto print = [](std::string_view line) { console::printLine(line); };
  splitter.feed(textToShow, print);
  splitter.finish(print);
}

// A piece of a command line: in quotes when it must be.
std::string piece(const std::string& argument) { return plan_inputs::quotedPath(argument); }

std::vector<std::optional<platform::FileStamp>> stampsOf(const std::vector<std::string>& paths) {
  std::vector<std::optional<platform::FileStamp>> stamps;
  for (const std::optional<platform::FileInfo>& info : platform::fileInfos(paths)) {
    if (info && info->kind == platform::FileInfo::Kind::file) {
      stamps.emplace_back(info->stamp);
    } else {
      stamps.emplace_back();
    }
  }
  return stamps;
}

// Every folder below the roots, the roots included, each once however links
// lead back into it; nothing when there are too many.
std::optional<std::vector<std::string>> foldersBelow(const std::vector<std::string>& roots) {
  std::vector<std::string> folders;
  std::vector<platform::FolderId> seen;
  std::vector<std::string> toList(roots.rbegin(), roots.rend());
  while (!toList.empty()) {
    std::string folder = std::move(toList.back());
    toList.pop_back();
    if (!files::isFolder(folder)) continue;
    if (const std::optional<platform::FolderId> id = platform::folderId(folder)) {
      if (std::find(seen.begin(), seen.end(), *id) != seen.end()) continue;
      seen.push_back(*id);
    }
    if (folders.size() >= kMaxWatchedFolders) return std::nullopt;
    for (const platform::DirectoryEntry& entry : platform::scanDirectory(folder)) {
      if (!entry.errorReason && entry.attributes.directory) toList.push_back(join(folder, entry.name));
    }
    folders.push_back(std::move(folder));
  }
  return folders;
}

class Describer {
 public:
  explicit Describer(const Request& request) : r_(request), s_(request.settings) {}

  std::optional<Described> run() {
    if (!describe()) return std::nullopt;
    return Described{std::move(d_), described_};
  }

 private:
  // The arguments of dub describe, the options list's call with extra.
  std::string describeLine(std::string_view extra = {}) const {
    std::string line = plan_inputs::compilerProgram(r_.dub) + " describe " + piece("--compiler=" + r_.compiler) +
                       " --build=" + s_.buildType;
    // Appended piece by piece: " " + piece(...) is misread by GCC 12 as an
    // overlapping copy (-Wrestrict) when optimising.
    if (!s_.dubConfig.empty()) line.append(" ").append(piece("--config=" + s_.dubConfig));
    // What dub build would fetch must be there: dub fetches nothing here.
    line += " --skip-registry=all";
    if (!extra.empty()) line.append(" ").append(extra);
    return line;
  }

  // Everything the description is asked with, for the kept one.
  std::string memoKey() const {
    std::string key = describeLine();
    for (const std::string_view name : kDubVariables) {
      const std::optional<std::string> value = platform::getEnv(std::string(name));
      key.append("\n").append(name);
      key.append(value ? "=" + *value : std::string(" unset"));
    }
    return key;
  }

  std::string quarvexFolder() const { return join(join(r_.folder, ".dub"), "quarvex"); }

  // The description: the one kept, with incremental, while it holds, else
  // dub's, two calls in the recipe's folder. False after the lines that say
  // why there is none.
  bool describe() {
    const bool made = !files::isFolder(quarvexFolder());
    files::makeFolders(quarvexFolder());
    // The folders just made changed the recipe's folder, which a kept
    // description lists: the description's start comes after that.
    if (made && s_.incremental) settleFolders({r_.folder, join(r_.folder, ".dub"), quarvexFolder()});
    const std::string key = memoKey();
    const std::string memoPath =
        join(quarvexFolder(), "describe-" + platform::hex(platform::sha256(key)).substr(0, 16) + ".memo");
    std::string json;
    std::string options;
    if (s_.incremental) {
      if (std::optional<dub_memo::Memo> memo = keptMemo(memoPath, key)) {
        json = std::move(memo->description);
        options = std::move(memo->options);
      }
    }
    if (json.empty()) {
      described_ = true;
      const std::optional<std::int64_t> start =
          s_.incremental ? incremental::startTime(join(quarvexFolder(), "describe.stamp")) : std::nullopt;
      std::optional<std::string> described = callDub(describeLine(), {}, true);
      if (!described) return false;
      json = std::move(*described);
      // A first reading for the names of the packages: the options call
      // tells dub that their commands have run (dub describe ran them), so
      // that it does not run them again.
      std::string used;
      try {
        for (const auto& entry : dub_description::parse(json, {}).allPackages) {
          if (!used.empty()) used.push_back(',');
          used += entry.first;
        }
      } catch (const Error& e) {
        console::printLine(e.message());
        return false;
      }
      std::optional<std::string> listed =
          callDub(describeLine("--data=options --data-list"), {{"DUB_PACKAGES_USED", used}}, false);
      if (!listed) return false;
      options = std::move(*listed);
      if (!parsed(json, options)) return false;
      if (start && !dub_plan::unbuildable(d_)) keepMemo(memoPath, key, json, options, *start);
      return true;
    }
    return parsed(json, options);
  }

  // Until the folders' change times are past.
  void settleFolders(const std::vector<std::string>& folders) const {
    std::optional<std::int64_t> newest;
    for (const std::optional<platform::FolderStamp>& stamp : platform::folderStamps(folders)) {
      if (stamp) newest = std::max(newest.value_or(stamp->entry.changeTime), stamp->entry.changeTime);
    }
    incremental::waitUntilStampedAfter(newest, join(quarvexFolder(), "describe.stamp"));
  }

  bool parsed(const std::string& json, const std::string& options) {
    try {
      d_ = dub_description::parse(json, options);
    } catch (const Error& e) {
      console::printLine(e.message());
      return false;
    }
    return true;
  }

  // One call of dub, in the recipe's folder with no shell: its standard
  // output, its standard error apart (shown when it fails, and with
  // showErrors when it does not: a recipe's warnings, and what the commands
  // dub runs wrote there). Nothing after the lines that say why.
  std::optional<std::string> callDub(const std::string& commandLine, dub_description::Variables environment,
                                     bool showErrors) {
    if (r_.verbose) console::printLine(commandLine);
    console::flush();
    platform::StartOptions options;
    options.folder = r_.folder;
    options.environment = std::move(environment);
    options.errorFile = join(quarvexFolder(), "describe-" + platform::processTag() + ".err");
    r_.processes.start(0, commandLine, options, nullptr);
    const platform::ProcessSet::Ended ended = r_.processes.wait();
    const std::string errors = platform::readWholeFile(options.errorFile).value_or("");
    files::removeIfPossible(options.errorFile);
    if (ended.ending == platform::RunEnding::interrupted) return std::nullopt;
    const bool failed = ended.ending != platform::RunEnding::exited || ended.exitStatus != 0;
    if (failed || showErrors) printLines(errors);
    if (ended.ending == platform::RunEnding::exited && ended.exitStatus == 0) return ended.output;
    if (!ended.notice.empty()) console::printLine(ended.notice);
    if (ended.ending == platform::RunEnding::exited) {
      console::printLine("dub describe failed with status " + std::to_string(ended.exitStatus));
    } else if (ended.ending == platform::RunEnding::notStarted) {
      console::printLine("dub describe could not be started");
    } else {
      console::printLine("dub describe did not end in time");
    }
    return std::nullopt;
  }

  // The memo at path when it holds for the key.
  std::optional<dub_memo::Memo> keptMemo(const std::string& path, const std::string& key) const {
    const std::optional<std::string> text = platform::readWholeFile(path);
    if (!text) return std::nullopt;
    std::optional<dub_memo::Memo> memo = dub_memo::read(*text);
    if (!memo) return std::nullopt;
    std::string why;
    if (!dub_memo::holds(*memo, key, stampsOf, platform::listDirectory, kSep, r_.verbose ? &why : nullptr)) {
      if (r_.verbose) console::printLine("dub describe: " + why);
      return std::nullopt;
    }
    return memo;
  }

  // Keeps the description with what dub read, unless any of it changed
  // from the start of the description on (then dub may have read it half
  // way, and the next run describes again).
  void keepMemo(const std::string& path, const std::string& key, const std::string& json, const std::string& options,
                std::int64_t start) const {
    const dub_plan::Layout layout = dub_plan::layout(d_, {s_.buildType, {}, {}, kSep, {}}, plan_inputs::quotedPath);
    const dub_memo::Watched watched = dub_memo::watched(
        d_, dub_memo::dubFolders(platform::kWindowsPathRules, d_.root().folder, platform::getEnv), {r_.dub, r_.compiler},
        kSep);
    dub_memo::Memo memo;
    memo.key = key;
    memo.description = json;
    memo.options = options;
    // What this run makes in the folders it lists.
    memo.ignored = {join(layout.folder, ".dub"), layout.targetFolder};
    const std::vector<std::optional<platform::FileStamp>> stamps = stampsOf(watched.files);
    for (std::size_t i = 0; i < watched.files.size(); ++i) {
      if (stamps[i] && !up_to_date::settledBefore(*stamps[i], start)) return;
      memo.files.emplace_back(watched.files[i], stamps[i]);
    }
    std::optional<std::vector<std::string>> folders = foldersBelow(watched.trees);
    if (!folders) return;
    std::unordered_set<std::string> listed(folders->begin(), folders->end());
    for (const std::string& folder : watched.folders) {
      if (listed.insert(folder).second) folders->push_back(folder);
    }
    const std::vector<std::optional<platform::FolderStamp>> folderStamps = platform::folderStamps(*folders);
    for (std::size_t i = 0; i < folders->size(); ++i) {
      if (folderStamps[i] && folderStamps[i]->entry.changeTime >= start) return;
      const std::string& folder = (*folders)[i];
      memo.folders.push_back(
          {folder, dub_memo::listingDigest(folder, platform::listDirectory(folder), memo.ignored, kSep)});
    }
    // Whole or not at all, for a run that reads it at the same time.
    try {
      files::replace(path, dub_memo::write(memo));
    } catch (const Error&) {
      // Without it the next run describes again.
    }
  }

  const Request& r_;
  const Settings& s_;
  bool described_ = false;
  dub_description::Description d_;
};

}  // namespace

std::optional<std::string> locate(const std::string& compiler, const std::string& projectFolder) {
  const std::size_t sep = compiler.find_last_of(platform::kWindowsPathRules ? "\\/" : "/");
  const std::string beside = join(sep == std::string::npos ? std::string(".") : compiler.substr(0, sep), kDubName);
  if (platform::isPlainFile(beside)) return beside;
  const search_path::Rules rules =
      platform::kWindowsPathRules ? search_path::windowsRules(platform::isLeadByte) : search_path::posixRules();
  if (const std::optional<std::string> path = platform::getEnv("PATH")) {
    if (std::optional<std::string> found = search_path::find(*path, kDubName, rules, platform::isPlainFile)) {
      return needs::join(projectFolder, *found, platform::kWindowsPathRules ? needs::windowsRules() : needs::posixRules());
    }
  }
  return std::nullopt;
}

std::optional<Described> describe(const Request& request) { return Describer(request).run(); }

}  // namespace dub_describe
