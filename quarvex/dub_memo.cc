/*
 * Stores a recorded dub description together with the state of what it depends on, and decides
 * whether it may be used again. watched() derives from a description and the folders of
 * dubFolders() which files, folders and trees matter; a Memo holds file stamps and listing
 * digests, and holds() compares them with the present state. write() and read() must go through
 * the fields in the same order.
 */
#include "dub_memo.h"

#include <algorithm>
#include <unordered_set>

#include "cache_codec.h"
#include "platform_system.h"

namespace dub_memo {
namespace {

// Shared by write() and read(); it has to change whenever the layout does, so that a text in one
// layout is not read as another.
constexpr std::string_view kHeader = "quarvex dub description 1";

bool isSeparator(char c, char separator) { return c == separator || c == '/'; }

// Stops at one character, so / stays as it is, while /src/lib/ becomes /src/lib.
std::string withoutTrailingSeparator(std::string path, char separator) {
  while (path.size() > 1 && isSeparator(path.back(), separator)) path.pop_back();
  return path;
}

std::string join(const std::string& folder, std::string_view name, char separator) {
  std::string path = withoutTrailingSeparator(folder, separator);
  path.push_back(separator);
  path.append(name);
  return path;
}

// A list that keeps the order things were first added in, each once.
class OrderedSet {
 public:
  explicit OrderedSet(std::vector<std::string>& list) : list_(list) {}
  void add(std::string item) {
    // insert() copies the item into the set, so it can still be moved into the list afterwards.
    if (seen_.insert(item).second) list_.push_back(std::move(item));
  }

