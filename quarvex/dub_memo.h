#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dub_description.h"
#include "platform_types.h"

// What dub described last, kept with what it read, so that a run with
// incremental and nothing changed need not start dub twice (each call costs
// as much as dub's own build that finds everything up to date). dub reads
// the recipes, the lists of packages it knows, its settings, and the folders
// it takes the sources from; the memo keeps the stamp of each file and the
// listing of each folder, and holds while every one of them is as it was.
// Pure: the file system comes in as queries.
namespace dub_memo {

// A folder and its entries' names, as listingDigest gives them.
struct Listing {
  std::string folder;
  std::string digest;
  friend bool operator==(const Listing&, const Listing&) = default;
};

struct Memo {
  // Everything the descriptions were asked with: dub, its arguments, the
  // variables it reads.
  std::string key;
  std::string description;  // what dub describe printed
  std::string options;      // what dub describe --data=options --data-list printed
  // Each file dub read or looked for, with its stamp (nothing: no file there).
  std::vector<std::pair<std::string, std::optional<platform::FileStamp>>> files;
  std::vector<Listing> folders;
  // Entries that no listing counts, by their full paths: what the run
  // itself makes in the folders it lists (.dub, the target's folder).
  std::vector<std::string> ignored;
  friend bool operator==(const Memo&, const Memo&) = default;
};

// The memo's text: sealed, so that one cut short or altered reads as none.
std::string write(const Memo& memo);
std::optional<Memo> read(std::string_view text);

// A digest of a folder's entries by their names, whatever order the system
// lists them in, less those whose path (the folder, a separator, the name)
// is among ignored.
std::string listingDigest(const std::string& folder, std::vector<std::string> names,
                          const std::vector<std::string>& ignored, char separator);

// The folders dub keeps its own files in: its settings (settings.json) and
// the packages it knows (packages/local-packages.json, and the fetched ones
// in packages/).
struct DubFolders {
  std::vector<std::string> settings;  // folders that may hold settings.json
  std::vector<std::string> packages;  // folders that may hold packages/
};

// dub 1.27's own folders, from its variables: POSIX /etc/dub and
// /var/lib/dub, then $HOME/.dub; Windows %ProgramData%\dub, then
// %APPDATA%\dub; $DUB_HOME in place of the user's folder when set; then the
// root package's own .dub. getEnv reads a variable.
DubFolders dubFolders(bool windows, const std::string& rootFolder,
                      const std::function<std::optional<std::string>(const std::string&)>& getEnv);

// What a description depends on besides its key: the files to stamp (each
// package's recipe under every name dub reads, the root's selections and
// settings, dub's settings and package lists, and extra, such as dub and
// the compiler), the folders to list, and the folders whose whole tree of
// folders is to be listed (each package's folder itself, and the import
// paths its sources lie below).
struct Watched {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> trees;
};
Watched watched(const dub_description::Description& description, const DubFolders& dub,
                const std::vector<std::string>& extra, char separator);

// What stands at the paths now, for the check: each file's stamp (nothing
// for no file), each folder's entry names (none for a folder that is not
// there).
using StampQuery = std::function<std::vector<std::optional<platform::FileStamp>>(const std::vector<std::string>&)>;
using ListQuery = std::function<std::vector<std::string>(const std::string& folder)>;

// Whether the memo holds for the key: asked the same way, and every file and
// folder as recorded (the listings less the memo's ignored entries). When not and why is given, what changed first: "the
// call changed" or "<path> changed".
bool holds(const Memo& memo, std::string_view key, const StampQuery& stamps, const ListQuery& list, char separator,
           std::string* why = nullptr);

}  // namespace dub_memo
