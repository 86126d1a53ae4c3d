#include "build_cache.h"

#include <algorithm>
#include <utility>

#include "cache_entry.h"
#include "clock_scan.h"
#include "command_line.h"
#include "compiler_report.h"
#include "deps_file.h"
#include "error.h"
#include "files.h"
#include "module_deps.h"
#include "platform_files.h"
#include "platform_system.h"
#include "platform_types.h"
#include "read_scope.h"
#include "relay.h"
#include "text.h"
#include "up_to_date.h"

namespace build_cache {
namespace {

const read_scope::Rules kScopeRules = platform::kWindowsPathRules ? read_scope::windowsRules() : read_scope::posixRules();

std::string folderOf(const std::string& path) {
  const std::size_t sep = path.find_last_of(platform::kWindowsPathRules ? "\\/" : "/");
  return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

// The dependency list's line end, as the compilers write it here.
constexpr std::string_view kEol = platform::kWindowsPathRules ? "\r\n" : "\n";

// Creates the folders above path that are missing (a library's group keeps
// its objects in folders of their own).
void makeFoldersAbove(const std::string& path) {
  const std::size_t sep = path.find_last_of(platform::kWindowsPathRules ? "\\/" : "/");
  if (sep == std::string::npos || sep == 0) return;
  const std::string folder = path.substr(0, sep);
  if (platform::exists(folder)) return;
  makeFoldersAbove(folder);
  platform::createDirectory(folder);
}

}  // namespace

Cache::Cache(Setup setup)
    : setup_(std::move(setup)), memo_([this](const std::string& path) {
        std::optional<cache_key::Content> content = cache_store::fileContent(path);
        if (content) lookedUp_.emplace(path, content->digest);
        return content;
      }) {
  if (setup_.folder) {
    store_.emplace(*setup_.folder);
    storages_.push_back(std::make_unique<cache_storage::Folder>(
        *store_, platform::canonicalPath(*setup_.folder).value_or(*setup_.folder), setup_.limit));
  }
  if (setup_.remote) {
    remote_cache::Options options = setup_.remoteOptions;
    options.folder = store_ && !store_->failure() ? store_->folder() : setup_.stateFolder;
    remote_ = std::make_unique<remote_cache::RemoteCache>(*setup_.remote, options);
    storages_.push_back(std::make_unique<cache_storage::Server>(*remote_));
  }
}

std::string Cache::where() const {
  std::string where;
  for (const auto& storage : storages_) where += (where.empty() ? "" : " and ") + storage->name();
  return where;
}

bool Cache::usable() const {
  return std::any_of(storages_.begin(), storages_.end(), [](const auto& storage) { return storage->usable(); });
}

std::vector<std::string> Cache::notices() {
  std::vector<std::string> lines;
  for (const auto& storage : storages_) {
    if (std::optional<std::string> line = storage->takeNotice()) lines.push_back(std::move(*line));
  }
  return lines;
}

std::optional<cache_key::Digest> Cache::programDigest(const std::string& path) {
  if (store_) return store_->programDigest(path);
  const std::optional<cache_key::Content> content = cache_store::fileContent(path);
  if (!content) return std::nullopt;
  return content->digest;
}

const std::optional<cache_key::Digest>& Cache::toolchain() {
  if (toolchainTaken_) return toolchain_;
  toolchainTaken_ = true;
  const std::optional<cache_key::Digest> compiler = programDigest(setup_.compiler);
  if (!compiler) return toolchain_;
  tools_.compiler = *compiler;
  // A compiler that could not say what it reads (stopped, or not started)
  // might read anything: no key without it.
  const std::optional<std::string> report = setup_.outputOf(setup_.reportLine);
  if (!report) return toolchain_;
  tools_.report = compiler_report::parse(*report);
  if (tools_.report) {
    // What the compiler names must be read, or a change of it would go
    // unseen.
    const std::string& binary = tools_.report->binary;
    if (!binary.empty() && binary != setup_.compiler) {
      tools_.binary = programDigest(binary);
      if (!tools_.binary) return toolchain_;
    }
    if (tools_.report->config) {
      for (const std::string& candidate : compiler_report::configCandidates(*tools_.report->config)) {
        const std::optional<platform::FileInfo> info = platform::fileInfo(candidate);
        if (!info || info->kind != platform::FileInfo::Kind::file) continue;
        if (const std::optional<cache_key::Content> content = cache_store::fileContent(candidate)) {
          tools_.config = content->digest;
          configPath_ = candidate;
        }
        break;
      }
      if (!tools_.config) return toolchain_;
    }
  }
  tools_.dflags = platform::getEnv("DFLAGS");
  tools_.sourceDateEpoch = platform::getEnv("SOURCE_DATE_EPOCH");
  toolchain_ = cache_key::toolchainDigest(tools_);
  return toolchain_;
}

std::optional<cache_key::CallKey> Cache::keyOf(const Request& request) {
  if (const auto known = keys_.find(request.id); known != keys_.end()) return known->second;
  if (!toolchain()) return std::nullopt;
  cache_key::Call c;
  c.program = setup_.program;
  c.pieces = request.pieces;
  c.ownOutputs = request.ownOutputs;
  c.responseFile = request.responseFile;
  c.currentFolder = setup_.currentFolder;
  c.sources = request.sources;
  c.namedFiles = setup_.namedFiles;
  const cache_key::CallKey key = cache_key::callKey(*toolchain_, c, memo_.reader());
  keys_.emplace(request.id, key);
  return key;
}

std::optional<cache_key::Manifest> Cache::manifestIn(cache_storage::Storage& storage, const cache_key::Digest& key) {
  std::optional<cache_key::Manifest> manifest;
  storage.get(cache_store::Kind::manifest, key, [&manifest](std::string_view bytes) {
    manifest = cache_key::Manifest::read(bytes);
    return manifest.has_value();
  });
  return manifest;
}

void Cache::keep(cache_storage::Storage& storage, const cache_key::Digest& key,
                 const cache_key::Manifest::Candidate& candidate, const std::string& entry) {
  if (!storage.writable() || !storage.usable()) return;
  // The entry first: a manifest found names an entry that is there. One
  // without its manifest would only take room.
  if (!storage.put(cache_store::Kind::entry, candidate.entry, entry)) return;
  cache_key::Manifest manifest = manifestIn(storage, key).value_or(cache_key::Manifest{});
  manifest.add(candidate);
  if (!storage.put(cache_store::Kind::manifest, key, manifest.write())) {
    storage.drop(cache_store::Kind::entry, candidate.entry);
  }
}

bool Cache::probesHold(const import_probes::Probes& probes, const Request& request) {
  // Probes from elsewhere name only the call's own folders, so that a
  // manifest cannot make a look-up ask what stands anywhere else.
  return import_probes::fits(probes, request.folders) &&
         !import_probes::firstAppeared(probes, platform::fileInfos, platform::kWindowsPathRules) &&
         !import_probes::firstGained(probes.strings, platform::listDirectory);
}

std::optional<std::vector<std::string>> Cache::restore(const Request& request, import_probes::Probes* probes,
                                                      std::vector<std::string>* placed) {
  const std::optional<cache_key::CallKey> key = keyOf(request);
  if (!key) return std::nullopt;
  const auto holds = [&request](const import_probes::Probes& p) { return probesHold(p, request); };
  std::optional<cache_entry::Entry> entry;
  import_probes::Probes chosenProbes;
  std::optional<Scope> own;
  for (std::size_t s = 0; s < storages_.size() && !entry; ++s) {
    cache_storage::Storage& storage = *storages_[s];
    if (!storage.usable()) continue;
    const std::optional<cache_key::Manifest> manifest = manifestIn(storage, key->digest);
    if (!manifest) continue;
    if (!own) {
      // A piece may hold several switches (compileflag's): each word as the
      // compiler gets it.
      std::vector<std::string> words;
      for (const std::string& piece : request.pieces) {
        for (std::string& word : splitCommandLine(piece)) words.push_back(std::move(word));
      }
      own.emplace();
      addToScope(*own, read_scope::switchFolders(words, setup_.currentFolder, kScopeRules));
    }
    const std::optional<cache_key::Digest> chosen = manifest->choose(
        memo_.reader(), [this, &own](const std::string& path) { return admits(path, *own); }, holds);
    if (!chosen) continue;
    // An entry of another key, whole in itself, is no hit.
    const std::optional<std::string> bytes =
        storage.get(cache_store::Kind::entry, *chosen, [&entry, &chosen](std::string_view b) {
          entry = cache_entry::read(b);
          return entry.has_value() && entry->key == *chosen;
        });
    if (!bytes) {
      entry.reset();
      continue;
    }
    // Kept in the storages asked before, so that the next build finds it
    // there.
    const auto candidate = std::find_if(manifest->candidates().begin(), manifest->candidates().end(),
                                        [&chosen](const cache_key::Manifest::Candidate& c) { return c.entry == *chosen; });
    for (std::size_t before = 0; before < s; ++before) keep(*storages_[before], key->digest, *candidate, *bytes);
    chosenProbes = candidate->probes;
    // And sent to those after it that lack it: a server that pruned what
    // nobody asked it for gets it back from a machine that finds it here.
    for (std::size_t after = s + 1; after < storages_.size(); ++after) {
      cache_storage::Storage& later = *storages_[after];
      if (later.writable() && later.usable() && later.lacks(cache_store::Kind::entry, *chosen)) {
        keep(later, key->digest, *candidate, *bytes);
      }
    }
  }
  if (!entry) return std::nullopt;
  const std::optional<deps_file::Rule> deps = deps_file::parse(entry->dependencyList);
  if (!deps) return std::nullopt;
  // The entry's objects are exactly the call's, or others its group may
  // have.
  std::vector<const std::string*> bytes;
  std::vector<std::string> paths;
  const auto exactly = [&] {
    if (entry->objects.size() != request.objects.size()) return false;
    for (const Object& object : request.objects) {
      const auto found = std::find_if(entry->objects.begin(), entry->objects.end(),
                                      [&object](const cache_entry::Object& o) { return o.name == object.entryName; });
      if (found == entry->objects.end()) return false;
      bytes.push_back(&found->bytes);
      paths.push_back(object.path);
    }
    return true;
  };
  if (!exactly()) {
    if (!request.placeOthers) return std::nullopt;
    std::vector<std::string> names;
    for (const cache_entry::Object& object : entry->objects) names.push_back(object.name);
    std::optional<std::vector<std::string>> others = request.placeOthers(names);
    if (!others || others->size() != names.size()) return std::nullopt;
    bytes.clear();
    for (const cache_entry::Object& object : entry->objects) bytes.push_back(&object.bytes);
    paths = std::move(*others);
  }
  try {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      makeFoldersAbove(paths[i]);
      platform::writeFile(paths[i], *bytes[i]);
    }
    // The list names this output's objects, whichever output stored it.
    platform::writeFile(request.depsFile, deps_file::write({paths, deps->dependencies}, kEol));
  } catch (const Error&) {
    // The call compiles instead, and writes every file again.
    return std::nullopt;
  }
  if (placed != nullptr) *placed = std::move(paths);
  if (probes != nullptr) *probes = std::move(chosenProbes);
  return std::move(entry->lines);
}

void Cache::addToScope(Scope& scope, std::vector<std::string> folders) {
  for (std::string& folder : folders) {
    if (std::optional<std::string> real = platform::canonicalPath(folder)) scope.real.push_back(std::move(*real));
    scope.folders.push_back(std::move(folder));
  }
}

bool Cache::admits(const std::string& path, const Scope& own) {
  if (!scope_) {
    scope_.emplace();
    std::vector<std::string> folders = {read_scope::normal(setup_.currentFolder, "", kScopeRules)};
    if (!configPath_.empty()) {
      const std::string binary = tools_.report && !tools_.report->binary.empty() ? tools_.report->binary : setup_.compiler;
      const std::vector<std::string> imports = read_scope::configFolders(
          platform::readWholeFile(configPath_).value_or(""), folderOf(configPath_), folderOf(binary), kScopeRules);
      folders.insert(folders.end(), imports.begin(), imports.end());
    }
    const std::vector<std::string> flags = read_scope::switchFolders(
        read_scope::splitFlags(tools_.dflags.value_or("")), setup_.currentFolder, kScopeRules);
    folders.insert(folders.end(), flags.begin(), flags.end());
    addToScope(*scope_, std::move(folders));
  }
  const auto inAny = [](const std::string& p, const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto under = [&p](const std::string& folder) { return read_scope::below(p, folder, kScopeRules); };
    return std::any_of(a.begin(), a.end(), under) || std::any_of(b.begin(), b.end(), under);
  };
  // By its text first: nothing outside is ever opened, not even to resolve
  // it. Then as the file system resolves the path as it is read (a link
  // on its way, and the ".." after one, may lead anywhere).
  const std::string full = read_scope::normal(path, setup_.currentFolder, kScopeRules);
  if (full.empty() || !inAny(full, scope_->folders, own.folders)) return false;
  const std::optional<std::string> real = platform::canonicalPath(path);
  return real && inAny(*real, scope_->real, own.real) && platform::isRegularFile(*real);
}

bool Cache::inputsSettled(const std::vector<std::string>& paths, const std::vector<std::string>& tops,
                          const std::vector<std::string>& folders) const {
  const std::vector<std::optional<platform::FileInfo>> infos = platform::fileInfos(paths);
  if (infos.size() != paths.size()) return false;
  for (const std::optional<platform::FileInfo>& info : infos) {
    if (!info || info->kind != platform::FileInfo::Kind::file || !up_to_date::settledBefore(info->stamp, *start_)) {
      return false;
    }
  }
  // A folder or link on the way, swapped or re-pointed since (mv src.old
  // src, ln -sfn), leaves the files below it with their old times: its own
  // change time tells. Outside the project the way starts at the import
  // folder, which is what such a swap renames.
  std::vector<std::string> onTheWay =
      up_to_date::foldersOnPaths(paths, setup_.currentFolder, platform::kWindowsPathRules, tops);
  onTheWay.insert(onTheWay.end(), folders.begin(), folders.end());
  const std::vector<std::optional<platform::FolderStamp>> stamps = platform::folderStamps(onTheWay);
  if (stamps.size() != onTheWay.size()) return false;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    const std::optional<platform::FolderStamp>& stamp = stamps[i];
    // A -J folder that is not there holds no name either.
    if (!stamp && i >= onTheWay.size() - folders.size()) continue;
    if (!stamp || stamp->entry.changeTime >= *start_) return false;
    if (stamp->linkTarget && stamp->linkTarget->changeTime >= *start_) return false;
  }
  return true;
}

