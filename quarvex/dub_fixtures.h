#pragma once

// The recorded dub outputs of tests/fixtures/dub, for the tests: dub 1.27
// with ldmd2 on Linux, in packages below /tmp (written as /src in them); see
// tests/fixtures/dub/README.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace dub_fixtures {

// A Unix path as this build's tests open it: the cross build names paths by
// their Unix form, and wine shows / as Z:.
inline std::string hostPath(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    std::replace(path.begin(), path.end(), '/', '\\');
    // Appended, not "Z:" + path, which GCC 12 misreads as an overlapping
    // copy (-Wrestrict) when optimising.
    path.insert(0, "Z:");
  }
#endif
  return path;
}

inline std::string path(const std::string& name) { return hostPath(std::string(QX_DUB_FIXTURES) + "/" + name); }

// The fixture's bytes; a failure of the test when it cannot be read.
inline std::string read(const std::string& name) {
  std::ifstream in(path(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace dub_fixtures
