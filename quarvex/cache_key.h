#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clock_scan.h"
#include "compiler_report.h"
#include "import_probes.h"
#include "platform_system.h"

// The cache's keys: everything that can change what a group call produces,
// hashed, as pure functions over a content reader handed in, so that every
// case can be tried without a file system. Two levels, as ccache's direct
// mode has them: the call's key names a manifest, which lists, for each
// result stored for that call, every file the compiler read (its dependency
// list) with the content it had, and where it looked for what it did not
// find; a look-up takes the result whose files all hold those contents now,
// and where nothing has come since.
namespace cache_key {

using Digest = platform::Sha256::Digest;

// Changes whenever what a key covers, or how, changes, or which results
// may be stored: no key of another format can then match. (2: the clock's
// macros read as tokens, so that format 1 may have stored an object that
// holds the clock, from a source in UTF-16. 3: entries name their key, and
// one of the format before would be taken for a broken one. 4: a candidate
// keeps where its call looked and found nothing, and one of the format
// before would hold for a module added since.)
inline constexpr int kFormat = 4;

// What the cache needs of a file's bytes.
struct Content {
  Digest digest{};
  // The first of __DATE__, __TIME__ and __TIMESTAMP__ that the file names
  // (clock_scan::FileScan), whose value is the clock at compile time: an
  // object of such a source is never stored while SOURCE_DATE_EPOCH is not
  // set.
  clock_scan::Macro clock = clock_scan::Macro::none;
  friend bool operator==(const Content&, const Content&) = default;
};

// The content of the file at the path now; nothing when it cannot be read.
using ContentReader = std::function<std::optional<Content>(const std::string& path)>;

// Whether a file that a manifest names may be read at all.
using PathFilter = std::function<bool(const std::string& path)>;

// A file that names a clock's macro, and the first macro it names: what the
// run tells when it does not store a group.
struct ClockUse {
  std::string path;
  clock_scan::Macro macro = clock_scan::Macro::none;
  friend bool operator==(const ClockUse&, const ClockUse&) = default;
};

// A reader that asks the one it wraps once per path, so that the many groups
// that import the same modules read each of them once a run. Not safe for
// use from two threads at once.
class ContentMemo {
 public:
  explicit ContentMemo(ContentReader read) : read_(std::move(read)) {}
  std::optional<Content> operator()(const std::string& path);
  // A reader through this memo, for the functions below; it refers to the
  // memo, which must outlive it.
  ContentReader reader() {
    return [this](const std::string& path) { return (*this)(path); };
  }

 private:
  ContentReader read_;
  std::unordered_map<std::string, std::optional<Content>> known_;
};

// What every call of a run shares: the compiler and what it reads whatever
// it compiles.
struct Toolchain {
  Digest compiler{};  // the content of the compiler's file
  // What the compiler said of itself (compiler_report::parse, started as the
  // calls are, in the same folder), with the content of the program it
  // names and of the first of the configuration line's candidates that is a
  // file. Nothing where it said nothing, or the file cannot be read.
  std::optional<compiler_report::Report> report;
  std::optional<Digest> binary;
  std::optional<Digest> config;
  // As the compiler inherits them: unset and empty differ.
  std::optional<std::string> dflags;
  std::optional<std::string> sourceDateEpoch;
};

// The toolchain's part of every key of the run, hashed once.
Digest toolchainDigest(const Toolchain& toolchain);

// Whether the clock lets a call's result be stored: not when a source or a
// file it read names a clock's macro (CallKey::clock, listedFiles) while
// SOURCE_DATE_EPOCH is not set, since the object then holds the time it was
// compiled at.
inline bool clockAllowsStoring(bool mentionsClock, const Toolchain& toolchain) {
  return !mentionsClock || toolchain.sourceDateEpoch.has_value();
}

// One group call as it starts.
struct Call {
  std::string program;              // as the command line names it
  std::vector<std::string> pieces;  // after the program, in order
  // The pieces that name the group's own output files (its -of or -od piece,
  // its -makedeps= piece): each is keyed as one and the same placeholder, so
  // that another output folder or output name finds the same results.
  std::vector<std::string> ownOutputs;
  // Whether the pieces go through a response file. It holds the same pieces
  // (response_file::write), so its text is keyed with them, own outputs
  // left out alike; its reader splits a few configured texts otherwise than
  // the command line does, so the way they go counts too.
  bool responseFile = false;
  std::string currentFolder;
  std::vector<std::string> sources;     // the group's sources, as the call names them
  std::vector<std::string> namedFiles;  // other files the pieces hand the compiler (an @ file of compileflag)
};

struct CallKey {
  Digest digest{};  // where the call's manifest is kept
  // The first of the sources and named files, in the call's order, that
  // names a clock's macro.
  std::optional<ClockUse> clock;
};

// The key of the call: kFormat, the toolchain, the pieces, the current
// folder, and the path and content of every source and named file (one
// that cannot be read is keyed as such).
CallKey callKey(const Digest& toolchain, const Call& call, const ContentReader& read);

// The results stored for one call key, newest first.
class Manifest {
 public:
  struct File {
    std::string path;  // as the dependency list names it
    Digest digest{};
    friend bool operator==(const File&, const File&) = default;
  };
  struct Candidate {
    Digest entry{};           // where its entry is kept: entryKey of the call and its files
    std::vector<File> files;  // every file the compiler read, with its content then
    // Where the compiler looked and found nothing (no folder stamps: those
    // tell nothing on another machine).
    import_probes::Probes probes = {};
    friend bool operator==(const Candidate&, const Candidate&) = default;
  };

  // Kept at most; an older one drops out, and its call compiles again.
  static constexpr std::size_t kMaxCandidates = 16;

  // The entry of the newest candidate whose files all hold the listed
  // content now and whose probes hold (with no check of them given, one
  // that probed for nothing); nothing when none does. A candidate that
  // names a file admits refuses is passed by before any of its files is
  // read: a manifest may come from elsewhere.
  std::optional<Digest> choose(const ContentReader& read) const;
  std::optional<Digest> choose(const ContentReader& read, const PathFilter& admits) const;
  std::optional<Digest> choose(const ContentReader& read, const PathFilter& admits,
                               const std::function<bool(const import_probes::Probes&)>& holds) const;

  // The candidate goes first; one with the same entry is dropped, and so
  // are those past kMaxCandidates.
  void add(Candidate candidate);

  const std::vector<Candidate>& candidates() const { return candidates_; }

  // Each file's path and digest is written once, however many candidates
  // list it; the candidates' probes follow them all, when any has some.
  // read(write()) gives back the manifest; nothing for a text cut short,
  // altered or not exactly what write gives.
  std::string write() const;
  static std::optional<Manifest> read(std::string_view bytes);

  friend bool operator==(const Manifest&, const Manifest&) = default;

 private:
  std::vector<Candidate> candidates_;
};

// What a call that compiled read, from its dependency list (the rule's
// dependencies, in order, each once), with the content each holds now;
// nothing when one cannot be read. *clock, when given, is set to the first
// of them that names a clock's macro, unless it holds one already.
std::optional<std::vector<Manifest::File>> listedFiles(const std::vector<std::string>& dependencies,
                                                       const ContentReader& read,
                                                       std::optional<ClockUse>* clock = nullptr);

// Where the result of the call with these listed files is kept.
Digest entryKey(const Digest& callKey, const std::vector<Manifest::File>& files);

}  // namespace cache_key
