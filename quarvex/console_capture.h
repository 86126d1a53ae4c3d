#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console.h"

// What a test prints on the console. The console's own buffer is emptied
// first, so that a capture holds only what the test printed.
inline void captureStdout() {
  console::flush();
  testing::internal::CaptureStdout();
}

// The captured text with the Windows text-mode "\r\n" read as "\n".
inline std::string capturedStdout() {
  console::flush();
  std::string out = testing::internal::GetCapturedStdout();
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  return out;
}
