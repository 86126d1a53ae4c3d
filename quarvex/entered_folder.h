#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform_files.h"
#include "platform_system.h"
#include "platform_types.h"
#include "test_folder.h"

// A fresh folder that is also the current directory for one test; the
// current directory, LIB and PATH are restored afterwards.
class EnteredFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    startDir_ = platform::currentDirectory();
    lib_ = platform::getEnv("LIB");
    path_ = platform::getEnv("PATH");
    platform::changeDirectory(tmp_.path().string());
    // As the operating system spells it, so that paths compare exactly.
    root_ = platform::currentDirectory();
  }
  void TearDown() override {
    platform::changeDirectory(startDir_);
    platform::setEnv("LIB", lib_.value_or(""));
    platform::setEnv("PATH", path_.value_or(""));
  }

  // A path below the folder, written with '/' and joined with the build's
  // separator.
  std::string at(const std::string& relative) const {
    std::string path = root_;
    path.push_back(platform::kPathSeparator);
    for (const char c : relative) path.push_back(c == '/' ? platform::kPathSeparator : c);
    return path;
  }
  void makeDirs(const std::string& relative) const { std::filesystem::create_directories(at(relative)); }
  void writeFile(const std::string& relative, const std::string& content = "") const {
    std::ofstream(at(relative), std::ios::binary) << content;
  }
  void writeProgram(const std::string& relative) const {
    writeFile(relative);
    std::filesystem::permissions(at(relative), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }

  std::string startDir_;
  std::optional<std::string> lib_;
  std::optional<std::string> path_;
  TestFolder tmp_{"qx-h3-"};
  std::string root_;
};
