// The description kept from dub's last run, which any program that may write
// the recipe's folder could have altered. Arbitrary bytes either read as
// nothing or as a memo that writes back to exactly those bytes; a memo made
// from the input reads back equal, and cut short it reads as nothing.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "dub_memo.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const std::optional<dub_memo::Memo> read = dub_memo::read(input)) {
    QX_FUZZ_CHECK(dub_memo::write(*read) == input);
  }

  FuzzedDataProvider in(data, size);
  dub_memo::Memo memo;
  memo.key = in.ConsumeRandomLengthString(64);
  memo.description = in.ConsumeRandomLengthString(256);
  memo.options = in.ConsumeRandomLengthString(32);
  for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 6); n > 0; --n) {
    std::optional<platform::FileStamp> stamp;
    if (in.ConsumeBool()) {
      stamp = platform::FileStamp{in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::int64_t>(),
                                  in.ConsumeIntegral<std::int64_t>(), in.ConsumeIntegral<std::uint64_t>(),
                                  in.ConsumeIntegral<std::uint64_t>()};
    }
    memo.files.emplace_back(in.ConsumeRandomLengthString(32), stamp);
  }
  for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 6); n > 0; --n) {
    memo.folders.push_back({in.ConsumeRandomLengthString(32), in.ConsumeRandomLengthString(64)});
  }
  for (std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 3); n > 0; --n) {
    memo.ignored.push_back(in.ConsumeRandomLengthString(32));
  }
  const std::string text = dub_memo::write(memo);
  QX_FUZZ_CHECK(dub_memo::read(text) == memo);
  const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
  QX_FUZZ_CHECK(!dub_memo::read(std::string_view(text).substr(0, cut)));
  return 0;
}
