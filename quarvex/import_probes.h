#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module_deps.h"
#include "platform_types.h"

/* What a compile depended on besides the files it read: the places where it
   looked for a module and found none. A dependency list names only the
   files found, so a module added where the compiler looked before (an
   optional module probed with __traits(compiles, { import b.extra; }), a
   file of a module's name in an earlier -I folder, a file in a -J folder
   that a string import failed to find) would change nothing that a record
   or a manifest compares. These are the rules, as pure functions over
   queries handed in.

   The compilers look for module a.b.c in the folder they run in first,
   then in each -I folder in order (the command line's, then DFLAGS', then
   those of their configuration file, the runtime's); in each folder for
   a/b/c.di, a/b/c.d, a/b/c.i, a/b/c.c, a/b/c/package.di and a/b/c/package.d,
   the first that is a file (checked with LDC 1.30). */
namespace import_probes {

// Where a call looks, each folder by its full path: modules in the folder
// it runs in and then in each -I folder in order; string imports in each
// -J folder.
struct Folders {
  std::vector<std::string> modules;
  std::vector<std::string> strings;
  friend bool operator==(const Folders&, const Folders&) = default;
};

// The folders of a call that runs in cwd, from the words of its command
// line followed by those of DFLAGS, which the compilers read as switches
// too: -Ipath, -I=path, --I=path and -I path (the same for -J), a value
// holding folders separated by the system's list separator (':', on
// Windows ';'); a relative folder counts from cwd.
Folders foldersOf(const std::vector<std::string>& words, const std::string& cwd, bool windows);

// The files whose appearance in folder would make the compiler take another
// file for the module, in the order it tries them.
std::vector<std::string> candidates(const std::string& folder, std::string_view module, bool windows);

// A module the call looked for: the first `folders` of its module folders
// held no file of its name. For a module not found that is all of them;
// for one found, those before the folder it was found in (all of them for
// one found in the compiler's own folders, which come last).
struct Probe {
  std::string module;
  std::size_t folders = 0;
  friend bool operator==(const Probe&, const Probe&) = default;
};

// A -J folder and the names it held. A record also keeps the folder's
// stamp, taken after the call, when the folder had not changed since before
// the call started, so that a later check can tell it unchanged without
// listing it; a manifest, read on other machines, keeps none.
struct StringFolder {
  std::string path;
  std::vector<std::string> names;  // in byte order
  std::optional<platform::FolderStamp> stamp;
  friend bool operator==(const StringFolder&, const StringFolder&) = default;
};

struct Probes {
  std::vector<std::string> folders;  // Folders::modules
  std::vector<Probe> modules;        // those with folders > 0, each module once
  std::vector<StringFolder> strings;
  friend bool operator==(const Probes&, const Probes&) = default;
};

// The probes of a compile from what its -deps list says it imported: every
// module it did not find, and every one it found after a folder where a
// file of its name could have come first. Imports of the call's own sources
// (given by their full paths or relative to the folder the call runs in,
// folders.modules' first) are left out: the compiler takes those from its
// command line. The string folders come with no names.
Probes probesOf(const std::vector<module_deps::Import>& imports, const Folders& folders,
                const std::vector<std::string>& sources, bool windows);

// The folders outside the call's own module folders where the imports found
// modules (the compiler's own import folders), each once, by its full path.
std::vector<std::string> otherFolders(const std::vector<module_deps::Import>& imports, const Folders& folders,
                                      bool windows);

// What stands at each of the paths (platform::fileInfos in the program).
using Query = std::function<std::vector<std::optional<platform::FileInfo>>(const std::vector<std::string>& paths)>;
// The names in a folder (platform::listDirectory), and the stamps of
// folders (platform::folderStamps).
using Lister = std::function<std::vector<std::string>(const std::string& folder)>;
using FolderQuery =
    std::function<std::vector<std::optional<platform::FolderStamp>>(const std::vector<std::string>& paths)>;

// A path where a file lies now that a probe found none, or that cannot be
// queried; nothing when there is none. The folders on the way are queried
// first, level by level, so that a package folder that is not there answers
// for every module below it.
std::optional<std::string> firstAppeared(const Probes& probes, const Query& query, bool windows);

// The string folders with the names each holds and, when stamps is given,
// its stamp (listed first, then stamped, so that a name added in between
// shows in the stamp).
std::vector<StringFolder> listStringFolders(const std::vector<std::string>& paths, const Lister& list,
                                            const FolderQuery& stamps = {});

// The first string folder that now holds a name it did not hold, nothing
// when none does. With stamps, a folder whose stamp is the one kept is not
// listed.
std::optional<std::string> firstGained(const std::vector<StringFolder>& folders, const Lister& list,
                                       const FolderQuery& stamps = {});

// Whether probes read from elsewhere are those of a call with these folders:
// the same folders, each count within them, every module a name from which
// no path leaves a folder.
bool fits(const Probes& probes, const Folders& folders);

}  // namespace import_probes
