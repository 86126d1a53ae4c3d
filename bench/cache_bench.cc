// What the cache's keys cost, on the build it is compiled for (the release
// preset, or the Windows one under wine):
//  - SHA-256's throughput, fed in the 64 KiB pieces the file reader uses;
//  - keying one group of 48 sources that import 200 modules: its call key,
//    then the manifest's choice among 16 candidates that list all 248 files
//    (as ldmd2's dependency lists do), first with no file read yet this run,
//    then for a second group of other sources that imports the same modules;
//  - the scans for the clock's macros, which run beside the digest: by
//    tokens (the sources) and as text (other files), over source-like bytes
//    and, when a folder of D sources is given (the compiler's own druntime
//    and Phobos), over those, against the digest of the same bytes;
//  - the compiler's digest (of COMPILER), hashed and then taken from the memo;
//  - an entry of a 2 MiB object and a full manifest, written and read;
//  - trim over 10,000 files when none has to go.
// The files are written into a folder of their own below the system's
// temporary folder, so the page cache holds them: the cost is hashing and
// the system calls, not the disk.
//
//   cache_bench [MB of digest [COMPILER [D SOURCES]]]     (built by bench/cache.sh)

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "cache_entry.h"
#include "clock_scan.h"
#include "cache_key.h"
#include "cache_store.h"
#include "platform_files.h"
#include "platform_system.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Source-like bytes: words, blanks and line ends, seeded by the name.
std::string moduleText(const std::string& name, std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>()(name)));
  static const char* const kWords[] = {"import", "auto", "return", "foreach", "const", "__traits", "int",
                                       "string", "if", "(", ")", "{", "}", ";", "=", "value_", "x"};
  std::string text = "module ";
  text.append(name).append(";\n");
  while (text.size() < size) {
    text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
    text += random() % 9 == 0 ? '\n' : ' ';
  }
  return text;
}

double megabytesPerSecond(std::size_t bytes, double ms) { return static_cast<double>(bytes) / 1000.0 / ms; }

// Each file fed in the reader's 64 KiB pieces; the best of a few rounds.
template <typename Pass>
double bestOf(const std::vector<std::string>& files, Pass pass) {
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const Clock::time_point start = Clock::now();
    for (const std::string& file : files) {
      for (std::size_t at = 0; at < file.size(); at += 64 * 1024) {
        pass(std::string_view(file).substr(at, 64 * 1024), at == 0);
      }
    }
    const double ms = msSince(start);
    if (round == 0 || ms < best) best = ms;
  }
  return best;
}

