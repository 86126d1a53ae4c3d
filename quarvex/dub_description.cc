/*
 * Turns the JSON of dub describe, with the root's option list, into a Description, and derives
 * compiler switches, command environments and progress lines from it. parse reads the packages
 * first, then the targets that refer to them, puts the targets in build order and works out each
 * one's build options. Options travel as bit masks during that work and leave as names, which
 * compileSwitches turns into switches. Input that does not fit ends in an Error that names the
 * place, such as targets[0].buildSettings.targetName. The functions keep no state between calls.
 */
#include "dub_description.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "error.h"

namespace dub_description {

namespace {

using Json = nlohmann::json;

// ---- dub's build options and requirements, as dub 1.27 numbers them ----

using Bits = std::uint32_t;

// An option may need two switches, as _ddox does; an empty slot is skipped by optionSwitches, so
// it never becomes an empty argument.
struct OptionEntry {
  std::string_view name;
  std::array<std::string_view, 2> switches;  // empty ones unused
};

// In dub's bit order, which is also the order in which dub puts the
// switches on the command line. -fPIC (pic) follows them all, POSIX only.
// noBoundsCheck: dub 1.27 writes -noboundscheck, dmd's old spelling of
// -boundscheck=off.
constexpr std::array<OptionEntry, 27> kOptions = {{
    {"debugMode", {"-debug", ""}},
    {"releaseMode", {"-release", ""}},
    {"coverage", {"-cov", ""}},
    {"debugInfo", {"-g", ""}},
    {"debugInfoC", {"-g", ""}},
    {"alwaysStackFrame", {"-gs", ""}},
    {"stackStomping", {"-gx", ""}},
    {"inline", {"-inline", ""}},
    {"noBoundsCheck", {"-boundscheck=off", ""}},
    {"optimize", {"-O", ""}},
    {"profile", {"-profile", ""}},
    {"unittests", {"-unittest", ""}},
    {"verbose", {"-v", ""}},
    {"ignoreUnknownPragmas", {"-ignore", ""}},
    {"syntaxOnly", {"-o-", ""}},
    {"warnings", {"-wi", ""}},
    {"warningsAsErrors", {"-w", ""}},
    {"ignoreDeprecations", {"-d", ""}},
    {"deprecationWarnings", {"-dw", ""}},
    {"deprecationErrors", {"-de", ""}},
    {"property", {"-property", ""}},
    {"profileGC", {"-profile=gc", ""}},
    {"pic", {"-fPIC", ""}},
    {"betterC", {"-betterC", ""}},
    {"lowmem", {"-lowmem", ""}},
    {"_docs", {"-Dddocs", ""}},
    {"_ddox", {"-Xfdocs.json", "-Df__dummy.html"}},
}};

// An option's bit is its position in kOptions, so releaseMode at index 1 gives 2 and debugInfo at
// index 3 gives 8. Moving an entry therefore moves its bit and its place on the command line
// together. The 27 entries fit the 32 bits of Bits. An unknown name gives 0, which no real option
// has, and optionBit relies on that.
constexpr Bits bit(std::string_view name) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (kOptions[i].name == name) return Bits{1} << i;
  }
  return 0;
}

// These are looked up by name at compile time, so they follow the table when an entry moves. The
// spelling must match the table exactly, since bit answers 0 for any other name.
constexpr Bits kDebugMode = bit("debugMode");
constexpr Bits kReleaseMode = bit("releaseMode");
constexpr Bits kCoverage = bit("coverage");
constexpr Bits kDebugInfo = bit("debugInfo");
constexpr Bits kInline = bit("inline");
constexpr Bits kNoBoundsCheck = bit("noBoundsCheck");
constexpr Bits kOptimize = bit("optimize");
constexpr Bits kProfile = bit("profile");
constexpr Bits kUnittests = bit("unittests");
constexpr Bits kSyntaxOnly = bit("syntaxOnly");
constexpr Bits kWarnings = bit("warnings");
constexpr Bits kWarningsAsErrors = bit("warningsAsErrors");
constexpr Bits kIgnoreDeprecations = bit("ignoreDeprecations");
constexpr Bits kDeprecationWarnings = bit("deprecationWarnings");
constexpr Bits kDeprecationErrors = bit("deprecationErrors");
constexpr Bits kProperty = bit("property");
constexpr Bits kProfileGC = bit("profileGC");
constexpr Bits kPic = bit("pic");
constexpr Bits kDocs = bit("_docs");
constexpr Bits kDdox = bit("_ddox");

// What a package hands down to the packages it links: what changes the code
// or what is valid in it, or what a dependent finds useful (dub's
// inheritedBuildOptions).
constexpr Bits kInherited = kDebugMode | kReleaseMode | kCoverage | kDebugInfo | bit("debugInfoC") |
                            bit("alwaysStackFrame") | bit("stackStomping") | kInline | kNoBoundsCheck | kProfile |
                            bit("ignoreUnknownPragmas") | kSyntaxOnly | kWarnings | kWarningsAsErrors |
                            kIgnoreDeprecations | kDeprecationWarnings | kDeprecationErrors | kProperty | kProfileGC |
                            kPic;

