#include "cache_key.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>

#include "cache_codec.h"

namespace cache_key {
namespace {

constexpr std::string_view kManifestHeader = "quarvex cache manifest 1";

// Fields fed to the digest each with a tag and its length, so that no two
// different sets of fields feed the same bytes.
class KeyHash {
 public:
  void field(char tag, std::string_view bytes) {
    char head[9];
    head[0] = tag;
    std::uint64_t size = bytes.size();
    for (std::size_t i = 1; i < sizeof head; ++i, size >>= 8) head[i] = static_cast<char>(size & 0xff);
    hash_.update(std::string_view(head, sizeof head));
    hash_.update(bytes);
  }
  void number(char tag, std::uint64_t value) { field(tag, std::to_string(value)); }
  void digest(char tag, const Digest& value) {
    field(tag, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  }
  // What is unset is keyed apart from any value, the empty one included.
  void optional(char tag, const std::optional<std::string>& value) {
    if (value) {
      field(tag, *value);
    } else {
      field('-', std::string_view(&tag, 1));
    }
  }
  void optional(char tag, const std::optional<Digest>& value) {
    if (value) {
      digest(tag, *value);
    } else {
      field('-', std::string_view(&tag, 1));
    }
  }
  void file(char tag, const std::string& path, const ContentReader& read, std::optional<ClockUse>& clock) {
    field(tag, path);
    const std::optional<Content> content = read(path);
    optional('=', content ? std::optional<Digest>(content->digest) : std::nullopt);
    if (content && content->clock != clock_scan::Macro::none && !clock) clock = ClockUse{path, content->clock};
  }
  Digest finish() { return hash_.finish(); }

 private:
  platform::Sha256 hash_;
};

bool hasProbes(const Manifest::Candidate& candidate) { return candidate.probes != import_probes::Probes{}; }

void writeProbes(cache_codec::Writer& w, const import_probes::Probes& probes) {
  w.number(probes.folders.size());
  for (const std::string& folder : probes.folders) w.bytes(folder);
  w.number(probes.modules.size());
  for (const import_probes::Probe& probe : probes.modules) {
    w.bytes(probe.module);
    w.number(probe.folders);
  }
  w.number(probes.strings.size());
  for (const import_probes::StringFolder& folder : probes.strings) {
    w.bytes(folder.path);
    w.number(folder.names.size());
    for (const std::string& name : folder.names) w.bytes(name);
  }
}

bool readProbes(cache_codec::Reader& in, import_probes::Probes& probes) {
  // The smallest field: "0:".
  constexpr std::size_t kField = 2;
  std::size_t count = 0;
  if (!in.count(count, kField)) return false;
  probes.folders.resize(count);
  for (std::string& folder : probes.folders) {
    if (!in.bytes(folder)) return false;
  }
  if (!in.count(count, 2 * kField)) return false;
  probes.modules.resize(count);
  for (import_probes::Probe& probe : probes.modules) {
    std::uint64_t folders = 0;
    if (!in.bytes(probe.module) || !in.number(folders)) return false;
    probe.folders = static_cast<std::size_t>(folders);
    if (probe.folders != folders) return false;
  }
  if (!in.count(count, 2 * kField)) return false;
  probes.strings.resize(count);
  for (import_probes::StringFolder& folder : probes.strings) {
    if (!in.bytes(folder.path) || !in.count(count, kField)) return false;
    folder.names.resize(count);
    for (std::string& name : folder.names) {
      if (!in.bytes(name)) return false;
    }
    // In byte order, each once, as a look-up searches them.
    if (std::adjacent_find(folder.names.begin(), folder.names.end(), std::greater_equal<>()) != folder.names.end()) {
      return false;
    }
  }
  return true;
}

std::string fileKey(const Manifest::File& file) {
  std::string key = file.path;
  key.append(reinterpret_cast<const char*>(file.digest.data()), file.digest.size());
  return key;
}

}  // namespace

std::optional<Content> ContentMemo::operator()(const std::string& path) {
  const auto known = known_.find(path);
  if (known != known_.end()) return known->second;
  std::optional<Content> content = read_(path);
  known_.emplace(path, content);
  return content;
}

Digest toolchainDigest(const Toolchain& toolchain) {
  KeyHash hash;
  hash.number('f', kFormat);
  hash.digest('c', toolchain.compiler);
  if (toolchain.report) {
    hash.field('b', toolchain.report->binary);
    hash.field('v', toolchain.report->version);
    hash.optional('g', toolchain.report->config);
  } else {
    hash.field('-', "report");
  }
  hash.optional('B', toolchain.binary);
  hash.optional('G', toolchain.config);
  hash.optional('d', toolchain.dflags);
  hash.optional('e', toolchain.sourceDateEpoch);
  return hash.finish();
}

CallKey callKey(const Digest& toolchain, const Call& call, const ContentReader& read) {
  KeyHash hash;
  CallKey key;
  hash.number('f', kFormat);
  hash.digest('t', toolchain);
  hash.field('p', call.program);
  for (const std::string& piece : call.pieces) {
    const bool own = std::find(call.ownOutputs.begin(), call.ownOutputs.end(), piece) != call.ownOutputs.end();
    hash.field(own ? 'o' : 'a', own ? std::string_view() : std::string_view(piece));
  }
  hash.number('r', call.responseFile ? 1 : 0);
  hash.field('w', call.currentFolder);
  for (const std::string& source : call.sources) hash.file('s', source, read, key.clock);
  for (const std::string& named : call.namedFiles) hash.file('n', named, read, key.clock);
  key.digest = hash.finish();
  return key;
}

std::optional<Digest> Manifest::choose(const ContentReader& read) const {
  return choose(read, [](const std::string&) { return true; });
}

std::optional<Digest> Manifest::choose(const ContentReader& read, const PathFilter& admits) const {
  return choose(read, admits, {});
}

std::optional<Digest> Manifest::choose(const ContentReader& read, const PathFilter& admits,
                                       const std::function<bool(const import_probes::Probes&)>& holds) const {
  for (const Candidate& candidate : candidates_) {
    if (!std::all_of(candidate.files.begin(), candidate.files.end(),
                     [&admits](const File& file) { return admits(file.path); })) {
      continue;
    }
    const bool same = std::all_of(candidate.files.begin(), candidate.files.end(), [&read](const File& file) {
      const std::optional<Content> now = read(file.path);
      return now && now->digest == file.digest;
    });
    if (!same) continue;
    if (holds ? holds(candidate.probes) : candidate.probes == import_probes::Probes{}) return candidate.entry;
  }
  return std::nullopt;
}

void Manifest::add(Candidate candidate) {
  std::erase_if(candidates_, [&candidate](const Candidate& c) { return c.entry == candidate.entry; });
  candidates_.insert(candidates_.begin(), std::move(candidate));
  if (candidates_.size() > kMaxCandidates) candidates_.resize(kMaxCandidates);
}

std::string Manifest::write() const {
  // The table of files in the order of their first use.
  std::vector<const File*> table;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::vector<std::size_t>> lists;
  for (const Candidate& candidate : candidates_) {
    std::vector<std::size_t>& list = lists.emplace_back();
    for (const File& file : candidate.files) {
      const auto [at, added] = index.emplace(fileKey(file), table.size());
      if (added) table.push_back(&file);
      list.push_back(at->second);
    }
  }
  cache_codec::Writer w(kManifestHeader);
  w.number(table.size());
  for (const File* file : table) {
    w.bytes(file->path);
    w.digest(file->digest);
  }
  w.number(candidates_.size());
  for (std::size_t c = 0; c < candidates_.size(); ++c) {
    w.digest(candidates_[c].entry);
    w.number(lists[c].size());
    for (const std::size_t i : lists[c]) w.number(i);
  }
  if (std::any_of(candidates_.begin(), candidates_.end(), [](const Candidate& c) { return hasProbes(c); })) {
    for (const Candidate& candidate : candidates_) writeProbes(w, candidate.probes);
  }
  return w.finish();
}

std::optional<Manifest> Manifest::read(std::string_view bytes) {
  std::optional<cache_codec::Reader> in = cache_codec::Reader::open(bytes, kManifestHeader);
  if (!in) return std::nullopt;
  // The smallest field: "0:"; a digest takes "32:" and its bytes.
  constexpr std::size_t kField = 2;
  constexpr std::size_t kDigestField = 3 + 32;
  std::size_t files = 0;
  if (!in->count(files, kField + kDigestField)) return std::nullopt;
  std::vector<File> table(files);
  std::unordered_set<std::string> seen;
  for (File& file : table) {
    if (!in->bytes(file.path) || !in->digest(file.digest) || !seen.insert(fileKey(file)).second) return std::nullopt;
  }
  Manifest manifest;
  std::size_t candidates = 0;
  if (!in->count(candidates, kDigestField + kField) || candidates > kMaxCandidates) return std::nullopt;
  std::size_t firstUnused = 0;
  std::unordered_set<std::string> entries;
  for (std::size_t c = 0; c < candidates; ++c) {
    Candidate& candidate = manifest.candidates_.emplace_back();
    std::size_t listed = 0;
    if (!in->digest(candidate.entry) || !in->count(listed, kField)) return std::nullopt;
    const std::string entry(reinterpret_cast<const char*>(candidate.entry.data()), candidate.entry.size());
    if (!entries.insert(entry).second) return std::nullopt;
    for (std::size_t f = 0; f < listed; ++f) {
      std::uint64_t i = 0;
      // Write numbers the table in the order of first use.
      if (!in->number(i) || i > firstUnused || i >= table.size()) return std::nullopt;
      if (i == firstUnused) ++firstUnused;
      candidate.files.push_back(table[static_cast<std::size_t>(i)]);
    }
  }
  if (firstUnused != table.size()) return std::nullopt;
  if (!in->atEnd()) {
    for (Candidate& candidate : manifest.candidates_) {
      if (!readProbes(*in, candidate.probes)) return std::nullopt;
    }
    // Write leaves out probes that none has.
    if (std::none_of(manifest.candidates_.begin(), manifest.candidates_.end(), hasProbes)) return std::nullopt;
  }
  if (!in->atEnd()) return std::nullopt;
  return manifest;
}

std::optional<std::vector<Manifest::File>> listedFiles(const std::vector<std::string>& dependencies,
                                                       const ContentReader& read,
                                                       std::optional<ClockUse>* clock) {
  std::vector<Manifest::File> files;
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : dependencies) {
    if (!seen.insert(path).second) continue;
    const std::optional<Content> content = read(path);
    if (!content) return std::nullopt;
    if (content->clock != clock_scan::Macro::none && clock != nullptr && !*clock) {
      *clock = ClockUse{path, content->clock};
    }
    files.push_back({path, content->digest});
  }
  return files;
}

Digest entryKey(const Digest& callKey, const std::vector<Manifest::File>& files) {
  KeyHash hash;
  hash.number('f', kFormat);
  hash.digest('k', callKey);
  for (const Manifest::File& file : files) {
    hash.field('l', file.path);
    hash.digest('=', file.digest);
  }
  return hash.finish();
}

}  // namespace cache_key