// The scans beside the digest over every .d and .di file below the folder,
// held in memory, so that nothing but the passes is timed.
void scanSources(const std::string& folder) {
  std::vector<std::string> files;
  std::size_t bytes = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || !clock_scan::isSource(entry.path().string())) continue;
    const std::optional<std::string> text = platform::readWholeFile(entry.path().string());
    if (!text) continue;
    bytes += text->size();
    files.push_back(*text);
  }
  std::size_t byText = 0;
  std::size_t byTokens = 0;
  for (const std::string& file : files) {
    clock_scan::TextScan text;
    clock_scan::SourceScan tokens;
    text.feed(file);
    tokens.feed(file);
    if (text.first() != clock_scan::Macro::none) ++byText;
    if (tokens.first() != clock_scan::Macro::none) ++byTokens;
  }
  std::cout << folder << ": " << files.size() << " sources, " << bytes / (1024 * 1024) << " MiB; " << byText
            << " name a clock's macro as text, " << byTokens << " as a token\n";

  platform::Sha256 hash;
  const double digestMs = bestOf(files, [&hash](std::string_view piece, bool) { hash.update(piece); });
  hash.finish();
  clock_scan::TextScan text;
  const double textMs = bestOf(files, [&text](std::string_view piece, bool first) {
    if (first) text = clock_scan::TextScan();
    text.feed(piece);
  });
  clock_scan::SourceScan tokens;
  const double tokensMs = bestOf(files, [&tokens](std::string_view piece, bool first) {
    if (first) tokens = clock_scan::SourceScan();
    tokens.feed(piece);
  });
  platform::Sha256 both;
  const double bothMs = bestOf(files, [&both, &tokens](std::string_view piece, bool first) {
    if (first) tokens = clock_scan::SourceScan();
    both.update(piece);
    tokens.feed(piece);
  });
  both.finish();
  platform::Sha256 before;
  const double beforeMs = bestOf(files, [&before, &text](std::string_view piece, bool first) {
    if (first) text = clock_scan::TextScan();
    before.update(piece);
    text.feed(piece);
  });
  before.finish();
  std::cout << "  SHA-256 " << digestMs << " ms (" << megabytesPerSecond(bytes, digestMs) << " MB/s), text scan "
            << textMs << " ms (" << megabytesPerSecond(bytes, textMs) << " MB/s), token scan " << tokensMs << " ms ("
            << megabytesPerSecond(bytes, tokensMs) << " MB/s)\n"
            << "  SHA-256 and the text scan " << beforeMs << " ms, SHA-256 and the token scan " << bothMs << " ms ("
            << bothMs / beforeMs << " times)\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 512;
  const std::string compiler = argc > 2 ? argv[2] : "";
  const std::string sources = argc > 3 ? argv[3] : "";

  // The digest alone.
  std::string chunk(64 * 1024, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 24);
  platform::Sha256 hash;
  Clock::time_point start = Clock::now();
  for (std::size_t n = 0; n < megabytes * 16; ++n) hash.update(chunk);
  hash.finish();
  const double digestMs = msSince(start);
  std::cout << "SHA-256: " << megabytes << " MB in " << digestMs << " ms, " << (static_cast<double>(megabytes) * 1000.0 / digestMs)
            << " MB/s\n";

  // The scans for the clock's macros that run beside the digest, over
  // source-like bytes.
  const std::string text = moduleText("scan", 64 * 1024);
  clock_scan::TextScan textScan;
  start = Clock::now();
  for (std::size_t n = 0; n < megabytes * 16; ++n) textScan.feed(text);
  const double textMs = msSince(start);
  clock_scan::SourceScan tokenScan;
  start = Clock::now();
  for (std::size_t n = 0; n < megabytes * 16; ++n) tokenScan.feed(text);
  const double tokensMs = msSince(start);
  const bool found = textScan.first() != clock_scan::Macro::none || tokenScan.first() != clock_scan::Macro::none;
  std::cout << "clock scan: " << megabytes << " MB as text in " << textMs << " ms, "
            << (static_cast<double>(megabytes) * 1000.0 / textMs) << " MB/s; by tokens in " << tokensMs << " ms, "
            << (static_cast<double>(megabytes) * 1000.0 / tokensMs) << " MB/s" << (found ? " (found!)" : "") << '\n';
  if (!sources.empty()) scanSources(sources);

  const fs::path dir = fs::temp_directory_path() / ("qx-cache-bench-" + platform::processTag());
  fs::create_directories(dir / "src" / "one");
  fs::create_directories(dir / "src" / "two");
  fs::create_directories(dir / "imports");
  std::vector<std::string> imports;
  std::size_t importBytes = 0;
  for (int i = 0; i < 200; ++i) {
    // Sizes of a library's modules: most small, some large.
    const std::size_t size = 4000 + static_cast<std::size_t>((i * 7919) % 60000);
    const std::string path = (dir / "imports" / "m").string() + std::to_string(i) + ".d";
    platform::writeFile(path, moduleText(path, size));
    imports.push_back(path);
    importBytes += size;
  }
  const auto group = [&](const std::string& folder) {
    cache_key::Call call;
    call.program = "ldmd2";
    call.pieces = {" -g -debug", "-c", "-of" + (dir / "out.o").string()};
    call.ownOutputs = {call.pieces.back()};
    call.currentFolder = dir.string();
    for (int i = 0; i < 48; ++i) {
      const std::string path = (dir / "src" / folder / "s").string() + std::to_string(i) + ".d";
      platform::writeFile(path, moduleText(path, 3000));
      call.sources.push_back(path);
      call.pieces.push_back(std::string(1, '"').append(path).append(1, '"'));
    }
    return call;
  };
  const cache_key::Call first = group("one");
  const cache_key::Call second = group("two");
  const auto listedOf = [&](const cache_key::Call& call) {
    std::vector<std::string> listed = call.sources;
    listed.insert(listed.end(), imports.begin(), imports.end());
    return listed;
  };

  cache_store::Store store((dir / "cache").string());
  cache_key::Toolchain toolchain;
  toolchain.compiler = platform::sha256("compiler");
  const cache_key::Digest run = cache_key::toolchainDigest(toolchain);

  cache_key::ContentMemo memo(cache_store::fileContent);
  const cache_key::ContentReader read = memo.reader();
  // A manifest whose 16 candidates each list every file, the last of them
  // (tried last) the one that holds.
  const auto manifestFor = [&](const cache_key::Call& call, const cache_key::Digest& key) {
    cache_key::ContentMemo fresh(cache_store::fileContent);
    std::vector<cache_key::Manifest::File> files = *cache_key::listedFiles(listedOf(call), fresh.reader());
    cache_key::Manifest manifest;
    manifest.add({cache_key::entryKey(key, files), files});
    for (int i = 1; i < 16; ++i) {
      std::vector<cache_key::Manifest::File> other = files;
      other.back().digest = platform::sha256(std::to_string(i));
      manifest.add({cache_key::entryKey(key, other), other});
    }
    return manifest;
  };
  const cache_key::Manifest manifestOne = manifestFor(first, cache_key::callKey(run, first, cache_store::fileContent).digest);
  const cache_key::Manifest manifestTwo = manifestFor(second, cache_key::callKey(run, second, cache_store::fileContent).digest);
  for (const auto& [name, call, manifest] :
       {std::tuple{"first group", &first, &manifestOne}, std::tuple{"second group, same imports", &second, &manifestTwo}}) {
    start = Clock::now();
    const cache_key::CallKey key = cache_key::callKey(run, *call, read);
    const double keyMs = msSince(start);
    start = Clock::now();
    const std::optional<cache_key::Digest> chosen = manifest->choose(read);
    const double chooseMs = msSince(start);
    std::cout << name << ": call key of 48 sources " << keyMs << " ms, choice among 16 candidates of "
              << listedOf(*call).size() << " files " << chooseMs << " ms" << (chosen ? "" : " (no candidate held!)")
              << '\n';
    (void)key;
  }
  std::cout << "  (the imports hold " << importBytes / 1024 << " KiB)\n";

  // The compiler's file: hashed once, then taken from the memo by its stamp
  // (kept only for a file changed long enough ago: an installed one).
  if (!compiler.empty()) {
    start = Clock::now();
    const std::optional<cache_key::Digest> hashed = store.programDigest(compiler);
    const double hashedMs = msSince(start);
    start = Clock::now();
    store.programDigest(compiler);
    std::cout << compiler << " (" << fs::file_size(compiler) / (1024 * 1024) << " MiB): hashed " << hashedMs
              << " ms, from the memo " << msSince(start) << " ms" << (hashed ? "" : " (cannot be read!)") << '\n';
  }

  cache_entry::Entry entry;
  entry.objects = {{"0123456789abcdef.o", std::string(2u << 20, 'o')}};
  entry.dependencyList = std::string(30000, 'd');
  start = Clock::now();
  const std::string bytes = cache_entry::write(entry);
  store.write(cache_store::Kind::entry, platform::sha256("entry"), bytes);
  const double writeMs = msSince(start);
  start = Clock::now();
  const std::optional<std::string> back = store.read(cache_store::Kind::entry, platform::sha256("entry"),
                                                     [](std::string_view b) { return cache_entry::read(b).has_value(); });
  std::cout << "entry of a 2 MiB object: written " << writeMs << " ms, read and checked " << msSince(start) << " ms\n";
  start = Clock::now();
  const std::string manifestText = manifestOne.write();
  const double manifestWriteMs = msSince(start);
  start = Clock::now();
  const bool manifestBack = cache_key::Manifest::read(manifestText).has_value();
  std::cout << "manifest of 16 candidates (" << manifestText.size() / 1024 << " KiB): written " << manifestWriteMs
            << " ms, read " << msSince(start) << " ms\n";

  // What trim costs when there is nothing to remove: the listing of a
  // folder of 10,000 files.
  for (int i = 0; i < 10000; ++i) store.write(cache_store::Kind::entry, platform::sha256(std::to_string(i)), "x");
  start = Clock::now();
  store.trim(cache_store::kDefaultSize);
  std::cout << "trim of 10,000 files, none removed: " << msSince(start) << " ms\n";

  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return back && manifestBack ? 0 : 1;
}
