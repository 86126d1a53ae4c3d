#include "cache_codec.h"

#include <charconv>
#include <cstring>

namespace cache_codec {
namespace {

constexpr std::size_t kSealSize = 64 + 1;  // the digest's hex digits and a line end

std::string sealOf(std::string_view text) { return platform::hex(platform::sha256(text)) + '\n'; }

// The digits exactly as to_string writes them.
template <typename Number>
bool parseNumber(std::string_view digits, Number& value) {
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  return ec == std::errc() && ptr == end && digits == std::to_string(value);
}

}  // namespace

Writer::Writer(std::string_view header) : text_(header) { text_.push_back('\n'); }

void Writer::bytes(std::string_view value) {
  text_.append(std::to_string(value.size()));
  text_.push_back(':');
  text_.append(value);
}

void Writer::number(std::uint64_t value) { bytes(std::to_string(value)); }

void Writer::signedNumber(std::int64_t value) { bytes(std::to_string(value)); }

void Writer::digest(const platform::Sha256::Digest& value) {
  bytes(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

std::string Writer::finish() {
  text_.append(sealOf(text_));
  return std::move(text_);
}

std::optional<Reader> Reader::open(std::string_view text, std::string_view header) {
  if (text.size() < header.size() + 1 + kSealSize) return std::nullopt;
  if (text.substr(0, header.size()) != header || text[header.size()] != '\n') return std::nullopt;
  const std::string_view sealed = text.substr(0, text.size() - kSealSize);
  if (text.substr(sealed.size()) != sealOf(sealed)) return std::nullopt;
  return Reader(sealed.substr(header.size() + 1));
}

bool Reader::field(std::string_view& value) {
  const std::size_t colon = fields_.find(':');
  // A length has at most 20 digits; looking further would only cost time.
  if (colon == std::string_view::npos || colon > 20) return false;
  std::size_t size = 0;
  if (!parseNumber(fields_.substr(0, colon), size) || size > fields_.size() - colon - 1) return false;
  value = fields_.substr(colon + 1, size);
  fields_.remove_prefix(colon + 1 + size);
  return true;
}

bool Reader::bytes(std::string& value) {
  std::string_view view;
  if (!field(view)) return false;
  value.assign(view);
  return true;
}

bool Reader::number(std::uint64_t& value) {
  std::string_view digits;
  return field(digits) && parseNumber(digits, value);
}

bool Reader::signedNumber(std::int64_t& value) {
  std::string_view digits;
  return field(digits) && parseNumber(digits, value);
}

bool Reader::digest(platform::Sha256::Digest& value) {
  std::string_view raw;
  if (!field(raw) || raw.size() != value.size()) return false;
  std::memcpy(value.data(), raw.data(), value.size());
  return true;
}

bool Reader::count(std::size_t& value, std::size_t minItemBytes) {
  std::uint64_t n = 0;
  if (!number(n)) return false;
  const std::uint64_t room = fields_.size() / (minItemBytes == 0 ? 1 : minItemBytes);
  if (n > room) return false;
  value = static_cast<std::size_t>(n);
  return true;
}

}  // namespace cache_codec
