/*
 * Turns a build's record into text and back. write sends the fields through a Writer in a fixed
 * order, and read takes them through a Reader in the same order, so a field added to one function
 * must be added at the same place in the other, with a new number in the header. Free text such as
 * paths goes with its length, and may therefore hold line ends or anything else. The last line
 * holds a hash of all the text before it, which read checks before it parses; the result is a
 * whole record or none.
 */
#include "build_record.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <utility>

namespace build_record {
namespace {

// The number changes with the format: a record of another one is not found,
// and the run builds.
constexpr std::string_view kHeader = "quarvex build record 4\n";
// 64 bits at four bits a digit. The width is fixed so that read can cut the last line off by its
// length.
constexpr std::size_t kHashDigits = 16;

// FNV-1a, 64 bits: enough to tell a damaged record from a whole one.
std::uint64_t hash(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : bytes) {
    // Where char is signed, a byte above 127 would otherwise be widened with its sign and change
    // the upper bits too, giving another hash than where it is unsigned.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Fills the digits from the last to the first and keeps the leading zeros: 255 gives fourteen
// zeros and then "ff".
std::string hex(std::uint64_t value) {
  std::string digits(kHashDigits, '0');
  for (std::size_t i = kHashDigits; i > 0; --i) {
    digits[i - 1] = "0123456789abcdef"[value & 15];
    value >>= 4;
  }
  return digits;
}

class Writer {
 public:
  // The key "lib" with the bytes "a.d" gives the line "lib 3", then the line "a.d".
  void blob(std::string_view key, std::string_view bytes) {
    start(key);
    sized(bytes);
  }
  // "-" stands for no value, which differs from an empty one, written as length 0 and an empty
  // line. No length starts with "-", so the reader can tell them apart.
  void optionalBlob(std::string_view key, const std::optional<std::string>& bytes) {
    if (bytes) {
      blob(key, *bytes);
    } else {
      field(key, "-");
    }
  }
  void stamped(std::string_view key, const StampedFile& file) {
    start(key);
    text_.append(stamp(file.stamp));
    text_.push_back(' ');
    sized(file.path);
  }
  // The value goes in without a length, so it must not hold a line end; the callers here pass
  // numbers or "-".
  void field(std::string_view key, std::string_view value) {
    start(key);
    text_.append(value);
    text_.push_back('\n');
  }
  // A number, then a blank and the bytes with their length.
  void counted(std::string_view key, std::uint64_t number, std::string_view bytes) {
    start(key);
    text_.append(std::to_string(number));
    text_.push_back(' ');
    sized(bytes);
  }
  // A folder without a stamp gets "-". One with a link target gives, for the path "view",
  // "string-folder 1 2 3 4 > 5 6 7 8 4" and then "view": four numbers for each entry, then the
  // path's length.
  void folderStamped(std::string_view key, const std::optional<platform::FolderStamp>& stamp, std::string_view path) {
    start(key);
    if (stamp) {
      text_.append(entry(stamp->entry));
      if (stamp->linkTarget) text_.append(" > ").append(entry(*stamp->linkTarget));
    } else {
      text_.push_back('-');
    }
    text_.push_back(' ');
    sized(path);
  }
  static std::string entry(const platform::EntryStamp& e) {
    return std::to_string(e.id.volume) + ' ' + std::to_string(e.id.index) + ' ' + std::to_string(e.id.indexHigh) + ' ' +
           std::to_string(e.changeTime);
  }
  static std::string stamp(const platform::FileStamp& s) {
    return std::to_string(s.size) + ' ' + std::to_string(s.time) + ' ' + std::to_string(s.changeTime) + ' ' +
           std::to_string(s.volume) + ' ' + std::to_string(s.index);
  }
  std::string finish() {
    // Taken before the last line is added, so it covers the header and every field but not itself.
    // The text is moved out below, which leaves the writer used up.
    const std::uint64_t sealed = hash(text_);
    text_.append("end ");
    text_.append(hex(sealed));
    text_.push_back('\n');
    return std::move(text_);
  }

 private:
  void start(std::string_view key) {
    text_.append(key);
    text_.push_back(' ');
  }
  // The length on a line of its own, then the bytes, then a line end.
  void sized(std::string_view bytes) {
    text_.append(std::to_string(bytes.size()));
    text_.push_back('\n');
    text_.append(bytes);
    text_.push_back('\n');
  }

  std::string text_{kHeader};
};

// Reads the fields in the writer's order; any difference from what the writer
// would have written fails the whole read.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Takes the bytes only when they match, so a caller may try one form and, if it is not there,
  // read another from the same place.
  bool literal(std::string_view expected) {
    if (s_.substr(0, expected.size()) != expected) return false;
    s_.remove_prefix(expected.size());
    return true;
  }
  bool key(std::string_view name) { return literal(name) && literal(" "); }
  // Looks without taking anything. The blank must follow the name, so a longer key that merely
  // begins with it does not match.
  bool peekKey(std::string_view name) const {
    return s_.size() > name.size() && s_.substr(0, name.size()) == name && s_[name.size()] == ' ';
  }

  // A number exactly as to_string writes it (no sign but '-', no leading
  // zero), then the end byte.
  template <typename Number>
  bool number(Number& value, char end) {
    const char* first = s_.data();
    const auto [ptr, ec] = std::from_chars(first, first + s_.size(), value);
    // The end of the text is tested before *ptr is read, since a number may be the last thing
    // there is.
    if (ec != std::errc() || ptr == first + s_.size() || *ptr != end) return false;
    const std::size_t length = static_cast<std::size_t>(ptr - first);
    // from_chars also takes "007" as 7; writing the value again gives "7", which differs, so the
    // read fails.
    if (s_.substr(0, length) != std::to_string(value)) return false;
    s_.remove_prefix(length + 1);
    return true;
  }

  bool blobBody(std::string& out) {
    std::size_t size = 0;
    // size is compared with what is left before s_[size] is read, so a length beyond the text
    // fails here, before anything is copied. Being below s_.size(), it also cannot overflow in
    // size + 1.
    if (!number(size, '\n') || size >= s_.size() || s_[size] != '\n') return false;
    out.assign(s_.substr(0, size));
    s_.remove_prefix(size + 1);
    return true;
  }
  bool blob(std::string_view name, std::string& out) { return key(name) && blobBody(out); }
  bool optionalBlob(std::string_view name, std::optional<std::string>& out) {
    if (!key(name)) return false;
    if (literal("-\n")) {
      out.reset();
      return true;
    }
    return blobBody(out.emplace());
  }
  bool stamp(platform::FileStamp& s, char end) {
    return number(s.size, ' ') && number(s.time, ' ') && number(s.changeTime, ' ') && number(s.volume, ' ') &&
           number(s.index, end);
  }
  bool stamped(std::string_view name, StampedFile& file) {
    return key(name) && stamp(file.stamp, ' ') && blobBody(file.path);
  }
  bool stampedList(std::string_view name, std::vector<StampedFile>& files) {
    // No count is stored: the list ends at the first line with another key, and an empty list
    // takes no bytes. An element that fails stays half filled, which does no harm as read then
    // drops the whole record.
    while (peekKey(name)) {
      if (!stamped(name, files.emplace_back())) return false;
    }
    return true;
  }
  bool blobList(std::string_view name, std::vector<std::string>& values) {
    while (peekKey(name)) {
      if (!blob(name, values.emplace_back())) return false;
    }
    return true;
  }
  bool probeList(std::string_view name, std::vector<import_probes::Probe>& probes) {
    while (peekKey(name)) {
      import_probes::Probe& probe = probes.emplace_back();
      if (!key(name) || !number(probe.folders, ' ') || !blobBody(probe.module)) return false;
    }
    return true;
  }
  bool entry(platform::EntryStamp& e, char end) {
    return number(e.id.volume, ' ') && number(e.id.index, ' ') && number(e.id.indexHigh, ' ') &&
           number(e.changeTime, end);
  }
  // Each folder, then the names it held.
  bool stringFolders(std::string_view name, std::string_view nameKey,
                     std::vector<import_probes::StringFolder>& folders) {
    while (peekKey(name)) {
      import_probes::StringFolder& folder = folders.emplace_back();
      if (!key(name)) return false;
      // The blank is part of the test, as it is what the writer puts after "-" for a folder
      // without a stamp.
      if (!literal("- ")) {
        platform::FolderStamp& stamp = folder.stamp.emplace();
        if (!entry(stamp.entry, ' ')) return false;
        // The entry before has already taken the blank that follows it, so the target starts at ">
        // ". Without a target the path's length comes next.
        if (literal("> ") && !entry(stamp.linkTarget.emplace(), ' ')) return false;
      }
      if (!blobBody(folder.path) || !blobList(nameKey, folder.names)) return false;
    }
    return true;
  }

  bool atEnd() const { return s_.empty(); }

 private:
  // What is still unread, a view into the caller's text, which must outlive the reader. The
  // strings handed out are copies.
  std::string_view s_;
};

}  // namespace

std::string write(const Record& record) {
  Writer w;
  const Invocation& inv = record.invocation;
  w.blob("command", inv.commandLine);
  w.blob("response", inv.responseFile);
  w.optionalBlob("lib", inv.lib);
  w.optionalBlob("dflags", inv.dflags);
  w.blob("compiler", inv.compiler);
  w.field("compiler-stamp", Writer::stamp(record.compiler));
  w.field("start", std::to_string(record.start));
  w.field("taken", std::to_string(record.taken));
  // Entries of a list follow each other, each with its key, and the key alone tells the reader
  // where one list ends and the next begins.
  for (const StampedFile& f : record.outputs) w.stamped("output", f);
  for (const StampedFile& f : record.inputs) w.stamped("input", f);
  const import_probes::Probes& probes = record.probes;
  for (const std::string& folder : probes.folders) w.blob("module-folder", folder);
  for (const import_probes::Probe& probe : probes.modules) w.counted("probe", probe.folders, probe.module);
  for (const import_probes::StringFolder& folder : probes.strings) {
    w.folderStamped("string-folder", folder.stamp, folder.path);
    for (const std::string& name : folder.names) w.blob("name", name);
  }
  return w.finish();
}

std::optional<Record> read(std::string_view text) {
  // The last line: "end " and the hash of everything before it.
  constexpr std::size_t kTrailer = 4 + kHashDigits + 1;
  // The last line is 4 + 16 + 1 = 21 bytes. A shorter text than header and last line is refused
  // here, so the subtraction below cannot wrap around.
  if (text.size() < kHeader.size() + kTrailer) return std::nullopt;
  const std::string_view body = text.substr(0, text.size() - kTrailer);
  if (text.substr(body.size()) != "end " + hex(hash(body)) + "\n") return std::nullopt;

  Record r;
  Invocation& inv = r.invocation;
  Reader in(body);
  // Stops at the first field that differs. The hash shows only that the text is whole: a whole
  // record of another format still fails at the header, and bytes left after the last list fail at
  // atEnd.
  if (!in.literal(kHeader) || !in.blob("command", inv.commandLine) || !in.blob("response", inv.responseFile) ||
      !in.optionalBlob("lib", inv.lib) || !in.optionalBlob("dflags", inv.dflags) ||
      !in.blob("compiler", inv.compiler) || !in.key("compiler-stamp") || !in.stamp(r.compiler, '\n') ||
      !in.key("start") || !in.number(r.start, '\n') || !in.key("taken") || !in.number(r.taken, '\n') ||
      !in.stampedList("output", r.outputs) || !in.stampedList("input", r.inputs) ||
      !in.blobList("module-folder", r.probes.folders) || !in.probeList("probe", r.probes.modules) ||
      !in.stringFolders("string-folder", "name", r.probes.strings) || !in.atEnd()) {
    return std::nullopt;
  }
  return r;
}

}  // namespace build_record
