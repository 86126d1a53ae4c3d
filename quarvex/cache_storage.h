#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cache_key.h"
#include "cache_store.h"
#include "remote_cache.h"

// Where the cache's files are kept, in one shape for the folder and for the
// team's server: files got and put by kind and key. The cache asks each in
// turn; what each does with a file that is not what it says it is, what it
// says when it fails, and whether it takes files at all, is its own.
namespace cache_storage {

using cache_store::Kind;
using Digest = cache_key::Digest;

// Whether bytes are what their name says; it may keep what it parsed.
using Valid = std::function<bool(std::string_view bytes)>;

class Storage {
 public:
  virtual ~Storage() = default;

  // What the lines name it by: the folder's path, or the server's URL
  // without user information.
  virtual const std::string& name() const = 0;
  // Whether it still works: false after its failure.
  virtual bool usable() const = 0;
  // Whether it takes files (a server may be read-only).
  virtual bool writable() const = 0;

  // The bytes kept under the key when valid accepts them; nothing when they
  // are not there, are refused, or the storage failed.
  virtual std::optional<std::string> get(Kind kind, const Digest& key, const Valid& valid) = 0;
  // Keeps the bytes under the key; false when it did not take them.
  virtual bool put(Kind kind, const Digest& key, std::string bytes) = 0;
  // Takes back a file put, when what was to go with it could not be put.
  virtual void drop(Kind, const Digest&) {}
  // Whether it lacks the file or cannot say, so that putting it again
  // harms nothing; a storage asked before any other is never asked.
  virtual bool lacks(Kind, const Digest&) { return false; }

  // The line that says it failed, handed over once.
  virtual std::optional<std::string> takeNotice() = 0;
  // Once nothing more is put for what compiles now: every file put has
  // reached it.
  virtual void settle() {}
  // After the build.
  virtual void finish() {}
};

// The cache's folder. A file refused is damaged and removed; the first
// failure of the folder (cache_store::Store::failure) ends it for the run.
// After the build the folder is trimmed to limit when files were put.
class Folder : public Storage {
 public:
  Folder(cache_store::Store& store, std::string shown, std::uint64_t limit);

  const std::string& name() const override { return shown_; }
  bool usable() const override { return !store_.failure(); }
  bool writable() const override { return true; }
  std::optional<std::string> get(Kind kind, const Digest& key, const Valid& valid) override;
  bool put(Kind kind, const Digest& key, std::string bytes) override;
  void drop(Kind kind, const Digest& key) override { store_.remove(kind, key); }
  std::optional<std::string> takeNotice() override;
  void finish() override;

 private:
  cache_store::Store& store_;
  const std::string shown_;
  const std::uint64_t limit_;
  // A file was put, or a put failed part way (a full disk): the trim runs.
  bool written_ = false;
  bool failureShown_ = false;
};

// The team's server. Bodies refused end the server for the run, as its
// failures do. Whether it lacks an entry is a HEAD. Each manifest is asked for once a run: the answer, and what
// this run put under its key, is kept for the next get, so that storing a
// result adds to the manifest the look-up saw without a second request.
// Files put go out on the remote cache's worker; settle waits for them.
class Server : public Storage {
 public:
  explicit Server(remote_cache::RemoteCache& remote) : remote_(remote) {}

  const std::string& name() const override { return remote_.url(); }
  bool usable() const override { return remote_.active(); }
  bool writable() const override { return !remote_.readOnly(); }
  std::optional<std::string> get(Kind kind, const Digest& key, const Valid& valid) override;
  bool put(Kind kind, const Digest& key, std::string bytes) override;
  bool lacks(Kind kind, const Digest& key) override;
  std::optional<std::string> takeNotice() override { return remote_.takeNotice(); }
  void settle() override { remote_.waitForUploads(); }

 private:
  remote_cache::RemoteCache& remote_;
  std::map<std::string, std::optional<std::string>> manifests_;  // by key in hex
};

}  // namespace cache_storage
