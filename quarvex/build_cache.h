#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_key.h"
#include "cache_storage.h"
#include "cache_store.h"
#include "import_probes.h"
#include "remote_cache.h"
#include "runner.h"

// The cache as a build uses it: the calls of a wave looked up before any
// starts and their results put in place, and a compiled call's result kept
// once it ended well. A result is kept only when nothing it was compiled
// from changed from the wave's start on, and never when the object holds the
// clock. Whatever goes wrong with the cache itself, the build goes on
// without it.
namespace build_cache {

// What the run gives the cache: a folder, a server, or both (the folder is
// asked first, and keeps what the server had).
struct Setup {
  std::optional<std::string> folder;  // by its full path
  std::optional<remote_cache::Setting> remote;
  // Options::folder is set by the cache: the folder, else stateFolder.
  remote_cache::Options remoteOptions;
  // The build's own folder (it exists), where the server's answers are
  // received and its failure remembered when there is no folder.
  std::string stateFolder;
  std::uint64_t limit = cache_store::kDefaultSize;
  std::string program;   // the compiler as the command line names it
  std::string compiler;  // its file
  // The command line that makes the compiler say which configuration file
  // it reads, and how it is run for its output (never printed): nothing
  // when it did not run to its end.
  std::string reportLine;
  std::function<std::optional<std::string>(const std::string& commandLine)> outputOf;
  std::string currentFolder;  // where the calls run
  // The files a call's pieces hand the compiler besides its sources.
  std::vector<std::string> namedFiles;
};

// A file a call writes, by its full path, and its name in an entry.
struct Object {
  std::string path;
  std::string entryName;
};

// A call as the cache sees it, as it starts.
struct Request {
  std::string id;                       // its name, the same from run to run
  std::vector<std::string> pieces;      // after the program
  std::vector<std::string> ownOutputs;  // the pieces that name its own output files
  bool responseFile = false;            // its pieces go through one
  std::vector<std::string> sources;     // by their full paths
  std::vector<Object> objects;
  // Where the objects of an entry that holds others go, by their names in
  // the entry, in their order; nothing when they are none that this call's
  // group may have (a program's group compiled in parts has the objects of
  // its parts). Unset: an entry must hold exactly objects.
  std::function<std::optional<std::vector<std::string>>(const std::vector<std::string>& names)> placeOthers;
  std::string depsFile;  // where it writes its dependency list
  // Where it writes its list of imports (none when it writes none), and
  // where it looks for them.
  std::string importsFile;
  import_probes::Folders folders;
};

class Cache {
 public:
  explicit Cache(Setup setup);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Where the lines say results are found: the folder (its real path once
  // it is there), the server's URL without user information, or both.
  std::string where() const;

  // Whether anything of the cache still works.
  bool usable() const;

  // The lines that say the folder or the server failed, each the first
  // time it is asked after the failure.
  std::vector<std::string> notices();

  // Before the first look-up of a wave: the moment its calls are started
  // from (nothing when it could not be taken). What changes after it was
  // maybe not what the compiler read.
  void begin(std::optional<std::int64_t> start) { start_ = start; }

  // The call's result when the cache has one: its objects and dependency
  // list written in place (new files), its output lines returned, where it
  // probed for what it did not find given in probes, and the paths of the
  // objects written in placed. A result whose probes are not those of the
  // call's folders, or where a file now lies that the compiler did not find,
  // is none.
  std::optional<std::vector<std::string>> restore(const Request& request, import_probes::Probes* probes = nullptr,
                                                  std::vector<std::string>* placed = nullptr);

  // After a call that restore did not find ended with status 0: keeps its
  // objects, its dependency list, the lines of its output that the filter
  // passes, and where it looked and found nothing. Every file it read is
  // read again for it: kept only when each holds what the look-ups found,
  // and nothing it read, no folder on the way to it (outside the project
  // too, from its import folder on) and no -J folder changed from the
  // wave's start on.
  void store(const Request& request, std::string_view output);

  // Once a wave's calls have ended: what they stored has reached the server.
  void settle();

  // The line that says how many of the wave's groups were not stored since
  // their objects hold the clock, and the first file that made one of them
  // do so; nothing when there were none. Handed over once.
  std::optional<std::string> clockNotice();

  // After the build: the folder trimmed to the limit when results were
  // added.
  void finish();

 private:
  // The toolchain's part of every key, or nothing when the compiler cannot
  // be read.
  const std::optional<cache_key::Digest>& toolchain();
  std::optional<cache_key::Digest> programDigest(const std::string& path);
  std::optional<cache_key::CallKey> keyOf(const Request& request);
  // The manifest that the storage keeps for a call key.
  std::optional<cache_key::Manifest> manifestIn(cache_storage::Storage& storage, const cache_key::Digest& key);
  // Keeps an entry and adds its candidate to the storage's manifest.
  void keep(cache_storage::Storage& storage, const cache_key::Digest& key,
            const cache_key::Manifest::Candidate& candidate, const std::string& entry);
  bool inputsSettled(const std::vector<std::string>& paths, const std::vector<std::string>& tops,
                     const std::vector<std::string>& folders) const;
  // Whether a candidate's probes hold for the call now.
  static bool probesHold(const import_probes::Probes& probes, const Request& request);
  // Whether a file that a manifest names is one a call of this build could
  // read (read_scope.h): below the project folder, the compiler's own import
  // folders or those of the request's -I and -J switches and of DFLAGS, the
  // same once links are followed, and a regular file.
  // The folders, normal and as the file system resolves them.
  struct Scope {
    std::vector<std::string> folders;
    std::vector<std::string> real;
  };
  static void addToScope(Scope& scope, std::vector<std::string> folders);
  // own: the folders of the request's switches.
  bool admits(const std::string& path, const Scope& own);

  Setup setup_;
  std::optional<cache_store::Store> store_;
  std::unique_ptr<remote_cache::RemoteCache> remote_;
  // The folder first, then the server; they refer to the two above, and go
  // first.
  std::vector<std::unique_ptr<cache_storage::Storage>> storages_;
  // What the look-ups found each file to hold, which a result stored must
  // have been compiled from.
  std::map<std::string, cache_key::Digest> lookedUp_;
  cache_key::ContentMemo memo_;
  bool toolchainTaken_ = false;
  cache_key::Toolchain tools_;
  std::optional<cache_key::Digest> toolchain_;
  std::string configPath_;  // the configuration file keyed, when there is one
  std::optional<Scope> scope_;  // what every call may read, once toolchain() was taken
  std::map<std::string, cache_key::CallKey> keys_;  // by call id
  std::optional<std::int64_t> start_;
  // The groups not stored for the clock since the last notice, and the
  // first file that named it.
  std::size_t clockHeld_ = 0;
  std::optional<cache_key::ClockUse> firstClock_;
};

// The cache around a runner, for one wave of calls: prepare looks every
// call up before any starts and puts in place what it finds; a call found
// is then not started, its end coming at once with the lines kept with it;
// a call that ends with status 0 is stored.
class CachingRunner : public runner::Runner {
 public:
  CachingRunner(Cache& cache, runner::Runner& inner) : cache_(cache), inner_(inner) {}