// Each value is 1 shifted by the position of the same name in kRequirements; requirementBits
// computes the bit from that position, so the two lists must keep the same order.
enum Requirement : Bits {
  kAllowWarnings = 1 << 0,
  kSilenceWarnings = 1 << 1,
  kDisallowDeprecations = 1 << 2,
  kSilenceDeprecations = 1 << 3,
  kDisallowInlining = 1 << 4,
  kDisallowOptimization = 1 << 5,
  kRequireBoundsCheck = 1 << 6,
  kRequireContracts = 1 << 7,
  kRelaxProperties = 1 << 8,
  kNoDefaultFlags = 1 << 9,
};

// The position is the bit: requireBoundsCheck stands at index 6 and gives 64, which is
// kRequireBoundsCheck.
constexpr std::array<std::string_view, 10> kRequirements = {
    "allowWarnings",      "silenceWarnings",      "disallowDeprecations", "silenceDeprecations", "disallowInlining",
    "disallowOptimization", "requireBoundsCheck", "requireContracts",     "relaxProperties",     "noDefaultFlags",
};

// dub's own build types; a recipe may define others, or redefine these.
Bits standardBuildType(std::string_view name) {
  // The names are compared exactly. A name not listed here, such as a build type the recipe
  // defines itself, falls through to 0, and assignOptions then depends on the root's option list
  // to learn what that type holds.
  if (name == "debug") return kDebugMode | kDebugInfo;
  if (name == "release") return kReleaseMode | kOptimize | kInline;
  if (name == "release-debug") return kReleaseMode | kOptimize | kInline | kDebugInfo;
  if (name == "release-nobounds") return kReleaseMode | kOptimize | kInline | kNoBoundsCheck;
  if (name == "unittest") return kUnittests | kDebugMode | kDebugInfo;
  if (name == "docs") return kSyntaxOnly | kDocs;
  if (name == "ddox") return kSyntaxOnly | kDdox;
  if (name == "profile") return kProfile | kOptimize | kInline | kDebugInfo;
  if (name == "profile-gc") return kProfileGC | kDebugInfo;
  if (name == "cov") return kCoverage | kDebugInfo;
  if (name == "unittest-cov") return kUnittests | kCoverage | kDebugMode | kDebugInfo;
  if (name == "syntax") return kSyntaxOnly;
  return 0;
}

// dub's enforceBuildRequirements: warnings are errors unless a requirement
// says otherwise.
Bits enforceRequirements(Bits requirements, Bits options) {
  // The order of the steps decides between requirements that contradict each other. Warnings start
  // as errors, allowWarnings lowers them to -wi, and silenceWarnings comes after and clears both,
  // so it wins when a package asks for both.
  options |= kWarningsAsErrors;
  if (requirements & kAllowWarnings) options = (options & ~kWarningsAsErrors) | kWarnings;
  if (requirements & kSilenceWarnings) options &= ~(kWarningsAsErrors | kWarnings);
  // Each of the two deprecation steps clears the other settings before it sets its own, so at most
  // one of -d, -dw and -de is left by them. With both requirements present the later one,
  // silenceDeprecations, decides.
  if (requirements & kDisallowDeprecations) {
    options = (options & ~(kIgnoreDeprecations | kDeprecationWarnings)) | kDeprecationErrors;
  }
  if (requirements & kSilenceDeprecations) {
    options = (options & ~(kDeprecationErrors | kDeprecationWarnings)) | kIgnoreDeprecations;
  }
  if (requirements & kDisallowInlining) options &= ~kInline;
  if (requirements & kDisallowOptimization) options &= ~kOptimize;
  if (requirements & kRequireBoundsCheck) options &= ~kNoBoundsCheck;
  if (requirements & kRequireContracts) options &= ~kReleaseMode;
  if (requirements & kRelaxProperties) options &= ~kProperty;
  return options;
}

// The bits that enforceRequirements may have put into the root's list, which therefore do not
// prove that the build type asked for them. Both warning bits are always included, even where a
// requirement silences them, because taking away a bit that is absent changes nothing.
Bits addedByRequirements(Bits requirements) {
  Bits added = kWarningsAsErrors | kWarnings;
  if (requirements & kDisallowDeprecations) added |= kDeprecationErrors;
  if (requirements & kSilenceDeprecations) added |= kIgnoreDeprecations;
  return added;
}

// The counterpart of addedByRequirements: bits that enforceRequirements clears, so that their
// absence from the root's list says nothing about the build type. It must name the same bits as
// the last five steps there.
Bits removedByRequirements(Bits requirements) {
  Bits removed = 0;
  if (requirements & kDisallowInlining) removed |= kInline;
  if (requirements & kDisallowOptimization) removed |= kOptimize;
  if (requirements & kRequireBoundsCheck) removed |= kNoBoundsCheck;
  if (requirements & kRequireContracts) removed |= kReleaseMode;
  if (requirements & kRelaxProperties) removed |= kProperty;
  return removed;
}

// Walks the bits from the lowest up, so the names come out in table order whatever order the
// recipe gave them in. compileSwitches keeps that order for the command line.
std::vector<std::string> optionNames(Bits options) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (options & (Bits{1} << i)) names.emplace_back(kOptions[i].name);
  }
  return names;
}

