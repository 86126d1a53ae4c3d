#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cache_key.h"
#include "platform_types.h"

// The cache's folder: entries and manifests by their keys, the compilers'
// digests, and its size kept below the limit. Any number of runs, on one
// machine or on several that share the folder, may read and write at once:
// a file is written under a name of its writer's own and renamed into place,
// so a reader finds a whole file or none, and a file that is not whole (a
// crash, a disk that filled) is a miss and is removed. The cache never fails
// a build: its first failure (the folder cannot be made, a full disk, no
// access) is kept as a reason, and from then on the store reads and writes
// nothing. A two-hex-digit folder, an entry or a manifest that is a link
// (anyone who may write a shared folder can plant one) is never followed:
// look-ups and stores pass it by, and the trim removes only regular files of
// the store's own names.
//
//   <folder>/<first two hex digits>/<64 hex digits>.entry | .manifest
//   <folder>/compilers/<64 hex digits of the path's digest>
//   <folder>/remote.tmp-<...>: a server's answer as it is received
namespace cache_store {

using Digest = cache_key::Digest;

enum class Kind { entry, manifest };

// The line that says the cache failed, printed once.
std::string unavailableLine(std::string_view folder, std::string_view reason);

inline constexpr std::uint64_t kDefaultSize = 5ull << 30;

// The value of cachesize: a whole number and K, M or G (powers of 1024; the
// letter in either case); nothing for any other text, or one past 2^64 - 1.
std::optional<std::uint64_t> parseSize(std::string_view value);

// What the run prints for a value that parseSize refuses.
std::string sizeError(std::string_view value);

// The digest and the clock scan of a file's bytes, read in one pass (a D
// source by its tokens, any other file as text: clock_scan::FileScan):
// nothing when it cannot be opened or read.
std::optional<cache_key::Content> fileContent(const std::string& path);

// The text that the compilers' memo keeps for a file: its path, its stamp
// and the digest of its bytes. Public so that a test can tell a digest
// taken from the memo from one taken from the file.
std::string memoText(const std::string& path, const platform::FileStamp& stamp, const Digest& digest);

class Store {
 public:
  // The cache in the folder, given by its full path, which is made (with
  // the folders above it) when it does not exist. Not safe for use from two
  // threads at once.
  explicit Store(std::string folder);

  const std::string& folder() const { return folder_; }

  // The first failure of the cache itself, as the platform words it
  // ("access denied"); nothing while there has been none.
  const std::optional<std::string>& failure() const { return failure_; }

  // The bytes kept under the key when valid accepts them. Bytes that it
  // refuses are a damaged file, which is removed; a file that cannot be read
  // is a miss (another run may be removing it). Every file found counts as a
  // use (its time is set to now) for trim. valid may keep what it parsed:
  //   std::optional<cache_entry::Entry> entry;
  //   store.read(Kind::entry, key, [&entry](std::string_view bytes) {
  //     entry = cache_entry::read(bytes);
  //     return entry.has_value();
  //   });
  std::optional<std::string> read(Kind kind, const Digest& key, const std::function<bool(std::string_view)>& valid);

  // Keeps the bytes under the key, replacing what is there; false when the
  // cache failed (failure() then says why). When another run keeps the same
  // key at the same time, one of the two whole files stays.
  bool write(Kind kind, const Digest& key, std::string_view bytes);

  // Removes the file kept under the key, if it can: also after a failure,
  // so that an entry whose manifest the disk did not take goes.
  void remove(Kind kind, const Digest& key);

  // The content digest of a program (the compiler, or the program it runs),
  // read from the file once per change of its stamp: a compiler of 50 MB is
  // hashed when it was installed, not on every run. Taken again from the
  // file when its stamp differs from the memo's, and kept only when the file
  // was last changed well before now. Nothing when the file cannot be read,
  // or changed while it was read.
  std::optional<Digest> programDigest(const std::string& path);

  // Removes the files used least recently until the folder holds at most
  // limit bytes of entries and manifests; a file that cannot be removed
  // (another run reads it) stays, and the next file goes instead. Files
  // that writers left half made long ago are removed too. Runs after a
  // failure too (a full disk is what it may cure).
  void trim(std::uint64_t limit);

 private:
  std::string pathOf(Kind kind, const Digest& key) const;
  // Writes the bytes at path through a name of this process's own.
  bool put(const std::string& path, std::string_view bytes);
  void fail(const std::string& path, const std::string& message);

  std::string folder_;
  std::optional<std::string> failure_;
};

}  // namespace cache_store
