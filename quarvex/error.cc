#include "error.h"

std::string systemErrorReason(unsigned long code) {
  switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 6: return "invalid handle";
    case 8: return "not enough memory";
    case 14: return "out of memory";
    case 15: return "invalid drive";
    case 21: return "not ready";
    case 32: return "sharing violation";
    case 87: return "invalid parameter";
    default: return std::to_string(code);
  }
}

Error fileSystemError(const std::string& path, const std::string& reason) {
  return Error(path + ": " + reason);
}
