#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "build_plan.h"
#include "cache_entry.h"
#include "cache_key.h"
#include "cache_store.h"
#include "remote_cache.h"

// The cache as a build uses it: a group's call looked up before it would
// start and its result put in place, and a compiled group's result kept
// once it ended well. A result is kept only when nothing it was compiled
// from changed from the look-ups on, and never when the object holds the
// clock. Whatever goes wrong with the cache itself, the build goes on
// without it.
namespace build_cache {

// What the run gives the cache: a folder, a server, or both (the folder is
// asked first, and keeps what the server had).
struct Setup {
  std::optional<std::string> folder;  // by its full path
  std::optional<remote_cache::Setting> remote;
  remote_cache::Options remoteOptions;
  std::uint64_t limit = cache_store::kDefaultSize;
  std::string program;   // the compiler as the command line names it
  std::string compiler;  // its file
  // The command line that makes the compiler say which configuration file
  // it reads, and how it is run for its output (never printed): nothing
  // when it did not run to its end.
  std::string reportLine;
  std::function<std::optional<std::string>(const std::string& commandLine)> outputOf;
  std::string currentFolder;  // where the calls run
  // The folder of the groups' own objects, and the separator of its paths.
  std::string stateDir;
  char separator = '/';
  // The files a group's pieces hand the compiler besides its sources.
  std::vector<std::string> namedFiles;
};

// A group's call as it starts.
struct GroupCall {
  const build_plan::Call& call;
  bool responseFile = false;         // its pieces go through one
  std::vector<std::string> sources;  // by their full paths
};

class Cache {
 public:
  explicit Cache(Setup setup);

  // Where the lines say results are found: the folder (its real path once
  // it is there), the server's URL without user information, or both.
  std::string where() const;

  // Whether anything of the cache still works: the folder has not failed,
  // or the server still answers.
  bool usable() const;

  // The lines that say the folder or the server failed, each the first
  // time it is asked after the failure.
  std::vector<std::string> notices();

  // Before the first look-up of a run: what is changed after this moment was
  // maybe not what the compiler read. stampFile is written for it.
  void begin(const std::string& stampFile);

  // The call's result when the cache has one: its objects and dependency
  // list written in place (new files), its output lines returned.
  std::optional<std::vector<std::string>> restore(const GroupCall& group);

  // After a call that restore did not find ended with status 0: keeps its
  // objects, its dependency list and the lines of its output that the
  // filter passes.
  void store(const GroupCall& group, std::string_view output);

  // Before the final call: the uploads to the server have ended.
  void waitForUploads();

  // After the build: the folder trimmed to the limit when results were
  // added.
  void finish();

 private:
  // The toolchain's part of every key, or nothing when the compiler cannot
  // be read.
  const std::optional<cache_key::Digest>& toolchain();
  std::optional<cache_key::Digest> programDigest(const std::string& path);
  std::optional<cache_key::CallKey> keyOf(const GroupCall& group);
  // The entry the folder, or else the server, has for the key.
  std::optional<cache_entry::Entry> findLocal(const cache_key::Digest& key);
  // The folder's manifest for a call key, and the candidate added to it.
  std::optional<cache_key::Manifest> localManifest(const cache_key::Digest& key);
  void addLocally(const cache_key::Digest& key, const cache_key::Manifest::Candidate& candidate);
  std::optional<cache_entry::Entry> findRemote(const std::string& id, const cache_key::Digest& key);
  // An object's name in an entry: relative to the group's folder, or to the
  // output's folder for a group's one object, parts separated by '/'.
  std::string entryName(const build_plan::Call& call, const std::string& object) const;
  bool inputsSettled(const std::vector<std::string>& paths) const;

  Setup setup_;
  std::optional<cache_store::Store> store_;
  std::unique_ptr<remote_cache::RemoteCache> remote_;
  std::string shown_;
  cache_key::ContentMemo memo_;
  bool toolchainTaken_ = false;
  cache_key::Toolchain tools_;
  std::optional<cache_key::Digest> toolchain_;
  std::map<std::string, cache_key::CallKey> keys_;  // by group id
  // What the server had for a call that it did not find: the candidates an
  // upload adds to.
  std::map<std::string, cache_key::Manifest> remoteManifests_;
  std::optional<std::int64_t> start_;
  bool stored_ = false;
  bool failureShown_ = false;
};

}  // namespace build_cache
