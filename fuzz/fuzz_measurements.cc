// The measurements of a build's groups, kept in the output's folder, where
// anything may have been written. Arbitrary bytes either read as nothing or
// as a table that writes back to exactly those bytes; a table made from the
// input reads back equal, and cut short reads as nothing or as fewer of its
// groups, each as it was.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_support.h"
#include "measurements.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const std::optional<measurements::Table> read = measurements::read(input)) {
    QX_FUZZ_CHECK(measurements::write(*read) == input);
  }

  FuzzedDataProvider in(data, size);
  measurements::Table table;
  const std::size_t groups = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < groups; ++i) {
    std::string id = in.ConsumeRandomLengthString(20);
    // An id is a group's name: no blank and no line end in it.
    std::erase_if(id, [](char c) { return c == ' ' || c == '\n'; });
    if (id.empty()) continue;
    table[id] = {in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint64_t>()};
  }
  const std::string text = measurements::write(table);
  QX_FUZZ_CHECK(measurements::read(text) == table);
  // Cut short, it holds no more than the groups it still holds whole.
  const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
  if (const std::optional<measurements::Table> part = measurements::read(std::string_view(text).substr(0, cut))) {
    QX_FUZZ_CHECK(part->size() < table.size());
    for (const auto& [id, measured] : *part) QX_FUZZ_CHECK(table.at(id) == measured);
  }
  return 0;
}
