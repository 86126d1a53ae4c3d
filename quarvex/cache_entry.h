#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform_system.h"

// What one group call produced, as the cache keeps it: written whole into
// one file (or one body on a server), read back whole or not at all.
namespace cache_entry {

struct Object {
  // Relative to the group's folder (its own object file, or one object per
  // module of a library's group), parts separated by '/', whatever the
  // system.
  std::string name;
  std::string bytes;
  friend bool operator==(const Object&, const Object&) = default;
};

struct Entry {
  // The key it is stored under: a look-up takes it only under that key, so
  // that a server (or a proxy) that answers with another key's entry, whole
  // in itself, is not believed.
  platform::Sha256::Digest key{};
  std::vector<Object> objects;
  std::string dependencyList;      // as the compiler wrote it
  std::vector<std::string> lines;  // the call's output, as the line filter passed it
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Whether read accepts the name: not empty, not absolute, no part empty,
// "." or "..", no '\\', ':' or NUL, so that a hit can only write below the
// group's folder, whoever wrote the entry.
bool validName(std::string_view name);

// The entry's bytes, sealed with the SHA-256 of all before the seal.
std::string write(const Entry& entry);

// The entry, or nothing when the bytes are not exactly what write gives for
// an entry whose object names are all valid: cut short, altered, of another
// format.
std::optional<Entry> read(std::string_view bytes);

}  // namespace cache_entry
