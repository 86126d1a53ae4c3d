#include "platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "error.h"

namespace {

namespace fs = std::filesystem;

class PlatformFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("qx-pf-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  std::string contents(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

TEST_F(PlatformFileTest, WriteFileCreatesOrReplacesTheWholeFile) {
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  platform::writeFile(at("f"), big);
  EXPECT_EQ(contents("f"), big);
  platform::writeFile(at("f"), std::string("short\0\r\n", 8));
  EXPECT_EQ(contents("f"), std::string("short\0\r\n", 8));
  platform::writeFile(at("f"), "");
  EXPECT_TRUE(fs::exists(at("f")));
  EXPECT_EQ(fs::file_size(at("f")), 0u);
}

TEST_F(PlatformFileTest, WriteFileFailureNamesThePath) {
  struct Case {
    std::string path;
    std::string reason;
  };
  fs::create_directories(at("folder"));
  const Case cases[] = {
      {at("missing") + platform::kPathSeparator + "f", platform::kWindowsPathRules ? "path not found" : "file not found"},
      // EISDIR has no reason of its own and prints in decimal.
      {at("folder"), platform::kWindowsPathRules ? "access denied" : std::to_string(EISDIR)},
      {at("nul") + std::string(1, '\0') + "x", "invalid parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      platform::writeFile(c.path, "x");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.path + ": " + c.reason);
    }
  }
  EXPECT_FALSE(fs::exists(at("nul")));
}

TEST_F(PlatformFileTest, FolderIdentityIsTheFolderALinkLeadsTo) {
  fs::create_directories(at("a/inner"));
  fs::create_directories(at("b"));
  const auto a = platform::folderId(at("a"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(platform::folderId(at("a"), platform::attributes(at("a"))), a);
  EXPECT_NE(platform::folderId(at("b")), a);
  EXPECT_NE(platform::folderId(at("a/inner")), a);
  EXPECT_EQ(platform::folderId(at("missing")), std::nullopt);

  std::error_code ec;
  fs::create_directory_symlink(dir_ / "a", dir_ / "a" / "inner" / "up", ec);
  if (ec) GTEST_SKIP() << "no symbolic link here: " << ec.message();
  const std::string up = at("a/inner/up");
  EXPECT_TRUE(platform::attributes(up).directory);
  EXPECT_EQ(platform::folderId(up), a);
  EXPECT_EQ(platform::folderId(up, platform::attributes(up)), a);
}

}  // namespace
