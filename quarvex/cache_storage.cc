/*
 * Folder passes files on to a cache_store::Store, and Server to a remote cache that knows them by
 * the key in hex. Folder notes that a put was tried, and finish trims only then. Server remembers
 * manifests for the run, so one just put is what the next get checks.
 */
#include "cache_storage.h"

#include <utility>

#include "platform_system.h"

namespace cache_storage {

Folder::Folder(cache_store::Store& store, std::string shown, std::uint64_t limit)
    : store_(store), shown_(std::move(shown)), limit_(limit) {}

std::optional<std::string> Folder::get(Kind kind, const Digest& key, const Valid& valid) {
  return store_.read(kind, key, valid);
}

bool Folder::put(Kind kind, const Digest& key, std::string bytes) {
  // Set before the write: a write that fails part way may leave failure() set, and the trim would
  // then be missed.
  if (!store_.failure()) written_ = true;
  return store_.write(kind, key, bytes);
}

std::optional<std::string> Folder::takeNotice() {
  if (!store_.failure() || failureShown_) return std::nullopt;
  failureShown_ = true;
  return cache_store::unavailableLine(shown_, *store_.failure());
}

void Folder::finish() {
  if (written_) store_.trim(limit_);
}

std::optional<std::string> Server::get(Kind kind, const Digest& key, const Valid& valid) {
  if (!remote_.active()) return std::nullopt;
  const std::string hex = platform::hex(key);
  if (kind == Kind::manifest) {
    if (const auto known = manifests_.find(hex); known != manifests_.end()) {
      // A remembered miss is returned as nothing, without a new request. Remembered bytes go
      // through valid again, since the caller may take its parsed manifest from there.
      if (known->second && !valid(*known->second)) return std::nullopt;
      return known->second;
    }
  }
  std::optional<std::string> bytes = remote_.get(hex);
  if (bytes && !valid(*bytes)) {
    // Cut short, or not what it says it is: the server is not to be trusted
    // for the rest of the run.
    remote_.reject(hex);
    return std::nullopt;
  }
  if (kind == Kind::manifest) manifests_[hex] = bytes;
  return bytes;
}

bool Server::lacks(Kind kind, const Digest& key) {
  if (!remote_.active() || kind != Kind::entry) return false;
  return remote_.lacks(platform::hex(key));
}

bool Server::put(Kind kind, const Digest& key, std::string bytes) {
  if (!remote_.active() || remote_.readOnly()) return false;
  const std::string hex = platform::hex(key);
  // Copied before the bytes are moved away below.
  if (kind == Kind::manifest) manifests_[hex] = bytes;
  remote_.put(hex, std::move(bytes));
  return true;
}

}  // namespace cache_storage