void Cache::store(const Request& request, std::string_view output) {
  const auto key = keys_.find(request.id);
  if (!start_ || key == keys_.end()) return;
  try {
    const std::string list = files::read(request.depsFile);
    const std::optional<deps_file::Rule> deps = deps_file::parse(list);
    if (!deps) return;
    import_probes::Probes probes;
    std::vector<std::string> others;
    if (!request.importsFile.empty()) {
      const std::optional<std::vector<module_deps::Import>> imports =
          module_deps::parse(files::read(request.importsFile));
      if (!imports) return;
      probes = import_probes::probesOf(*imports, request.folders, request.sources, platform::kWindowsPathRules);
      others = import_probes::otherFolders(*imports, request.folders, platform::kWindowsPathRules);
      // Listed before the folders' times are checked: a name added since
      // shows in the time.
      probes.strings = import_probes::listStringFolders(request.folders.strings, platform::listDirectory);
    }
    // Read again, not taken from the look-ups: what the compiler read may be
    // another copy than what they hashed.
    std::optional<cache_key::ClockUse> clock;
    const std::optional<std::vector<cache_key::Manifest::File>> listed =
        cache_key::listedFiles(deps->dependencies, cache_store::fileContent, &clock);
    if (!listed) return;
    const std::optional<cache_key::ClockUse>& use = key->second.clock ? key->second.clock : clock;
    if (!cache_key::clockAllowsStoring(use.has_value(), tools_)) {
      // Its object holds the clock; the run says so once, for all of them.
      if (clockHeld_++ == 0) firstClock_ = use;
      return;
    }
    std::map<std::string, cache_key::Digest> after;
    for (const cache_key::Manifest::File& file : *listed) after.emplace(file.path, file.digest);
    for (const std::string& source : request.sources) {
      if (after.contains(source)) continue;
      const std::optional<cache_key::Content> content = cache_store::fileContent(source);
      if (!content) return;
      after.emplace(source, content->digest);
    }
    for (const auto& [path, digest] : after) {
      const auto found = lookedUp_.find(path);
      if (found != lookedUp_.end() && found->second != digest) return;
    }
    // What changed from the look-ups on may not be what the compiler read,
    // nor what the digests say.
    std::vector<std::string> inputs = deps->dependencies;
    inputs.insert(inputs.end(), request.sources.begin(), request.sources.end());
    inputs.insert(inputs.end(), setup_.namedFiles.begin(), setup_.namedFiles.end());
    if (!inputsSettled(inputs, up_to_date::importTops(probes, others), request.folders.strings)) return;

    const cache_key::Manifest::Candidate candidate{cache_key::entryKey(key->second.digest, *listed), *listed,
                                                   std::move(probes)};
    cache_entry::Entry entry;
    entry.key = candidate.entry;
    for (const Object& object : request.objects) entry.objects.push_back({object.entryName, files::read(object.path)});
    entry.dependencyList = list;
    text::LineSplitter splitter;
    const auto keepLine = [&entry](std::string_view line) {
      if (isRelayed(line)) entry.lines.emplace_back(line);
    };
    splitter.feed(output, keepLine);
    splitter.finish(keepLine);

    const std::string bytes = cache_entry::write(entry);
    for (const auto& storage : storages_) keep(*storage, key->second.digest, candidate, bytes);
  } catch (const Error&) {
    // A file of the call that cannot be read now: nothing is kept.
  }
}