// Tells an unknown name from a known one, so that callers can report it instead of adding a 0 that
// would drop the option unnoticed.
std::optional<Bits> optionBit(std::string_view name) {
  const Bits b = bit(name);
  return b == 0 ? std::nullopt : std::optional<Bits>(b);
}

// ---- reading the JSON ----

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  // Every complaint has the form place, then reason, for example: dub describe: packages[2].path:
  // missing.
  throw Error("dub describe: " + where + ": " + what);
}

std::string inQuotes(std::string_view s) {
  std::string q = "'";
  q += s;
  q += "'";
  return q;
}

// The pointer leads into the parsed document and holds only as long as that does. A key whose
// value is JSON null is found, not missing, so the callers reject it as the wrong kind.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// At the top level where is empty and the key stands alone, which avoids a path with a leading
// dot.
std::string at(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }

// A missing optional text and an empty one look the same to the caller. required asks only that
// the key be there; an empty text passes.
std::string text(const Json& object, const char* key, const std::string& where, bool required = false) {
  const Json* value = member(object, key);
  if (value == nullptr) {
    if (required) fail(at(where, key), "missing");
    return {};
  }
  if (!value->is_string()) fail(at(where, key), "not a text");
  return value->get<std::string>();
}

// A missing key means an empty list, so a caller that needs the key must ask member itself, as
// readTarget does for sourceFiles. One item of another kind rejects the whole list.
std::vector<std::string> texts(const Json& object, const char* key, const std::string& where) {
  std::vector<std::string> list;
  const Json* value = member(object, key);
  if (value == nullptr) return list;
  if (!value->is_array()) fail(at(where, key), "not a list of texts");
  for (const Json& item : *value) {
    if (!item.is_string()) fail(at(where, key), "not a list of texts");
    list.push_back(item.get<std::string>());
  }
  return list;
}

// The JSON library keeps an object's members sorted by key, so the variables come out in the order
// of their names and not in the order of the text.
Variables variables(const Json& object, const char* key, const std::string& where) {
  Variables list;
  const Json* value = member(object, key);
  if (value == nullptr) return list;
  if (!value->is_object()) fail(at(where, key), "not an object of texts");
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (!it->is_string()) fail(at(where, key), "not an object of texts");
    list.emplace_back(it.key(), it->get<std::string>());
  }
  return list;
}

// Unlike text and texts, this accepts no missing key. The reference points into the parent, so the
// parsed document must outlive its use; parse holds it until read has returned.
const Json& object(const Json& parent, const char* key, const std::string& where) {
  const Json* value = member(parent, key);
  if (value == nullptr) fail(at(where, key), "missing");
  if (!value->is_object()) fail(at(where, key), "not an object");
  return *value;
}

// An empty list passes here; read looks for an empty targets list itself, to give a message that
// explains it.
const Json& list(const Json& parent, const char* key, const std::string& where) {
  const Json* value = member(parent, key);
  if (value == nullptr) fail(at(where, key), "missing");
  if (!value->is_array()) fail(at(where, key), "not a list");
  return *value;
}

// The position of a name is the value of its TargetType, in the casts of targetType and in
// targetTypeName alike. The order must stay that of the enum, and also that of dub's numbers,
// which are used as indexes too.
constexpr std::array<std::string_view, 8> kTargetTypes = {
    "autodetect", "none", "executable", "library", "sourceLibrary", "dynamicLibrary", "staticLibrary", "object",
};

// dub writes a package's targetType as its name and a target's as its
// number; either is taken anywhere.
TargetType targetType(const Json& object, const std::string& where) {
  const Json* value = member(object, "targetType");
  const std::string here = at(where, "targetType");
  if (value == nullptr) fail(here, "missing");
  // The JSON library reads a whole number without a minus sign as unsigned, so 2 becomes
  // executable and 8 is reported as unknown.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n < kTargetTypes.size()) return static_cast<TargetType>(n);
    fail(here, "unknown target type " + std::to_string(n));
  }
  // Only negative numbers get this far, because the unsigned ones have returned or failed above. A
  // number with a fraction is no integer and ends as not a target type.
  if (value->is_number_integer()) fail(here, "unknown target type " + std::to_string(value->get<std::int64_t>()));
  if (!value->is_string()) fail(here, "not a target type");
  const std::string name = value->get<std::string>();
  for (std::size_t i = 0; i < kTargetTypes.size(); ++i) {
    if (kTargetTypes[i] == name) return static_cast<TargetType>(i);
  }
  fail(here, "unknown target type " + inQuotes(name));
}

// An unknown name stops the reading, since a dropped option would silently build something else. A
// name given twice sets the same bit once.
Bits optionBits(const std::vector<std::string>& names, const std::string& where) {
  Bits bits = 0;
  for (const std::string& name : names) {
    const std::optional<Bits> b = optionBit(name);
    if (!b) fail(where, "unknown build option " + inQuotes(name));
    bits |= *b;
  }
  return bits;
}

// The bit comes from the name's index in kRequirements, so the result can be tested with the
// values of Requirement.
Bits requirementBits(const std::vector<std::string>& names, const std::string& where) {
  Bits bits = 0;
  for (const std::string& name : names) {
    const auto it = std::find(kRequirements.begin(), kRequirements.end(), name);
    if (it == kRequirements.end()) fail(where, "unknown build requirement " + inQuotes(name));
    bits |= Bits{1} << static_cast<std::size_t>(it - kRequirements.begin());
  }
  return bits;
}

