#pragma once

#include <string>

// Whole files, read through the platform layer.
namespace files {

// The file's bytes; throws Error(path + ": " + reason) when it cannot be
// opened or read.
std::string read(const std::string& path);

}  // namespace files
