#include "cache_entry.h"

#include "cache_codec.h"

namespace cache_entry {
namespace {

// 2: the entry names its key.
constexpr std::string_view kHeader = "quarvex cache entry 2";

}  // namespace

bool validName(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  for (;;) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

std::string write(const Entry& entry) {
  cache_codec::Writer w(kHeader);
  w.digest(entry.key);
  w.number(entry.objects.size());
  for (const Object& object : entry.objects) {
    w.bytes(object.name);
    w.bytes(object.bytes);
  }
  w.bytes(entry.dependencyList);
  w.number(entry.lines.size());
  for (const std::string& line : entry.lines) w.bytes(line);
  return w.finish();
}

std::optional<Entry> read(std::string_view bytes) {
  std::optional<cache_codec::Reader> in = cache_codec::Reader::open(bytes, kHeader);
  if (!in) return std::nullopt;
  constexpr std::size_t kField = 2;  // "0:"
  Entry entry;
  std::size_t objects = 0;
  if (!in->digest(entry.key) || !in->count(objects, 2 * kField)) return std::nullopt;
  entry.objects.resize(objects);
  for (Object& object : entry.objects) {
    if (!in->bytes(object.name) || !validName(object.name) || !in->bytes(object.bytes)) return std::nullopt;
  }
  std::size_t lines = 0;
  if (!in->bytes(entry.dependencyList) || !in->count(lines, kField)) return std::nullopt;
  entry.lines.resize(lines);
  for (std::string& line : entry.lines) {
    if (!in->bytes(line)) return std::nullopt;
  }
  if (!in->atEnd()) return std::nullopt;
  return entry;
}

}  // namespace cache_entry