// The options list, one name a line (or separated by blanks): the names are
// bare words, so any white space ends one.
Bits parseOptionsList(std::string_view list) {
  // The text debugMode, a line end, debugInfo gives 1 | 8 = 9. An empty or blank text gives 0
  // without an error, which the callers use for a first reading without the list.
  Bits bits = 0;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
  while (i < list.size()) {
    if (blank(list[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < list.size() && !blank(list[end])) ++end;
    const std::string_view name = list.substr(i, end - i);
    const std::optional<Bits> b = optionBit(name);
    if (!b) throw Error("dub describe --data=options: unknown build option " + inQuotes(name));
    bits |= *b;
    i = end;
  }
  return bits;
}

// dub's isLinkerFile: by the extension, exactly as written.
bool isLinkerFile(std::string_view path, bool windows) {
  // Only the part after the last separator counts, so a dot in a folder name is not taken for an
  // extension. A backslash separates on Windows alone; elsewhere it belongs to the name.
  const std::size_t slash = path.find_last_of(windows ? "/\\" : "/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name that starts with its only dot, such as .o, has no extension. Only the last dot counts,
  // so libx.so.1 has the extension .1 and is not a linker file.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot);
  if (windows) return ext == ".lib" || ext == ".obj" || ext == ".res" || ext == ".def";
  return ext == ".a" || ext == ".o" || ext == ".so" || ext == ".dylib";
}

// dub's getTargetFileName, for the type dub builds (the packages' entries
// give the name for the recipe's type, which may differ).
std::string targetFileName(TargetType type, const std::string& name, const Description& d) {
  // Uses windows and platform of the description, so both must be filled before any target is
  // read. For the name foo a dynamic library gives foo.dll on Windows, libfoo.dylib on darwin and
  // libfoo.so elsewhere; types that leave no file of their own give an empty name.
  const bool darwin = std::find(d.platform.begin(), d.platform.end(), "darwin") != d.platform.end();
  switch (type) {
    case TargetType::autodetect:
    case TargetType::none:
    case TargetType::sourceLibrary:
      return {};
    case TargetType::executable:
      return d.windows ? name + ".exe" : name;
    case TargetType::library:
    case TargetType::staticLibrary:
      return d.windows ? name + ".lib" : "lib" + name + ".a";
    case TargetType::dynamicLibrary:
      if (d.windows) return name + ".dll";
      return "lib" + name + (darwin ? ".dylib" : ".so");
    case TargetType::object:
      return name + (d.windows ? ".obj" : ".o");
  }
  return {};
}

// What the packages' entries add to a target: what dub read from the recipe.
struct Recipe {
  std::string version;
  std::string folder;
  // Stays autodetect when the entry has no targetType; the type that is built comes from the
  // target, not from here.
  TargetType targetType = TargetType::autodetect;
  std::string targetPath;
  std::string targetName;
  Bits options = 0;
  Bits requirements = 0;
};

// The working state of one target. readTarget fills everything but inherited and the package's
// options; assignOptions completes both, and only then may the package be moved into the
// description.
struct Target {
  Package package;
  Bits ownOptions = 0;  // what it hands down and starts from
  Bits requirements = 0;
  // The union of what all dependents hand down; it is complete only when each of them has been
  // visited.
  Bits inherited = 0;
};

Target readTarget(const Json& json, const std::string& where, const std::map<std::string, Recipe>& recipes,
                  const Description& d) {
  if (!json.is_object()) fail(where, "not an object");
  Target target;
  Package& p = target.package;
  p.name = text(json, "rootPackage", where, true);
  // The version, folder, options and requirements come from the package's own entry, which is why
  // the packages are read before the targets.
  const auto recipe = recipes.find(p.name);
  if (recipe == recipes.end()) fail(where, "package " + inQuotes(p.name) + " is not among the packages");
  p.version = recipe->second.version;
  p.folder = recipe->second.folder;
  p.configuration = text(json, "rootConfiguration", where);
  std::vector<std::string> packed = texts(json, "packages", where);
  for (std::string& name : packed) {
    // The packages list may name the target's own package too; folded keeps just the others that
    // are built as part of this target.
    if (name != p.name) p.folded.push_back(std::move(name));
  }
  p.dependencies = texts(json, "dependencies", where);

  const std::string bsWhere = at(where, "buildSettings");
  const Json& bs = object(json, "buildSettings", where);
  p.targetType = targetType(bs, bsWhere);
  p.targetPath = text(bs, "targetPath", bsWhere, true);
  p.targetName = text(bs, "targetName", bsWhere, true);
  // Needs the target type and name read just above, since the file name is made from both.
  p.targetFileName = targetFileName(p.targetType, p.targetName, d);
  p.workingDirectory = text(bs, "workingDirectory", bsWhere);
  p.mainSourceFile = text(bs, "mainSourceFile", bsWhere);
  // texts would take a missing key for an empty list, and the target would be built without
  // sources; this check makes it an error. An empty list that is present passes.
  if (member(bs, "sourceFiles") == nullptr) fail(at(bsWhere, "sourceFiles"), "missing");
  for (std::string& file : texts(bs, "sourceFiles", bsWhere)) {
    (isLinkerFile(file, d.windows) ? p.linkerFiles : p.sources).push_back(std::move(file));
  }
  // Two lists that are easily confused: linkerFiles of the JSON goes into dependencyArchives,
  // while the package's linkerFiles holds the objects and libraries picked out of sourceFiles
  // above.
  p.dependencyArchives = texts(bs, "linkerFiles", bsWhere);
  p.importPaths = texts(bs, "importPaths", bsWhere);
  p.stringImportPaths = texts(bs, "stringImportPaths", bsWhere);
  p.versions = texts(bs, "versions", bsWhere);
  p.debugVersions = texts(bs, "debugVersions", bsWhere);
  p.dflags = texts(bs, "dflags", bsWhere);
  p.lflags = texts(bs, "lflags", bsWhere);
  p.libs = texts(bs, "libs", bsWhere);
  p.copyFiles = texts(bs, "copyFiles", bsWhere);
  p.importFiles = texts(bs, "importFiles", bsWhere);
  p.stringImportFiles = texts(bs, "stringImportFiles", bsWhere);
  p.extraDependencyFiles = texts(bs, "extraDependencyFiles", bsWhere);
  p.preGenerateCommands = texts(bs, "preGenerateCommands", bsWhere);
  p.preBuildCommands = texts(bs, "preBuildCommands", bsWhere);
  p.postBuildCommands = texts(bs, "postBuildCommands", bsWhere);
  p.environments = variables(bs, "environments", bsWhere);
  p.buildEnvironments = variables(bs, "buildEnvironments", bsWhere);
  p.preGenerateEnvironments = variables(bs, "preGenerateEnvironments", bsWhere);
  p.preBuildEnvironments = variables(bs, "preBuildEnvironments", bsWhere);
  p.postBuildEnvironments = variables(bs, "postBuildEnvironments", bsWhere);

  // dub clears every setting of a none target; a dynamic library is built
  // position independent, and hands that down.
  if (p.targetType != TargetType::none) {
    // For a none target both masks stay 0, so it adds no options of its own to what its
    // dependencies inherit, though it still passes on what it inherited itself.
    target.ownOptions = recipe->second.options;
    target.requirements = recipe->second.requirements;
    if (p.targetType == TargetType::dynamicLibrary) target.ownOptions |= kPic;
  }
  return target;
}

std::map<std::string, Recipe> readRecipes(const Json& packages, Description& d) {
  std::map<std::string, Recipe> recipes;
  std::size_t i = 0;
  for (const Json& entry : packages) {
    const std::string where = "packages[" + std::to_string(i++) + "]";
    if (!entry.is_object()) fail(where, "not an object");
    const std::string name = text(entry, "name", where, true);
    Recipe r;
    r.version = text(entry, "version", where);
    r.folder = text(entry, "path", where, true);
    r.targetPath = text(entry, "targetPath", where);
    r.targetName = text(entry, "targetName", where);
    if (member(entry, "targetType") != nullptr) r.targetType = targetType(entry, where);
    r.options = optionBits(texts(entry, "options", where), at(where, "options"));
    r.requirements = requirementBits(texts(entry, "buildRequirements", where), at(where, "buildRequirements"));
    // Needs d.rootPackage, so read sets that first. What is kept here is the recipe's view of the
    // root, for the DUB_ROOT_PACKAGE_TARGET variables; the type in the root's target may differ
    // from it.
    if (name == d.rootPackage) {
      d.rootRecipeTargetType = std::string(targetTypeName(r.targetType));
      d.rootRecipeTargetPath = r.targetPath;
      d.rootRecipeTargetName = r.targetName;
    }
    // Copies the folder before the next line moves r away. allPackages keeps dub's order and also
    // holds packages that have no target of their own.
    d.allPackages.emplace_back(name, r.folder);
    // Targets find their recipe by name alone, so a second entry with the same name could not be
    // told from the first and is refused.
    if (!recipes.emplace(name, std::move(r)).second) fail(where, "package " + inQuotes(name) + " appears twice");
  }
  return recipes;
}

// Post-order from the root along the dependencies: what a target needs
// comes before it, each target once.
class Order {
 public:
  explicit Order(std::map<std::string, Target>& targets) : targets_(targets) {}

  void visit(const std::string& name) {
    // A target that several others need is reached more than once; only the first finished visit
    // adds it. For app needing a and b, and a needing b, the order becomes b, a, app.
    if (std::find(done_.begin(), done_.end(), name) != done_.end()) return;
    const auto open = std::find(path_.begin(), path_.end(), name);
    // A name still on the path is one whose dependencies are being visited, so meeting it again
    // closes a cycle. The message starts at that name and leaves out the way to it: with the path
    // app, a, b and a met again it reads a -> b -> a.
    if (open != path_.end()) {
      std::string cycle;
      for (auto it = open; it != path_.end(); ++it) cycle += *it + " -> ";
      throw Error("dub describe: the targets depend on each other in a cycle: " + cycle + name);
    }
    path_.push_back(name);
    for (const std::string& dep : targets_.at(name).package.dependencies) {
      // Checked before the visit, because at() would otherwise throw an exception of the standard
      // library, which parse does not turn into an Error.
      if (targets_.find(dep) == targets_.end()) {
        throw Error("dub describe: target " + inQuotes(name) + " depends on " + inQuotes(dep) + ", which is no target");
      }
      visit(dep);
    }
    path_.pop_back();
    // Added only after all dependencies are done; this is what puts the root last and lets
    // assignOptions walk the list backwards.
    done_.push_back(name);
  }

  const std::vector<std::string>& done() const { return done_; }

 private:
  std::map<std::string, Target>& targets_;
  std::vector<std::string> path_;
  std::vector<std::string> done_;
};

// Options for the root are taken from dub's list as it stands. For the others dub gives no list,
// so they are worked out from three sources: the package's own options, those inherited from its
// dependents, and those of the build type.
void assignOptions(std::map<std::string, Target>& targets, const std::vector<std::string>& order,
                   const Description& d, Bits rootList) {
  Target& root = targets.at(d.rootPackage);
  const Bits standard = standardBuildType(d.buildType);
  // The build type's options, read off the root's list where there is one.
  Bits buildType = standard;
  // A none root has no list, and a root with noDefaultFlags has one without the build type's
  // options, so in both cases the list tells nothing and the standard definition is used.
  if (root.package.targetType != TargetType::none && !(root.requirements & kNoDefaultFlags)) {
    // Takes out of the root's list what came from its recipe or requirements, then puts back what
    // its requirements removed. For release with debugInfo in the recipe and disallowInlining, the
    // list holds releaseMode, optimize, debugInfo and warningsAsErrors; the last two are dropped
    // and inline returns, which leaves releaseMode, optimize and inline. An own option that the
    // standard type has too is kept.
    buildType = (rootList & ~(root.ownOptions & ~standard) & ~addedByRequirements(root.requirements)) |
                (standard & removedByRequirements(root.requirements));
  }
  // Parents before children: the reverse of the build order.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Target& parent = targets.at(*it);
    for (const std::string& dep : parent.package.dependencies) {
      // A dependency gets what its parent inherited as well as the parent's own options, so
      // options reach it through several levels. This works in one pass only because every parent
      // is complete before its children are visited. The build type is not part of it; it is added
      // below.
      targets.at(dep).inherited |= (parent.ownOptions | parent.inherited) & kInherited;
    }
  }
  for (auto& [name, t] : targets) {
    if (name == d.rootPackage) {
      t.package.options = t.package.targetType == TargetType::none ? std::vector<std::string>() : optionNames(rootList);
      continue;
    }
    // Unit tests are for the root alone: with the build type unittest a dependency gets debugMode
    // and debugInfo but not unittests. A package with noDefaultFlags takes nothing from the build
    // type, yet still keeps its own and inherited options.
    const Bits fromType = (t.requirements & kNoDefaultFlags) ? 0 : buildType & ~kUnittests;
    // The requirements are applied last, to the union, so a package's disallowInlining also
    // removes an inline that it inherited.
    t.package.options = optionNames(enforceRequirements(t.requirements, t.ownOptions | t.inherited | fromType));
  }
}

Description read(const Json& json, std::string_view optionsList) {
  if (!json.is_object()) throw Error("dub describe: the description is not a JSON object");
  Description d;
  d.rootPackage = text(json, "rootPackage", "", true);
  d.configuration = text(json, "configuration", "", true);
  d.buildType = text(json, "buildType", "", true);
  d.compiler = text(json, "compiler", "");
  d.architecture = texts(json, "architecture", "");
  d.platform = texts(json, "platform", "");
  // The platform must be known before the targets are read, because it decides the file names and
  // which source files go to the linker.
  d.windows = std::find(d.platform.begin(), d.platform.end(), "windows") != d.platform.end();
  d.posix = std::find(d.platform.begin(), d.platform.end(), "posix") != d.platform.end();

  const std::map<std::string, Recipe> recipes = readRecipes(list(json, "packages", ""), d);
  const Json& targetList = list(json, "targets", "");
  if (targetList.empty()) {
    throw Error(
        "dub describe: the description has no build targets; dub leaves them out when it cannot set up the "
        "build (dub build says why)");
  }
  std::map<std::string, Target> targets;
  std::size_t i = 0;
  for (const Json& entry : targetList) {
    const std::string where = "targets[" + std::to_string(i++) + "]";
    Target t = readTarget(entry, where, recipes, d);
    // A copy, because t is moved into the map in the next line and the message still needs the
    // name.
    const std::string name = t.package.name;
    if (!targets.emplace(name, std::move(t)).second) fail(where, "a second target for " + inQuotes(name));
  }
  // Order::visit and assignOptions look the root up with at() and rely on this check.
  if (targets.find(d.rootPackage) == targets.end()) {
    throw Error("dub describe: no target for the root package " + inQuotes(d.rootPackage));
  }

  // Only targets that the root reaches get into the order; any other target is read and checked
  // but is not part of the packages to build.
  Order order(targets);
  order.visit(d.rootPackage);
  const TargetType rootType = targets.at(d.rootPackage).package.targetType;
  // For a none root the list is not even read, so nothing in it can fail.
  const Bits rootList = rootType == TargetType::none ? 0 : parseOptionsList(optionsList);
  assignOptions(targets, order.done(), d, rootList);

  // dub builds a library's own sources alone.
  if (rootType == TargetType::library || rootType == TargetType::staticLibrary) {
    // The packages are moved out of the map, so this must stay the last use of targets. In both
    // branches the root is the last package in the list.
    d.packages.push_back(std::move(targets.at(d.rootPackage).package));
  } else {
    for (const std::string& name : order.done()) d.packages.push_back(std::move(targets.at(name).package));
  }
  return d;
}

// The separator stands only between items; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += separator;
    s += items[i];
  }
  return s;
}

