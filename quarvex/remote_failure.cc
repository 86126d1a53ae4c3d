/*
 * Turns a Failure into text and back and judges whether it still counts. The text from write is
 * kept under the name from fileName; a later run passes what read gives to secondsAgo, and the age
 * it returns to notice. Text and current time come from the caller.
 */
#include "remote_failure.h"

#include "cache_codec.h"
#include "platform_system.h"

namespace remote_failure {
namespace {

constexpr std::string_view kHeader = "quarvex cache remote failure 1";

}  // namespace

std::string fileName(std::string_view url) { return "remote-" + platform::hex(platform::sha256(url)).substr(0, 16); }

std::string write(const Failure& failure) {
  cache_codec::Writer w(kHeader);
  w.bytes(failure.url);
  w.bytes(failure.reason);
  w.signedNumber(failure.time);
  return w.finish();
}

std::optional<Failure> read(std::string_view text) {
  std::optional<cache_codec::Reader> in = cache_codec::Reader::open(text, kHeader);
  Failure failure;
  // Fields are taken in the order write put them; atEnd refuses anything left over.
  if (!in || !in->bytes(failure.url) || !in->bytes(failure.reason) || !in->signedNumber(failure.time) ||
      !in->atEnd()) {
    return std::nullopt;
  }
  return failure;
}

std::optional<std::int64_t> secondsAgo(const Failure& failure, std::string_view url, std::int64_t now) {
  // The future check comes first, so the age is never negative.
  if (failure.url != url || failure.time > now || now - failure.time >= kRememberedSeconds) return std::nullopt;
  return now - failure.time;
}

std::string notice(const Failure& failure, std::int64_t seconds) {
  return "remotecache " + failure.url + ": " + failure.reason + " " + std::to_string(seconds) +
         " s ago; going on without it";
}

}  // namespace remote_failure
