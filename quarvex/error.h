#pragma once

#include <stdexcept>
#include <string>

// The one exception type of the build tool: unexpected failures travel as an
// Error carrying the message that the handler prints.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message), message_(message) {}

  // The whole message; what() would end it at a NUL byte that a path from the
  // configuration file may hold.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The reason text for a Windows system error code: a fixed text for the codes
// the tool knows, the code in decimal for any other.
std::string systemErrorReason(unsigned long code);

// A file-system error: the path concerned, ": " and the reason.
Error fileSystemError(const std::string& path, const std::string& reason);
