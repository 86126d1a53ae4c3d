#include "groups.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace groups {
namespace {

// FNV-1a with a final mix, so that the high bits, which the split takes
// first, depend on every byte of the name.
std::uint64_t hash(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

std::string hex(std::uint64_t value) {
  std::string digits(16, '0');
  for (std::size_t i = digits.size(); i > 0; --i) {
    digits[i - 1] = "0123456789abcdef"[value & 15];
    value >>= 4;
  }
  return digits;
}

struct Folder {
  std::vector<std::size_t> files;  // indexes of its own sources
  std::vector<std::pair<std::string_view, std::unique_ptr<Folder>>> subfolders;
  std::unordered_map<std::string_view, Folder*> byName;
  std::size_t count = 0;  // sources in its whole tree

  Folder& subfolder(std::string_view name) {
    if (const auto it = byName.find(name); it != byName.end()) return *it->second;
    Folder* sub = subfolders.emplace_back(name, std::make_unique<Folder>()).second.get();
    byName.emplace(name, sub);
    return *sub;
  }
};

// A part of a folder that the split moves as one: the folder's own files
// together, a subfolder's tree, or, once a folder's own files are split, one
// file.
struct Part {
  enum class Kind { ownFiles, folder, file };
  Kind kind;
  const Folder* folder;  // ownFiles and folder
  std::size_t file;      // file: its index
  std::uint64_t hash;
  std::size_t count;
};

class Splitter {
 public:
  Splitter(const std::vector<std::string_view>& sources, char separator, std::size_t maxSize)
      : sources_(sources), separator_(separator), maxSize_(maxSize == 0 ? 1 : maxSize) {}

  std::vector<std::vector<std::size_t>> run() {
    for (std::size_t i = 0; i < sources_.size(); ++i) add(i);
    countTree(root_);
    if (root_.count > 0) split({folderPart(root_, {})}, 0);
    return std::move(groups_);
  }

 private:
  void add(std::size_t index) {
    std::string_view rest = sources_[index];
    Folder* folder = &root_;
    for (std::size_t sep = rest.find(separator_); sep != std::string_view::npos; sep = rest.find(separator_)) {
      folder = &folder->subfolder(rest.substr(0, sep));
      rest.remove_prefix(sep + 1);
    }
    folder->files.push_back(index);
  }

  static std::size_t countTree(Folder& folder) {
    folder.count = folder.files.size();
    for (auto& [name, sub] : folder.subfolders) folder.count += countTree(*sub);
    return folder.count;
  }

  static Part folderPart(const Folder& folder, std::string_view name) {
    return {Part::Kind::folder, &folder, 0, hash(name), folder.count};
  }

  // The folder's own files, under a key that no folder name can have.
  static Part ownFilesPart(const Folder& folder) {
    return {Part::Kind::ownFiles, &folder, 0, hash(std::string_view("\0", 1)), folder.files.size()};
  }

  std::vector<Part> partsOf(const Part& part) const {
    std::vector<Part> parts;
    if (part.kind == Part::Kind::ownFiles) {
      for (const std::size_t file : part.folder->files) {
        parts.push_back({Part::Kind::file, nullptr, file, hash(fileName(file)), 1});
      }
      return parts;
    }
    if (!part.folder->files.empty()) parts.push_back(ownFilesPart(*part.folder));
    for (const auto& [name, sub] : part.folder->subfolders) parts.push_back(folderPart(*sub, name));
    return parts;
  }

  std::string_view fileName(std::size_t index) const {
    const std::string_view path = sources_[index];
    const std::size_t sep = path.rfind(separator_);
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
  }

  void collect(const Part& part, std::vector<std::size_t>& members) const {
    if (part.kind == Part::Kind::file) {
      members.push_back(part.file);
      return;
    }
    members.insert(members.end(), part.folder->files.begin(), part.folder->files.end());
    if (part.kind == Part::Kind::ownFiles) return;
    for (const auto& [name, sub] : part.folder->subfolders) collect(folderPart(*sub, name), members);
  }

  // The parts below one node of the hash tree, whose depth is bit.
  void split(const std::vector<Part>& parts, unsigned bit) {
    std::size_t total = 0;
    for (const Part& part : parts) total += part.count;
    if (total <= maxSize_) {
      std::vector<std::size_t>& members = groups_.emplace_back();
      for (const Part& part : parts) collect(part, members);
      return;
    }
    if (parts.size() == 1) {
      split(partsOf(parts.front()), 0);
      return;
    }
    if (bit == 64) {
      // Names whose hashes agree in every bit: each goes on by itself.
      for (const Part& part : parts) split({part}, bit);
      return;
    }
    std::vector<Part> zeros;
    std::vector<Part> ones;
    for (const Part& part : parts) (((part.hash >> (63 - bit)) & 1) == 0 ? zeros : ones).push_back(part);
    if (!zeros.empty()) split(zeros, bit + 1);
    if (!ones.empty()) split(ones, bit + 1);
  }

  const std::vector<std::string_view>& sources_;
  const char separator_;
  const std::size_t maxSize_;
  Folder root_;
  std::vector<std::vector<std::size_t>> groups_;
};

}  // namespace

std::vector<Group> split(const std::vector<std::string_view>& sources, char separator, std::size_t maxSize) {
  std::vector<Group> result;
  for (std::vector<std::size_t>& members : Splitter(sources, separator, maxSize).run()) {
    std::sort(members.begin(), members.end());
    // Named by the paths in byte order rather than walk order, which a file
    // system may change when a file is added.
    std::vector<std::string_view> paths;
    for (const std::size_t member : members) paths.push_back(sources[member]);
    std::sort(paths.begin(), paths.end());
    std::string names;
    for (const std::string_view path : paths) {
      names.append(path);
      names.push_back('\0');
    }
    result.push_back({hex(hash(names)), std::move(members)});
  }
  std::sort(result.begin(), result.end(),
            [](const Group& a, const Group& b) { return a.members.front() < b.members.front(); });
  return result;
}

}  // namespace groups
