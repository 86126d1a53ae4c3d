#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a call of this build could read: the files below the project folder,
// below the compiler's own import folders and below the folders of the
// build's -I and -J switches. A manifest comes from elsewhere (a server, a
// shared folder): a candidate that names any other file is a miss before any
// of it is opened, so that its writer can neither make a look-up read a
// device or a FIFO forever, nor learn by its requests whether a private file
// holds what it guesses. Pure functions over text; build_cache checks the
// file system (links followed, regular files only).
namespace read_scope {

struct Rules {
  bool windows;  // '\' and '/' both separate, drive letters, names in any case
};
Rules windowsRules();
Rules posixRules();

// The path made full (a relative one counts from the folder) with its "."
// and ".." parts and repeated separators taken out, as text alone; Windows:
// '/' turned into '\'. Nothing for a path whose ".." climbs above its root,
// and on Windows for one that counts from the current drive ("\x", "C:x").
std::string normal(std::string_view path, std::string_view folder, const Rules& rules);

// Whether the normal path lies in the normal folder or below it (Windows:
// in any letter case).
bool below(std::string_view path, std::string_view folder, const Rules& rules);

// The folders of the -I<folder> and -J<folder> switches among the pieces
// (-I=<folder> too, as LDC takes it), made normal from the folder the calls
// run in.
std::vector<std::string> switchFolders(const std::vector<std::string>& pieces, std::string_view currentFolder,
                                       const Rules& rules);

// The import folders that a compiler's configuration file names: each -I
// switch in its text, quoted or not (LDC's ldc2.conf: "-I%%ldcbinarypath%%/
// ../import" in its switches; dmd's dmd.conf and sc.ini: DFLAGS=-I%@P%/...),
// with %%ldcbinarypath%% the folder of the program that compiles and %@P%
// the configuration file's folder, made normal.
std::vector<std::string> configFolders(std::string_view configText, std::string_view configFolder,
                                       std::string_view binaryFolder, const Rules& rules);

// The pieces of a DFLAGS value: split at blanks, as the compilers split it.
std::vector<std::string> splitFlags(std::string_view flags);

}  // namespace read_scope
