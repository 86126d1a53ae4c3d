// The record of the last good build. Arbitrary bytes either read as nothing
// or as a record that writes back to exactly those bytes (one text per
// record, so nothing else can pass for one). A record made from the input
// reads back equal, and no text cut short of it reads as a record at all.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "build_record.h"
#include "fuzz_support.h"
#include "platform_types.h"

namespace {

std::optional<std::string> maybeString(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return std::nullopt;
  return in.ConsumeRandomLengthString(64);
}

platform::FileStamp stamp(FuzzedDataProvider& in) {
  return {in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::int64_t>(), in.ConsumeIntegral<std::int64_t>(),
          in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint64_t>()};
}

std::vector<build_record::StampedFile> files(FuzzedDataProvider& in) {
  std::vector<build_record::StampedFile> list(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (build_record::StampedFile& f : list) {
    f.path = in.ConsumeRandomLengthString(32);
    f.stamp = stamp(in);
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const std::optional<build_record::Record> read = build_record::read(input)) {
    QX_FUZZ_CHECK(build_record::write(*read) == input);
  }

  FuzzedDataProvider in(data, size);
  build_record::Record r;
  r.invocation.commandLine = in.ConsumeRandomLengthString(128);
  r.invocation.responseFile = in.ConsumeRandomLengthString(128);
  r.invocation.lib = maybeString(in);
  r.invocation.dflags = maybeString(in);
  r.invocation.compiler = in.ConsumeRandomLengthString(32);
  r.compiler = stamp(in);
  r.start = in.ConsumeIntegral<std::int64_t>();
  r.taken = in.ConsumeIntegral<std::int64_t>();
  r.outputs = files(in);
  r.inputs = files(in);
  const std::string text = build_record::write(r);
  const std::optional<build_record::Record> back = build_record::read(text);
  QX_FUZZ_CHECK(back.has_value() && *back == r);
  for (int i = 0; i < 8; ++i) {
    const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
    QX_FUZZ_CHECK(!build_record::read(std::string_view(text).substr(0, cut)));
  }
  QX_FUZZ_CHECK(!build_record::read(std::string_view(text).substr(0, text.size() - 1)));
  return 0;
}