std::optional<std::string> Cache::clockNotice() {
  if (clockHeld_ == 0 || !firstClock_) return std::nullopt;
  std::string line = "Cache: ";
  line.append(std::to_string(clockHeld_)).append(clockHeld_ == 1 ? " group" : " groups");
  line.append(" not stored: ").append(firstClock_->path).append(" uses ");
  line.append(clock_scan::spelling(firstClock_->macro)).append(" (set SOURCE_DATE_EPOCH to store them)");
  clockHeld_ = 0;
  return line;
}

void Cache::settle() {
  for (const auto& storage : storages_) storage->settle();
}

void Cache::finish() {
  for (const auto& storage : storages_) storage->finish();
}

std::size_t CachingRunner::prepare(std::vector<Request> requests, std::optional<std::int64_t> start) {
  requests_ = std::move(requests);
  found_.clear();
  cache_.begin(start);
  std::size_t hits = 0;
  probes_.assign(requests_.size(), {});
  placed_.assign(requests_.size(), {});
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    found_.push_back(cache_.restore(requests_[i], &probes_[i], &placed_[i]));
    if (found_.back()) ++hits;
  }
  return hits;
}

void CachingRunner::start(const runner::Job& job) {
  const std::size_t tag = job.tag;
  if (!found(tag)) {
    inner_.start(job);
    return;
  }
  runner::Ended ended;
  ended.tag = tag;
  ended.ending = platform::RunEnding::exited;
  for (const std::string& line : *found_[tag]) ended.output.append(line).push_back('\n');
  ready_.push_back(std::move(ended));
}

runner::Ended CachingRunner::wait() {
  if (!ready_.empty()) {
    runner::Ended ended = std::move(ready_.front());
    ready_.pop_front();
    return ended;
  }
  return stored(inner_.wait());
}

std::optional<runner::Ended> CachingRunner::waitOrTake() {
  if (!ready_.empty()) return wait();
  std::optional<runner::Ended> ended = inner_.waitOrTake();
  if (!ended) return std::nullopt;
  return stored(std::move(*ended));
}

runner::Ended CachingRunner::stored(runner::Ended ended) {
  if (ended.tag < requests_.size() && !runner::failed(ended)) cache_.store(requests_[ended.tag], ended.output);
  return ended;
}

}  // namespace build_cache
