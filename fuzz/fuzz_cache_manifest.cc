// The cache's manifests, which come from a folder that other runs and other
// machines write, or from a server. Arbitrary bytes either read as nothing
// or as a manifest that writes back to exactly those bytes. A manifest made
// from the input reads back equal, and a candidate it chooses is one whose
// every file holds the content the reader gives now and that probed for
// nothing (no check of probes is given here).

#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>

#include "cache_key.h"
#include "fuzz_support.h"
#include "platform_system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const std::optional<cache_key::Manifest> read = cache_key::Manifest::read(input)) {
    QX_FUZZ_CHECK(read->write() == input);
  }

  FuzzedDataProvider in(data, size);
  // Few paths and few contents, so that candidates share files.
  const auto path = [&in] { return std::string(1, static_cast<char>('a' + in.ConsumeIntegralInRange<int>(0, 3))); };
  const auto digest = [&in] { return platform::sha256(std::string(1, static_cast<char>(in.ConsumeIntegralInRange<int>(0, 2)))); };
  cache_key::Manifest manifest;
  const std::size_t adds = in.ConsumeIntegralInRange<std::size_t>(0, 20);
  for (std::size_t i = 0; i < adds; ++i) {
    cache_key::Manifest::Candidate c{platform::sha256(std::to_string(in.ConsumeIntegralInRange<int>(0, 24))), {}};
    c.files.resize(in.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (cache_key::Manifest::File& f : c.files) f = {path(), digest()};
    if (in.ConsumeBool()) {
      c.probes.folders = {path()};
      if (in.ConsumeBool()) c.probes.modules.push_back({path(), in.ConsumeIntegralInRange<std::size_t>(0, 3)});
      if (in.ConsumeBool()) c.probes.strings.push_back({path(), {in.ConsumeBool() ? "x" : "y"}, std::nullopt});
    }
    manifest.add(c);
    QX_FUZZ_CHECK(manifest.candidates().front() == c);
  }
  QX_FUZZ_CHECK(manifest.candidates().size() <= cache_key::Manifest::kMaxCandidates);
  const std::string text = manifest.write();
  const std::optional<cache_key::Manifest> back = cache_key::Manifest::read(text);
  QX_FUZZ_CHECK(back.has_value() && *back == manifest);
  const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
  QX_FUZZ_CHECK(!cache_key::Manifest::read(std::string_view(text).substr(0, cut)));

  std::map<std::string, cache_key::Digest> now;
  for (const char p : std::string("abcd")) {
    if (in.ConsumeBool()) now[std::string(1, p)] = digest();
  }
  const auto reader = [&now](const std::string& p) -> std::optional<cache_key::Content> {
    const auto it = now.find(p);
    if (it == now.end()) return std::nullopt;
    return cache_key::Content{it->second, clock_scan::Macro::none};
  };
  const std::optional<cache_key::Digest> chosen = manifest.choose(reader);
  for (const cache_key::Manifest::Candidate& c : manifest.candidates()) {
    bool holds = true;
    for (const cache_key::Manifest::File& f : c.files) holds = holds && now.count(f.path) && now[f.path] == f.digest;
    if (holds && c.probes == import_probes::Probes{}) {
      QX_FUZZ_CHECK(chosen == c.entry);
      return 0;
    }
  }
  QX_FUZZ_CHECK(!chosen);
  return 0;
}
