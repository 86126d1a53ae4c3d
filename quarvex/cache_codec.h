#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform_system.h"

// The one layout of every file the cache keeps (entries, manifests, the
// compilers' digests): a header line that names the kind and its format
// number, fields of the form <decimal length>:<bytes>, and a last line with
// the SHA-256 of everything before it, so that a file cut short by a full
// disk or a kill, or altered on its way, reads as nothing rather than as a
// shorter one. Each value has exactly one text: a reader that accepts a text
// gives back what a writer turns into that very text.
namespace cache_codec {

class Writer {
 public:
  // header: the kind and its number, e.g. "quarvex cache entry 1".
  explicit Writer(std::string_view header);

  void bytes(std::string_view value);
  void number(std::uint64_t value);
  void signedNumber(std::int64_t value);
  void digest(const platform::Sha256::Digest& value);

  // The whole text, sealed.
  std::string finish();

 private:
  std::string text_;
};

class Reader {
 public:
  // A reader of the fields, when the text starts with the header line and
  // ends with the seal of all before it; nothing otherwise.
  static std::optional<Reader> open(std::string_view text, std::string_view header);

  // Each reads the next field; false when it is not there or not in the
  // writer's form (a number with a sign, a leading zero or a blank).
  bool bytes(std::string& value);
  bool number(std::uint64_t& value);
  bool signedNumber(std::int64_t& value);
  bool digest(platform::Sha256::Digest& value);
  // A count of items that follow, each of at least minItemBytes: a count
  // that the rest of the text cannot hold is refused before anything is
  // made for it.
  bool count(std::size_t& value, std::size_t minItemBytes);

  bool atEnd() const { return fields_.empty(); }

 private:
  explicit Reader(std::string_view fields) : fields_(fields) {}
  bool field(std::string_view& value);

  std::string_view fields_;
};

}  // namespace cache_codec