 private:
  std::vector<std::string>& list_;
  std::unordered_set<std::string> seen_;
};

void writeStamp(cache_codec::Writer& w, const platform::FileStamp& s) {
  w.number(s.size);
  w.signedNumber(s.time);
  w.signedNumber(s.changeTime);
  w.number(s.volume);
  w.number(s.index);
}

bool readStamp(cache_codec::Reader& r, platform::FileStamp& s) {
  return r.number(s.size) && r.signedNumber(s.time) && r.signedNumber(s.changeTime) && r.number(s.volume) &&
         r.number(s.index);
}

}  // namespace

std::string write(const Memo& memo) {
  cache_codec::Writer w(kHeader);
  w.bytes(memo.key);
  w.bytes(memo.description);
  w.bytes(memo.options);
  w.number(memo.files.size());
  for (const auto& [path, stamp] : memo.files) {
    w.bytes(path);
    // A missing file is recorded as 0 with no stamp behind it, so that its later appearance counts
    // as a change.
    w.number(stamp ? 1 : 0);
    if (stamp) writeStamp(w, *stamp);
  }
  w.number(memo.folders.size());
  for (const Listing& folder : memo.folders) {
    w.bytes(folder.folder);
    w.bytes(folder.digest);
  }
  w.number(memo.ignored.size());
  for (const std::string& path : memo.ignored) w.bytes(path);
  return w.finish();
}

// Gives back a whole Memo or nothing: a field that cannot be read, a flag other than 0 or 1, or
// bytes left over at the end make the result empty.
std::optional<Memo> read(std::string_view text) {
  std::optional<cache_codec::Reader> r = cache_codec::Reader::open(text, kHeader);
  if (!r) return std::nullopt;
  Memo memo;
  std::size_t files = 0;
  if (!r->bytes(memo.key) || !r->bytes(memo.description) || !r->bytes(memo.options) || !r->count(files, 4)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < files; ++i) {
    std::string path;
    std::uint64_t present = 0;
    if (!r->bytes(path) || !r->number(present) || present > 1) return std::nullopt;
    std::optional<platform::FileStamp> stamp;
    // emplace() runs only for a present file and gives readStamp() a stamp to fill; for an absent
    // one the optional stays empty.
    if (present == 1 && !readStamp(*r, stamp.emplace())) return std::nullopt;
    memo.files.emplace_back(std::move(path), stamp);
  }
  std::size_t folders = 0;
  if (!r->count(folders, 4)) return std::nullopt;
  for (std::size_t i = 0; i < folders; ++i) {
    Listing listing;
    if (!r->bytes(listing.folder) || !r->bytes(listing.digest)) return std::nullopt;
    memo.folders.push_back(std::move(listing));
  }
  std::size_t ignored = 0;
  if (!r->count(ignored, 2)) return std::nullopt;
  for (std::size_t i = 0; i < ignored; ++i) {
    if (!r->bytes(memo.ignored.emplace_back())) return std::nullopt;
  }
  if (!r->atEnd()) return std::nullopt;
  return memo;
}

std::string listingDigest(const std::string& folder, std::vector<std::string> names,
                          const std::vector<std::string>& ignored, char separator) {
  if (!ignored.empty()) {
    // Compares full paths, so an entry of ignored must be spelled as join() makes it: folder
    // without trailing separator, separator, name.
    std::erase_if(names, [&](const std::string& name) {
      return std::find(ignored.begin(), ignored.end(), join(folder, name, separator)) != ignored.end();
    });
  }
  // Makes the digest independent of the order in which the folder was listed.
  std::sort(names.begin(), names.end());
  platform::Sha256 sha;
  for (const std::string& name : names) {
    sha.update(name);
    // Ends each name, so that ab, c and a, bc do not hash alike. The explicit length is needed
    // because a view of the literal alone would be empty.
    sha.update(std::string_view("\0", 1));
  }
  return platform::hex(sha.finish());
}

DubFolders dubFolders(bool windows, const std::string& rootFolder,
                      const std::function<std::optional<std::string>(const std::string&)>& getEnv) {
  const char sep = windows ? '\\' : '/';
  DubFolders f;
  const auto variable = [&getEnv](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value = getEnv(name);
    // A variable set to nothing counts as unset; otherwise join() would build a path from an empty
    // folder.
    if (value && value->empty()) value.reset();
    return value;
  };
  std::optional<std::string> user;
  if (windows) {
    if (const std::optional<std::string> data = variable("ProgramData")) {
      f.settings.push_back(join(*data, "dub", sep));
      f.packages.push_back(join(*data, "dub", sep));
    }
    if (const std::optional<std::string> appData = variable("APPDATA")) user = join(*appData, "dub", sep);
  } else {
    f.settings.emplace_back("/etc/dub");
    f.packages.emplace_back("/var/lib/dub");
    if (const std::optional<std::string> home = variable("HOME")) user = join(*home, ".dub", sep);
  }
  // Replaces the folder from APPDATA or HOME instead of adding to it. With HOME=/home/u alone the
  // user folder is /home/u/.dub.
  if (const std::optional<std::string> dubHome = variable("DUB_HOME")) user = dubHome;
  if (user) {
    f.settings.push_back(*user);
    f.packages.push_back(*user);
  }
  f.packages.push_back(join(rootFolder, ".dub", sep));
  return f;
}

Watched watched(const dub_description::Description& d, const DubFolders& dub, const std::vector<std::string>& extra,
                char sep) {
  Watched w;
  OrderedSet files(w.files);
  OrderedSet folders(w.folders);
  OrderedSet trees(w.trees);
  for (const std::string& file : extra) files.add(file);
  for (const auto& [name, folder] : d.allPackages) {
    // All three names are listed whether or not they exist, so a recipe added under another name
    // is noticed.
    for (const char* recipe : {"dub.json", "dub.sdl", "package.json"}) files.add(join(folder, recipe, sep));
    // A source folder made where there was none (dub takes source or src
    // when the recipe names none).
    folders.add(withoutTrailingSeparator(folder, sep));
  }
  const std::string root = d.root().folder;
  for (const char* file : {"dub.selections.json", "dub.settings.json"}) files.add(join(root, file, sep));
  for (const std::string& folder : dub.settings) files.add(join(folder, "settings.json", sep));
  for (const std::string& folder : dub.packages) {
    files.add(join(join(folder, "packages", sep), "local-packages.json", sep));
    // A package fetched or removed.
    folders.add(join(folder, "packages", sep));
  }
  for (const dub_description::Package& package : d.packages) {
    for (const std::string& path : package.importPaths) trees.add(withoutTrailingSeparator(path, sep));
    // The folders of each source up to its package's, which hold what a
    // glob of the recipe's source paths found.
    const std::string top = withoutTrailingSeparator(package.folder, sep);
    // For /src/app/source/a/b.d in /src/app this adds /src/app/source/a and /src/app/source, then
    // stops at the package's folder. The separator check keeps /src/app2/x from passing as a
    // folder below /src/app.
    for (const std::string& source : package.sources) {
      std::string folder = source;
      for (;;) {
        std::size_t cut = folder.size();
        while (cut > 0 && !isSeparator(folder[cut - 1], sep)) --cut;
        // Ends the walk at a name without a separator or directly below the root, where no parent
        // is left to add.
        if (cut <= 1) break;
        folder.resize(cut - 1);
        // Up to the package's folder, which is listed anyway; a folded
        // package's sources lie below import paths of this one.
        if (folder.size() <= top.size() || folder.compare(0, top.size(), top) != 0 ||
            !isSeparator(folder[top.size()], sep)) {
          break;
        }
        folders.add(folder);
      }
    }
  }
  return w;
}

bool holds(const Memo& memo, std::string_view key, const StampQuery& stamps, const ListQuery& list, char separator,
           std::string* why) {
  const auto changed = [why](const std::string& what) {
    if (why != nullptr) *why = what;
    return false;
  };
  if (memo.key != key) return changed("the call changed");
  std::vector<std::string> paths;
  paths.reserve(memo.files.size());
  for (const auto& file : memo.files) paths.push_back(file.first);
  // Asked for all paths at once; the answers are matched by position, and one that is missing
  // counts as a change.
  const std::vector<std::optional<platform::FileStamp>> now = stamps(paths);
  for (std::size_t i = 0; i < memo.files.size(); ++i) {
    if (i >= now.size() || now[i] != memo.files[i].second) return changed(memo.files[i].first + " changed");
  }
  for (const Listing& folder : memo.folders) {
    // The stored digest must have been taken with the same ignored list and separator, or an
    // unchanged folder would look changed.
    if (listingDigest(folder.folder, list(folder.folder), memo.ignored, separator) != folder.digest) {
      return changed(folder.folder + " changed");
    }
  }
  return true;
}

}  // namespace dub_memo
