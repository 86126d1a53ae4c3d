// The cache's entries, which come from a folder that other runs and other
// machines write, or from a server. Arbitrary bytes either read as nothing
// or as an entry that writes back to exactly those bytes (one text per
// entry, so nothing else can pass for one). An entry made from the input
// reads back equal, and no text cut short of it reads as an entry at all.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "cache_entry.h"
#include "fuzz_support.h"

namespace {

// A name of parts from a small alphabet, so that most are valid and some
// hold "..", "." or an empty part; validName decides which.
std::string name(FuzzedDataProvider& in) {
  static constexpr char kAlphabet[] = "ab./\\:";
  std::string s(in.ConsumeIntegralInRange<std::size_t>(0, 12), 'a');
  for (char& c : s) c = kAlphabet[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kAlphabet - 2)];
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const std::optional<cache_entry::Entry> read = cache_entry::read(input)) {
    QX_FUZZ_CHECK(cache_entry::write(*read) == input);
    for (const cache_entry::Object& object : read->objects) QX_FUZZ_CHECK(cache_entry::validName(object.name));
  }

  FuzzedDataProvider in(data, size);
  cache_entry::Entry e;
  bool valid = true;
  e.objects.resize(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (cache_entry::Object& object : e.objects) {
    object.name = name(in);
    valid = valid && cache_entry::validName(object.name);
    object.bytes = in.ConsumeRandomLengthString(256);
  }
  e.dependencyList = in.ConsumeRandomLengthString(128);
  e.lines.resize(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (std::string& line : e.lines) line = in.ConsumeRandomLengthString(64);
  const std::string text = cache_entry::write(e);
  const std::optional<cache_entry::Entry> back = cache_entry::read(text);
  QX_FUZZ_CHECK(back.has_value() == valid);
  if (back) QX_FUZZ_CHECK(*back == e);
  for (int i = 0; i < 8; ++i) {
    const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
    QX_FUZZ_CHECK(!cache_entry::read(std::string_view(text).substr(0, cut)));
  }
  // One byte changed anywhere.
  std::string altered = text;
  altered[in.ConsumeIntegralInRange<std::size_t>(0, altered.size() - 1)] ^= static_cast<char>(in.ConsumeIntegralInRange<int>(1, 255));
  QX_FUZZ_CHECK(!cache_entry::read(altered));
  return 0;
}
