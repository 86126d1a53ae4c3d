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

Cache::Cache(Setup setup)
    : setup_(std::move(setup)),
      store_(setup_.folder),
      shown_(platform::canonicalPath(setup_.folder).value_or(setup_.folder)),
      memo_(cache_store::fileContent) {}

std::optional<std::string> Cache::failureLine() {
  if (failureShown_ || !store_.failure()) return std::nullopt;
  failureShown_ = true;
  return cache_store::unavailableLine(shown_, *store_.failure());
}

void Cache::begin(const std::string& stampFile) { start_ = incremental::startTime(stampFile); }

const std::optional<cache_key::Digest>& Cache::toolchain() {
  if (toolchainTaken_) return toolchain_;
  toolchainTaken_ = true;
  const std::optional<cache_key::Digest> compiler = store_.programDigest(setup_.compiler);
  if (!compiler) return toolchain_;
  tools_.compiler = *compiler;
  tools_.report = compiler_report::parse(setup_.outputOf(setup_.reportLine));
  if (tools_.report) {
    // What the compiler names must be read, or a change of it would go
    // unseen.
    const std::string& binary = tools_.report->binary;
    if (!binary.empty() && binary != setup_.compiler) {
      tools_.binary = store_.programDigest(binary);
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

std::optional<std::vector<std::string>> Cache::restore(const GroupCall& group) {
  const build_plan::Call& call = group.call;
  const std::optional<cache_key::CallKey> key = keyOf(group);
  if (!key) return std::nullopt;
  std::optional<cache_key::Manifest> manifest;
  store_.read(cache_store::Kind::manifest, key->digest, [&manifest](std::string_view bytes) {
    manifest = cache_key::Manifest::read(bytes);
    return manifest.has_value();
  });
  if (!manifest) return std::nullopt;
  const std::optional<cache_key::Digest> chosen = manifest->choose(memo_.reader());
  if (!chosen) return std::nullopt;
  std::optional<cache_entry::Entry> entry;
  store_.read(cache_store::Kind::entry, *chosen, [&entry](std::string_view bytes) {
    entry = cache_entry::read(bytes);
    return entry.has_value();
  });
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
    bool clock = false;
    const std::optional<std::vector<cache_key::Manifest::File>> listed =
        cache_key::listedFiles(deps->dependencies, memo_.reader(), &clock);
    if (!listed || !cache_key::clockAllowsStoring(key->second.mentionsClock || clock, tools_)) return;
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
    if (!store_.write(cache_store::Kind::entry, entryKey, cache_entry::write(entry))) return;
    cache_key::Manifest manifest;
    store_.read(cache_store::Kind::manifest, key->second.digest, [&manifest](std::string_view bytes) {
      std::optional<cache_key::Manifest> read = cache_key::Manifest::read(bytes);
      if (read) manifest = std::move(*read);
      return read.has_value();
    });
    manifest.add({entryKey, *listed});
    if (store_.write(cache_store::Kind::manifest, key->second.digest, manifest.write())) stored_ = true;
  } catch (const Error&) {
    // A file of the call that cannot be read now: nothing is kept.
  }
}

void Cache::finish() {
  if (stored_) store_.trim(setup_.limit);
}

}  // namespace build_cache
