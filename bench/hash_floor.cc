// What a content fingerprint of every input costs at least: each file named
// on standard input (one path a line) opened, read to its end in 64 KiB
// chunks, hashed (FNV-1a, 64 bits) and closed, once. Prints the number of
// files and a hash of all the hashes, so that nothing is left out.
//
//   hash_floor < list-of-paths

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

int main() {
  std::string path;
  std::uint64_t all = 14695981039346656037ull;
  std::size_t files = 0;
  static char buffer[64 * 1024];
  while (std::getline(std::cin, path)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(path.c_str());
      return 1;
    }
    std::uint64_t h = 14695981039346656037ull;
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(buffer[i]);
        h *= 1099511628211ull;
      }
    }
    ::close(fd);
    all = (all ^ h) * 1099511628211ull;
    ++files;
  }
  std::printf("%zu files, %016llx\n", files, static_cast<unsigned long long>(all));
  return 0;
}
