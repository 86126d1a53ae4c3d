#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A fresh folder below the system's temporary folder for one test, removed
// with everything in it when the test's fixture goes away (after TearDown, so
// that a fixture can leave it first).
class TestFolder {
 public:
  explicit TestFolder(const std::string& prefix) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
