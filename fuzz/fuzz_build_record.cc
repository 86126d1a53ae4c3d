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

platform::EntryStamp entry(FuzzedDataProvider& in) {
  return {
      {in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint64_t>()},
      in.ConsumeIntegral<std::int64_t>()};
}

import_probes::Probes probes(FuzzedDataProvider& in) {
  import_probes::Probes p;
  p.folders.resize(in.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (std::string& folder : p.folders) folder = in.ConsumeRandomLengthString(32);
  p.modules.resize(in.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (import_probes::Probe& probe : p.modules) {
    probe.module = in.ConsumeRandomLengthString(16);
    probe.folders = in.ConsumeIntegral<std::size_t>();
  }
  p.strings.resize(in.ConsumeIntegralInRange<std::size_t>(0, 2));
  for (import_probes::StringFolder& folder : p.strings) {
    folder.path = in.ConsumeRandomLengthString(32);
    folder.names.resize(in.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (std::string& name : folder.names) name = in.ConsumeRandomLengthString(16);
    if (in.ConsumeBool()) {
      platform::FolderStamp& stamp = folder.stamp.emplace();
      stamp.entry = entry(in);
      if (in.ConsumeBool()) stamp.linkTarget = entry(in);
    }
  }
  return p;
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
  r.probes = probes(in);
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
