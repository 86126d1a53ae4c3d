#include "cache_store.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <vector>

#include "cache_codec.h"
#include "error.h"
#include "platform_files.h"
#include "platform_system.h"

namespace cache_store {
namespace {

constexpr std::string_view kMemoHeader = "quarvex cache compiler 1";
constexpr std::string_view kMemoFolder = "compilers";
constexpr std::string_view kEntryExtension = ".entry";
constexpr std::string_view kManifestExtension = ".manifest";
constexpr std::string_view kTemporaryMark = ".tmp-";

// A program changed this recently may still be being written: its digest is
// not kept, since a write within the same tick of the clock would leave the
// stamp as it was. Ten seconds cover the coarsest clocks (FAT's two seconds)
// and a share's clock that runs a little apart.
constexpr std::int64_t kSettledTicks = 10 * platform::kTicksPerSecond;

// A file that a writer left under its own name (it was killed, or the disk
// filled) for this long is no file that anyone still writes.
constexpr std::int64_t kAbandonedTicks = 3600 * platform::kTicksPerSecond;

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path.push_back(platform::kPathSeparator);
  path.append(name);
  return path;
}

bool isFolder(const std::string& path) {
  const std::optional<platform::FileInfo> info = platform::fileInfo(path);
  return info && info->kind == platform::FileInfo::Kind::directory;
}

bool isFile(const std::string& path) {
  const std::optional<platform::FileInfo> info = platform::fileInfo(path);
  return info && info->kind == platform::FileInfo::Kind::file;
}

// Whether the store may read or write at path: neither it nor its
// two-hex-digit folder is a link.
bool unlinked(const std::string& path) {
  const std::size_t sep = path.find_last_of(platform::kWindowsPathRules ? "\\/" : "/");
  return !platform::isLink(path) && (sep == std::string::npos || !platform::isLink(path.substr(0, sep)));
}

std::size_t lastSeparator(std::string_view path) {
  return platform::kWindowsPathRules ? path.find_last_of("\\/") : path.rfind('/');
}

// Makes the folder and the folders above it that are missing. Another run
// that makes one at the same moment is no failure.
void makeFolders(const std::string& path) {
  if (isFolder(path)) return;
  const std::size_t sep = lastSeparator(path);
  if (sep != std::string::npos && sep > 0) {
    const std::string parent = path.substr(0, sep);
    const std::optional<platform::FileInfo> info = platform::fileInfo(parent);
    if (info && info->kind == platform::FileInfo::Kind::missing) makeFolders(parent);
  }
  try {
    platform::createDirectory(path);
  } catch (const Error&) {
    if (!isFolder(path)) throw;
  }
}

void removeQuietly(const std::string& path) {
  try {
    platform::removeFile(path);
  } catch (const Error&) {
    // Left for trim, once it is old.
  }
}

bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

bool isHex(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// A file the store keeps: 64 hex digits and the extension of its kind.
bool isKept(std::string_view name) {
  for (const std::string_view extension : {kEntryExtension, kManifestExtension}) {
    if (name.size() == 64 + extension.size() && endsWith(name, extension) && isHex(name.substr(0, 64))) return true;
  }
  return false;
}

struct Memo {
  std::string path;
  platform::FileStamp stamp;
  Digest digest{};
};

std::optional<Memo> readMemo(std::string_view text) {
  std::optional<cache_codec::Reader> in = cache_codec::Reader::open(text, kMemoHeader);
  Memo memo;
  platform::FileStamp& s = memo.stamp;
  if (!in || !in->bytes(memo.path) || !in->number(s.size) || !in->signedNumber(s.time) ||
      !in->signedNumber(s.changeTime) || !in->number(s.volume) || !in->number(s.index) || !in->digest(memo.digest) ||
      !in->atEnd()) {
    return std::nullopt;
  }
  return memo;
}

// The digest of the file's bytes, and the clock scan when scan is given.
std::optional<Digest> hashFile(const std::string& path, clock_scan::FileScan* scan) {
  try {
    platform::InputFile file(path);
    platform::Sha256 hash;
    constexpr std::size_t kChunk = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    while (const std::size_t n = file.read(buffer.get(), kChunk)) {
      const std::string_view bytes(buffer.get(), n);
      hash.update(bytes);
      if (scan != nullptr) scan->feed(bytes);
    }
    return hash.finish();
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::string unavailableLine(std::string_view folder, std::string_view reason) {
  std::string line = "cache ";
  line.append(folder);
  line.append(": ");
  line.append(reason);
  line.append("; building without it");
  return line;
}

std::optional<std::uint64_t> parseSize(std::string_view value) {
  if (value.size() < 2) return std::nullopt;
  unsigned shift = 0;
  switch (value.back()) {
    case 'K':
    case 'k': shift = 10; break;
    case 'M':
    case 'm': shift = 20; break;
    case 'G':
    case 'g': shift = 30; break;
    default: return std::nullopt;
  }
  const std::string_view digits = value.substr(0, value.size() - 1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size() || number > (UINT64_MAX >> shift)) return std::nullopt;
  return number << shift;
}

std::string sizeError(std::string_view value) {
  std::string line = "cachesize must be a size such as 500M or 5G: '";
  line.append(value);
  line.push_back('\'');
  return line;
}

std::optional<cache_key::Content> fileContent(const std::string& path) {
  clock_scan::FileScan scan(path);
  const std::optional<Digest> digest = hashFile(path, &scan);
  if (!digest) return std::nullopt;
  return cache_key::Content{*digest, scan.first()};
}

std::string memoText(const std::string& path, const platform::FileStamp& stamp, const Digest& digest) {
  cache_codec::Writer w(kMemoHeader);
  w.bytes(path);
  w.number(stamp.size);
  w.signedNumber(stamp.time);
  w.signedNumber(stamp.changeTime);
  w.number(stamp.volume);
  w.number(stamp.index);
  w.digest(digest);
  return w.finish();
}

Store::Store(std::string folder) : folder_(std::move(folder)) {
  try {
    makeFolders(folder_);
  } catch (const Error& e) {
    fail(folder_, e.message());
  }
}

void Store::fail(const std::string& path, const std::string& message) {
  if (failure_) return;
  // The platform's messages name the path first (the path, or a folder above
  // it that could not be made); the line names the cache's folder instead.
  for (std::string_view named = path; !named.empty(); named = named.substr(0, lastSeparator(named))) {
    const std::string prefix = std::string(named) + ": ";
    if (message.substr(0, prefix.size()) == prefix) {
      failure_ = message.substr(prefix.size());
      return;
    }
    if (lastSeparator(named) == std::string_view::npos) break;
  }
  failure_ = message;
}

std::string Store::pathOf(Kind kind, const Digest& key) const {
  const std::string digits = platform::hex(key);
  return join(join(folder_, std::string_view(digits).substr(0, 2)),
              digits + std::string(kind == Kind::entry ? kEntryExtension : kManifestExtension));
}

std::optional<std::string> Store::read(Kind kind, const Digest& key,
                                       const std::function<bool(std::string_view)>& valid) {
  if (failure_) return std::nullopt;
  const std::string path = pathOf(kind, key);
  if (!unlinked(path)) return std::nullopt;
  std::optional<std::string> bytes = platform::readWholeFile(path);
  if (!bytes) return std::nullopt;
  if (!valid(*bytes)) {
    removeQuietly(path);
    return std::nullopt;
  }
  // A folder the run may read but not write still gives its hits.
  platform::touchFile(path);
  return bytes;
}

bool Store::write(Kind kind, const Digest& key, std::string_view bytes) {
  if (failure_) return false;
  const std::string path = pathOf(kind, key);
  const std::string folder = path.substr(0, folder_.size() + 3);
  try {
    makeFolders(folder);
  } catch (const Error& e) {
    fail(folder, e.message());
    return false;
  }
  if (!unlinked(path)) return false;
  return put(path, bytes);
}

void Store::remove(Kind kind, const Digest& key) {
  const std::string path = pathOf(kind, key);
  if (unlinked(path)) removeQuietly(path);
}

bool Store::put(const std::string& path, std::string_view bytes) {
  // Numbered across the process, which may have more than one store.
  static std::atomic<std::uint64_t> written{0};
  const std::string temporary =
      path + std::string(kTemporaryMark) + platform::processTag() + '-' + std::to_string(written++);
  try {
    platform::writeFile(temporary, bytes);
  } catch (const Error& e) {
    removeQuietly(temporary);
    fail(temporary, e.message());
    return false;
  }
  try {
    platform::renameFile(temporary, path);
  } catch (const Error& e) {
    removeQuietly(temporary);
    // Windows does not replace a file that another run reads or removes at
    // this moment: the file there is that run's whole one.
    if (isFile(path)) return true;
    fail(temporary, e.message());
    return false;
  }
  return true;
}

std::optional<Digest> Store::programDigest(const std::string& path) {
  if (failure_) return std::nullopt;
  const std::optional<platform::FileInfo> info = platform::fileInfo(path);
  if (!info || info->kind != platform::FileInfo::Kind::file) return std::nullopt;
  const std::string memoFolder = join(folder_, kMemoFolder);
  const std::string memoPath = join(memoFolder, platform::hex(platform::sha256(path)));
  if (const std::optional<std::string> text = platform::readWholeFile(memoPath)) {
    const std::optional<Memo> memo = readMemo(*text);
    if (memo && memo->path == path && memo->stamp == info->stamp) return memo->digest;
  }
  const std::int64_t start = platform::fileSystemNow();
  const std::optional<Digest> digest = hashFile(path, nullptr);
  const std::optional<platform::FileInfo> after = platform::fileInfo(path);
  if (!digest || !after || after->kind != platform::FileInfo::Kind::file || after->stamp != info->stamp) {
    return std::nullopt;
  }
  const bool settled = info->stamp.time < start - kSettledTicks && info->stamp.changeTime < start - kSettledTicks;
  if (settled) {
    try {
      makeFolders(memoFolder);
      put(memoPath, memoText(path, info->stamp, *digest));
    } catch (const Error& e) {
      fail(memoFolder, e.message());
    }
  }
  return digest;
}

void Store::trim(std::uint64_t limit) {
  struct Kept {
    std::string path;
    std::uint64_t size;
    std::int64_t time;
  };
  std::vector<Kept> kept;
  std::uint64_t total = 0;
  const std::int64_t now = platform::fileSystemNow();
  const auto abandoned = [now](const platform::ListedFile& file) {
    return file.name.find(kTemporaryMark) != std::string::npos && file.time < now - kAbandonedTicks;
  };
  try {
    // A server's answers, received here by a run that was killed.
    for (const platform::ListedFile& file : platform::listFiles(folder_)) {
      if (abandoned(file)) removeQuietly(join(folder_, file.name));
    }
  } catch (const Error&) {
    return;
  }
  for (const std::string& name : platform::listDirectory(folder_)) {
    if (name.size() != 2 || !isHex(name)) continue;
    const std::string folder = join(folder_, name);
    if (platform::isLink(folder)) continue;
    std::vector<platform::ListedFile> files;
    try {
      files = platform::listFiles(folder);
    } catch (const Error&) {
      continue;
    }
    for (const platform::ListedFile& file : files) {
      if (isKept(file.name)) {
        kept.push_back({join(folder, file.name), file.size, file.time});
        total += file.size;
      } else if (abandoned(file)) {
        removeQuietly(join(folder, file.name));
      }
    }
  }
  if (total <= limit) return;
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return a.time != b.time ? a.time < b.time : a.path < b.path;
  });
  for (const Kept& file : kept) {
    if (total <= limit) break;
    try {
      platform::removeFile(file.path);
      total -= file.size;
    } catch (const Error&) {
      // Another run reads it: it stays, and a later one goes in its place.
    }
  }
}

}  // namespace cache_store