  // The wave's calls, by the tags they will start with, and the moment they
  // were started from. How many the cache had.
  std::size_t prepare(std::vector<Request> requests, std::optional<std::int64_t> start);
  // Whether the call of the tag was found, where its result probed, and the
  // objects its result was put in place as. A tag that prepare was not given
  // passes through to the inner runner, and what it compiled is not stored.
  bool found(std::size_t tag) const { return tag < found_.size() && found_[tag].has_value(); }
  const import_probes::Probes* probes(std::size_t tag) const { return found(tag) ? &probes_[tag] : nullptr; }
  const std::vector<std::string>& objects(std::size_t tag) const { return placed_.at(tag); }

  void start(const runner::Job& job) override;
  runner::Ended wait() override;
  // The budget is the inner runner's.
  bool takeToken() override { return inner_.takeToken(); }
  void giveBackToken() override { inner_.giveBackToken(); }
  std::optional<runner::Ended> waitOrTake() override;

 private:
  // A call that has ended: stored when it compiled well.
  runner::Ended stored(runner::Ended ended);

  Cache& cache_;
  runner::Runner& inner_;
  std::vector<Request> requests_;
  std::vector<std::optional<std::vector<std::string>>> found_;
  std::vector<std::vector<std::string>> placed_;
  std::vector<import_probes::Probes> probes_;
  std::deque<runner::Ended> ready_;  // the ends of calls found, not yet waited for
};

}  // namespace build_cache