std::string withoutTrailingSeparator(std::string path, bool windows) {
  while (path.size() > 1 && (path.back() == '/' || (windows && path.back() == '\\'))) path.pop_back();
  return path;
}

// The name dub matches $<NAME>_PACKAGE_DIR against; nothing when that is no
// name a shell can read.
std::optional<std::string> packageDirVariable(std::string_view package) {
  // my-lib becomes MY_LIB_PACKAGE_DIR. A subpackage such as lib:sub gets no variable because of
  // its colon, and neither does a name that starts with a digit.
  std::string name;
  for (const char c : package) {
    if (c >= 'a' && c <= 'z') {
      name.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (c == '-') {
      name.push_back('_');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      name.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return std::nullopt;
  return name + "_PACKAGE_DIR";
}

// Replaces the value in place, so a name occurs once and keeps its first position. The order of
// the calls therefore decides which value wins.
void set(Variables& variables, const std::string& name, const std::string& value) {
  for (auto& [n, v] : variables) {
    if (n == name) {
      v = value;
      return;
    }
  }
  variables.emplace_back(name, value);
}

void setAll(Variables& variables, const Variables& more) {
  for (const auto& [name, value] : more) set(variables, name, value);
}

}  // namespace

// The view points at constant data and stays valid. A value outside the table makes at() throw.
std::string_view targetTypeName(TargetType type) { return kTargetTypes.at(static_cast<std::size_t>(type)); }

// Reports every unreadable description as an Error, so callers such as Describer need to catch
// that type only. With an empty options list the names and folders of the packages are complete,
// but the options are not those of the build.
Description parse(std::string_view describeJson, std::string_view optionsList) {
  Json json;
  try {
    json = Json::parse(describeJson);
  } catch (const Json::parse_error& e) {
    throw Error("dub describe: the description is not JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const Json::out_of_range&) {
    // The parser's other complaint: a number no double holds.
    throw Error("dub describe: the description holds a number out of range");
  }
  try {
    return read(json, optionsList);
  } catch (const Json::exception& e) {
    // The reader checks every kind before it takes a value; this is the
    // net below it, so that no input ends the program.
    throw Error(std::string("dub describe: unreadable description (") + e.what() + ")");
  }
}

// An unknown option gives no switches, and pic gives none outside POSIX. The views point into the
// constant table, so they outlive the call.
std::vector<std::string_view> optionSwitches(std::string_view option, bool posix) {
  std::vector<std::string_view> switches;
  if (option == "pic" && !posix) return switches;
  for (const OptionEntry& entry : kOptions) {
    if (entry.name != option) continue;
    for (const std::string_view s : entry.switches) {
      if (!s.empty()) switches.push_back(s);
    }
  }
  return switches;
}

std::vector<std::string> compileSwitches(const Description& description, const Package& package) {
  std::vector<std::string> switches;
  for (const std::string& v : package.versions) switches.push_back("-version=" + v);
  for (const std::string& v : package.debugVersions) switches.push_back("-debug=" + v);
  for (const std::string& p : package.importPaths) switches.push_back("-I" + p);
  for (const std::string& p : package.stringImportPaths) switches.push_back("-J" + p);
  // dub's table gives debugInfo and debugInfoC the same -g; it is passed once.
  std::vector<std::string_view> optionPart;
  // pic sits before betterC and lowmem in the table but has to follow all options, so it is held
  // back and added at the end. On POSIX the options debugInfo, debugInfoC, pic and betterC give -g
  // -betterC -fPIC.
  std::string_view pic;
  for (const std::string& option : package.options) {
    for (const std::string_view s : optionSwitches(option, description.posix)) {
      if (option == "pic") {
        pic = s;
      } else if (std::find(optionPart.begin(), optionPart.end(), s) == optionPart.end()) {
        optionPart.push_back(s);
      }
    }
  }
  if (!pic.empty()) optionPart.push_back(pic);
  for (const std::string_view s : optionPart) switches.emplace_back(s);
  // The recipe's own flags come last and untouched, without the check for repeats that the options
  // go through.
  switches.insert(switches.end(), package.dflags.begin(), package.dflags.end());
  return switches;
}

// Built in layers through set, where a later value replaces an earlier one: first the general
// variables, then the package's own, then those of the command's kind.
Variables commandEnvironment(const Description& d, const Package& package, CommandKind kind, const Tools& tools) {
  const Package& root = d.root();
  Variables v;
  // The recipe variables of dub's documentation, which dub 1.27 expands in
  // a command's text only.
  set(v, "PACKAGE_DIR", withoutTrailingSeparator(package.folder, d.windows));
  set(v, "ROOT_PACKAGE_DIR", withoutTrailingSeparator(root.folder, d.windows));
  // Two names may give the same variable, as a-b and a_b do; the later package in the list then
  // wins.
  for (const auto& [name, folder] : d.allPackages) {
    if (const std::optional<std::string> variable = packageDirVariable(name)) {
      set(v, *variable, withoutTrailingSeparator(folder, d.windows));
    }
  }
  set(v, "DUB", tools.dub);

  // dub 1.27's list, in its order.
  std::vector<std::string> sourceFiles = package.sources;
  // Linker files were split off from dub's sourceFiles in readTarget; they are joined to the
  // sources again here, after them.
  sourceFiles.insert(sourceFiles.end(), package.linkerFiles.begin(), package.linkerFiles.end());
  set(v, "VERSIONS", joined(package.versions, " "));
  set(v, "LIBS", joined(package.libs, " "));
  set(v, "SOURCE_FILES", joined(sourceFiles, " "));
  set(v, "IMPORT_PATHS", joined(package.importPaths, " "));
  set(v, "STRING_IMPORT_PATHS", joined(package.stringImportPaths, " "));
  set(v, "DC", tools.compiler);
  set(v, "DC_BASE", d.compiler);
  // With no version known the variable is left out and not set to an empty text.
  if (!tools.frontendVersion.empty()) set(v, "D_FRONTEND_VER", tools.frontendVersion);
  set(v, "DUB_EXE", tools.dub);
  set(v, "DUB_PLATFORM", joined(d.platform, " "));
  set(v, "DUB_ARCH", joined(d.architecture, " "));
  set(v, "DUB_TARGET_TYPE", std::string(targetTypeName(package.targetType)));
  set(v, "DUB_TARGET_PATH", package.targetPath);
  set(v, "DUB_TARGET_NAME", package.targetName);
  set(v, "DUB_TARGET_EXIT_STATUS", "0");
  set(v, "DUB_WORKING_DIRECTORY", package.workingDirectory);
  set(v, "DUB_MAIN_SOURCE_FILE", package.mainSourceFile);
  set(v, "DUB_CONFIG", d.configuration);
  set(v, "DUB_BUILD_TYPE", d.buildType);
  set(v, "DUB_BUILD_MODE", "separate");
  set(v, "DUB_PACKAGE", package.name);
  set(v, "DUB_PACKAGE_DIR", package.folder);
  set(v, "DUB_ROOT_PACKAGE", d.rootPackage);
  set(v, "DUB_ROOT_PACKAGE_DIR", root.folder);
  set(v, "DUB_PACKAGE_VERSION", package.version);
  // dub's switches of its own run: none of them is quarvex's.
  for (const char* flag : {"DUB_COMBINED", "DUB_RUN", "DUB_FORCE", "DUB_DIRECT", "DUB_RDMD", "DUB_TEMP_BUILD",
                           "DUB_PARALLEL_BUILD", "DUB_RUN_ARGS"}) {
    set(v, flag, "");
  }
  set(v, "DUB_ROOT_PACKAGE_TARGET_TYPE", d.rootRecipeTargetType);
  set(v, "DUB_ROOT_PACKAGE_TARGET_PATH", d.rootRecipeTargetPath);
  set(v, "DUB_ROOT_PACKAGE_TARGET_NAME", d.rootRecipeTargetName);
  // These come after the general variables, so a recipe can replace any of those set above.
  // DUB_PACKAGES_USED is set after them and cannot be replaced in this way.
  setAll(v, package.environments);
  setAll(v, package.buildEnvironments);
  // Only the variables of the phase that is running are added; a preBuild command does not see
  // those meant for postBuild.
  switch (kind) {
    case CommandKind::preGenerate: setAll(v, package.preGenerateEnvironments); break;
    case CommandKind::preBuild: setAll(v, package.preBuildEnvironments); break;
    case CommandKind::postBuild: setAll(v, package.postBuildEnvironments); break;
  }
  // A dub that a command starts takes these packages' commands as run
  // already, and runs them again never.
  std::vector<std::string> used;
  for (const auto& entry : d.allPackages) used.push_back(entry.first);
  set(v, "DUB_PACKAGES_USED", joined(used, ","));
  return v;
}

// The compiler gets just the recipe's general and build variables, with the build ones winning on
// the same name. Variables of the command phases and the DUB ones are left out.
Variables compilerEnvironment(const Package& package) {
  Variables v;
  setAll(v, package.environments);
  setAll(v, package.buildEnvironments);
  return v;
}

// Counts the sources only, not the linker files. The configuration is named for the root alone,
// and only when it differs from the default, as in: Package app 1.2.0: 14 sources, configuration
// server.
std::string packageLine(const Description& description, const Package& package,
                        std::string_view defaultConfiguration) {
  std::string line = "Package " + package.name + " " + package.version + ": " +
                     std::to_string(package.sources.size()) + " sources";
  if (package.name == description.rootPackage && package.configuration != defaultConfiguration) {
    line += ", configuration " + package.configuration;
  }
  return line;
}

}  // namespace dub_description
