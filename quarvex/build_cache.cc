#include "build_cache.h"

#include <algorithm>
#include <utility>

#include "cache_entry.h"
#include "compiler_report.h"
#include "deps_file.h"
#include "error.h"
#include "files.h"
#include "incremental.h"
#include "platform.h"
#include "relay.h"
#include "text.h"
#include "up_to_date.h"

namespace build_cache {
namespace {

// The dependency list's line end, as the compilers write it here.
constexpr std::string_view kEol = platform::kWindowsPathRules ? "\r\n" : "\n";

// Creates the folders between base (which exists) and the file at path,
// which lies below it.
void makeFoldersBetween(const std::string& base, const std::string& path, char separator) {
  for (std::size_t sep = path.find(separator, base.size() + 1); sep != std::string::npos;
       sep = path.find(separator, sep + 1)) {
    const std::string folder = path.substr(0, sep);
    if (!platform::exists(folder)) platform::createDirectory(folder);
  }
}

}  // namespace

Cache::Cache(Setup setup) : setup_(std::move(setup)), memo_(cache_store::fileContent) {
  if (setup_.folder) {
    store_.emplace(*setup_.folder);
    shown_ = platform::canonicalPath(*setup_.folder).value_or(*setup_.folder);
  }
  if (setup_.remote) remote_ = std::make_unique<remote_cache::RemoteCache>(*setup_.remote, setup_.remoteOptions);
}

std::string Cache::where() const {
  std::string where = shown_;
  if (remote_) where += (where.empty() ? "" : " and ") + remote_->url();
  return where;
}

bool Cache::usable() const { return (store_ && !store_->failure()) || (remote_ && remote_->active()); }

std::vector<std::string> Cache::notices() {
  std::vector<std::string> lines;
  if (store_ && store_->failure() && !failureShown_) {
    failureShown_ = true;
    lines.push_back(cache_store::unavailableLine(shown_, *store_->failure()));
  }
  if (remote_) {
    if (std::optional<std::string> line = remote_->takeNotice()) lines.push_back(std::move(*line));
  }
  return lines;
}

std::optional<cache_key::Digest> Cache::programDigest(const std::string& path) {
  if (store_) return store_->programDigest(path);
  const std::optional<cache_key::Content> content = cache_store::fileContent(path);
  if (!content) return std::nullopt;
  return content->digest;
}

void Cache::begin(const std::string& stampFile) { start_ = incremental::startTime(stampFile); }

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

std::optional<cache_key::CallKey> Cache::keyOf(const GroupCall& group) {
  const build_plan::Call& call = group.call;
  if (const auto known = keys_.find(call.id); known != keys_.end()) return known->second;
  if (!toolchain()) return std::nullopt;
  cache_key::Call c;
  c.program = setup_.program;
  c.pieces = call.pieces;
  for (const std::size_t i : call.ownOutputs) c.ownOutputs.push_back(call.pieces[i]);
  c.responseFile = group.responseFile;
  c.currentFolder = setup_.currentFolder;
  c.sources = group.sources;
  c.namedFiles = setup_.namedFiles;
  const cache_key::CallKey key = cache_key::callKey(*toolchain_, c, memo_.reader());
  keys_.emplace(call.id, key);
  return key;
}

std::string Cache::entryName(const build_plan::Call& call, const std::string& object) const {
  // A library's group keeps its objects in its folder, call.object.
  const std::string& base = call.object == object ? setup_.stateDir : call.object;
  std::string name = object.substr(std::min(object.size(), base.size() + 1));
  std::replace(name.begin(), name.end(), setup_.separator, '/');
  return name;
}

std::optional<cache_key::Manifest> Cache::localManifest(const cache_key::Digest& key) {
  std::optional<cache_key::Manifest> manifest;
  store_->read(cache_store::Kind::manifest, key, [&manifest](std::string_view bytes) {
    manifest = cache_key::Manifest::read(bytes);
    return manifest.has_value();
  });
  return manifest;
}

void Cache::addLocally(const cache_key::Digest& key, const cache_key::Manifest::Candidate& candidate) {
  cache_key::Manifest manifest = localManifest(key).value_or(cache_key::Manifest{});
  manifest.add(candidate);
  if (store_->write(cache_store::Kind::manifest, key, manifest.write())) stored_ = true;
}

std::optional<cache_entry::Entry> Cache::findLocal(const cache_key::Digest& key) {
  if (!store_) return std::nullopt;
  const std::optional<cache_key::Manifest> manifest = localManifest(key);
  if (!manifest) return std::nullopt;
  const std::optional<cache_key::Digest> chosen = manifest->choose(memo_.reader());
  if (!chosen) return std::nullopt;
  std::optional<cache_entry::Entry> entry;
  store_->read(cache_store::Kind::entry, *chosen, [&entry](std::string_view bytes) {
    entry = cache_entry::read(bytes);
    return entry.has_value();
  });
  return entry;
}

std::optional<cache_entry::Entry> Cache::findRemote(const std::string& id, const cache_key::Digest& key) {
  if (!remote_ || !remote_->active()) return std::nullopt;
  const std::string keyHex = platform::hex(key);
  const std::optional<std::string> manifestBytes = remote_->get(keyHex);
  if (!manifestBytes) {
    remoteManifests_[id] = {};
    return std::nullopt;
  }
  std::optional<cache_key::Manifest> manifest = cache_key::Manifest::read(*manifestBytes);
  if (!manifest) {
    // Cut short, or not what it says it is: the server is not to be trusted
    // for the rest of the run.
    remote_->reject(keyHex);
    return std::nullopt;
  }
  remoteManifests_[id] = *manifest;
  const std::optional<cache_key::Digest> chosen = manifest->choose(memo_.reader());
  if (!chosen) return std::nullopt;
  const std::string entryHex = platform::hex(*chosen);
  const std::optional<std::string> bytes = remote_->get(entryHex);
  if (!bytes) return std::nullopt;
  std::optional<cache_entry::Entry> entry = cache_entry::read(*bytes);
  if (!entry) {
    remote_->reject(entryHex);
    return std::nullopt;
  }
  // Kept in the folder too, so that the next build finds it there.
  if (store_ && store_->write(cache_store::Kind::entry, *chosen, *bytes)) {
    const auto candidate = std::find_if(manifest->candidates().begin(), manifest->candidates().end(),
                                        [&chosen](const cache_key::Manifest::Candidate& c) { return c.entry == *chosen; });
    addLocally(key, *candidate);
  }
  return entry;
}

std::optional<std::vector<std::string>> Cache::restore(const GroupCall& group) {
  const build_plan::Call& call = group.call;
  const std::optional<cache_key::CallKey> key = keyOf(group);
  if (!key) return std::nullopt;
  std::optional<cache_entry::Entry> entry = findLocal(key->digest);
  if (!entry) entry = findRemote(call.id, key->digest);
  if (!entry || entry->objects.size() != call.objects.size()) return std::nullopt;
  const std::optional<deps_file::Rule> deps = deps_file::parse(entry->dependencyList);
  if (!deps) return std::nullopt;
  // The entry's objects are exactly the call's.
  std::vector<const std::string*> bytes;
  for (const std::string& object : call.objects) {
    const std::string name = entryName(call, object);
    const auto found = std::find_if(entry->objects.begin(), entry->objects.end(),
                                    [&name](const cache_entry::Object& o) { return o.name == name; });
    if (found == entry->objects.end()) return std::nullopt;
    bytes.push_back(&found->bytes);
  }
  try {
    for (std::size_t i = 0; i < call.objects.size(); ++i) {
      // A library's group keeps its objects in folders of its own.
      makeFoldersBetween(setup_.stateDir, call.objects[i], setup_.separator);
      platform::writeFile(call.objects[i], *bytes[i]);
    }
    // The list names this output's objects, whichever output stored it.
    platform::writeFile(call.depsFile, deps_file::write({call.objects, deps->dependencies}, kEol));
  } catch (const Error&) {
    // The call compiles instead, and writes every file again.
    return std::nullopt;
  }
  return std::move(entry->lines);
}

bool Cache::inputsSettled(const std::vector<std::string>& paths) const {
  const std::vector<std::optional<platform::FileInfo>> infos = platform::fileInfos(paths);
  if (infos.size() != paths.size()) return false;
  for (const std::optional<platform::FileInfo>& info : infos) {
    if (!info || info->kind != platform::FileInfo::Kind::file || !up_to_date::settledBefore(info->stamp, *start_)) {
      return false;
    }
  }
  // A folder or link on the way, swapped or re-pointed since (mv src.old
  // src, ln -sfn), leaves the files below it with their old times: its own
  // change time tells.
  const std::vector<std::string> folders =
      up_to_date::foldersOnPaths(paths, setup_.currentFolder, platform::kWindowsPathRules);
  const std::vector<std::optional<platform::FolderStamp>> stamps = platform::folderStamps(folders);
  if (stamps.size() != folders.size()) return false;
  for (const std::optional<platform::FolderStamp>& stamp : stamps) {
    if (!stamp || stamp->entry.changeTime >= *start_) return false;
    if (stamp->linkTarget && stamp->linkTarget->changeTime >= *start_) return false;
  }
  return true;
}

void Cache::store(const GroupCall& group, std::string_view output) {
  const build_plan::Call& call = group.call;
  const auto key = keys_.find(call.id);
  if (!start_ || key == keys_.end()) return;
  try {
    const std::string list = files::read(call.depsFile);
    const std::optional<deps_file::Rule> deps = deps_file::parse(list);
    if (!deps) return;
    std::optional<cache_key::ClockUse> clock;
    const std::optional<std::vector<cache_key::Manifest::File>> listed =
        cache_key::listedFiles(deps->dependencies, memo_.reader(), &clock);
    if (!listed || !cache_key::clockAllowsStoring(key->second.clock || clock, tools_)) return;
    // What changed from the look-ups on may not be what the compiler read,
    // nor what the digests say.
    std::vector<std::string> inputs = deps->dependencies;
    inputs.insert(inputs.end(), group.sources.begin(), group.sources.end());
    inputs.insert(inputs.end(), setup_.namedFiles.begin(), setup_.namedFiles.end());
    if (!inputsSettled(inputs)) return;

    cache_entry::Entry entry;
    for (const std::string& object : call.objects) entry.objects.push_back({entryName(call, object), files::read(object)});
    entry.dependencyList = list;
    text::LineSplitter splitter;
    const auto keep = [&entry](std::string_view line) {
      if (isRelayed(line)) entry.lines.emplace_back(line);
    };
    splitter.feed(output, keep);
    splitter.finish(keep);

    const cache_key::Digest entryKey = cache_key::entryKey(key->second.digest, *listed);
    const std::string bytes = cache_entry::write(entry);
    const cache_key::Manifest::Candidate candidate{entryKey, *listed};
    if (store_ && store_->write(cache_store::Kind::entry, entryKey, bytes)) {
      addLocally(key->second.digest, candidate);
    }
    if (remote_ && remote_->active() && !remote_->readOnly()) {
      // The entry first: a manifest found names an entry that is there.
      cache_key::Manifest& manifest = remoteManifests_[call.id];
      manifest.add(candidate);
      remote_->put(platform::hex(entryKey), bytes);
      remote_->put(platform::hex(key->second.digest), manifest.write());
    }
  } catch (const Error&) {
    // A file of the call that cannot be read now: nothing is kept.
  }
}

void Cache::waitForUploads() {
  if (remote_) remote_->waitForUploads();
}

void Cache::finish() {
  if (store_ && stored_) store_->trim(setup_.limit);
}

}  // namespace build_cache
