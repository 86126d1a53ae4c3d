// What the cache's keys cost, on the build it is compiled for (the release
// preset, or the Windows one under wine):
//  - SHA-256's throughput, fed in the 64 KiB pieces the file reader uses;
//  - keying one group of 48 sources that import 200 modules: its call key,
//    then the manifest's choice among 16 candidates that list all 248 files
//    (as ldmd2's dependency lists do), first with no file read yet this run,
//    then for a second group of other sources that imports the same modules;
//  - the scan for the clock's macros, which runs beside the digest;
//  - the compiler's digest (of COMPILER), hashed and then taken from the memo;
//  - an entry of a 2 MiB object and a full manifest, written and read;
//  - trim over 10,000 files when none has to go.
// The files are written into a folder of their own below the system's
// temporary folder, so the page cache holds them: the cost is hashing and
// the system calls, not the disk.
//
//   cache_bench [MB of digest [COMPILER]]     (built by bench/cache.sh)

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "cache_entry.h"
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

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 512;
  const std::string compiler = argc > 2 ? argv[2] : "";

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

  // The scan for the clock's macros that runs beside the digest, over
  // source-like bytes.
  const std::string text = moduleText("scan", 64 * 1024);
  cache_key::ClockScan scan;
  start = Clock::now();
  for (std::size_t n = 0; n < megabytes * 16; ++n) scan.feed(text);
  const double scanMs = msSince(start);
  std::cout << "clock scan: " << megabytes << " MB in " << scanMs << " ms, "
            << (static_cast<double>(megabytes) * 1000.0 / scanMs) << " MB/s" << (scan.found() ? " (found!)" : "") << '\n';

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
