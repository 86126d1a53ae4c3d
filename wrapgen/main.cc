// wrapgen: turns the one-line declarations of "winapi.d" in the current
// directory into forwarding wrappers in "winapi2.d".

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "wrapgen.h"

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

// Static so that they outlive the streams that use them, whatever the path
// out of main.
char gChunk[kChunkSize];
char gOutputBuffer[1 << 20];
char gStdoutBuffer[64 * 1024];
// Standard error is buffered too: an input full of lines that draw a notice
// must not cost a system call for each.
char gStderrBuffer[16 * 1024];

// An expected failure of the run; its message follows "Error: ".
class Failure {
 public:
  explicit Failure(std::string_view message) : message_(message) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The one owner of a stream. Destruction closes it on a failure path, which
// also flushes what was written before the failure.
class File {
 public:
  explicit File(std::FILE* f) : f_(f) {}
  File(File&& other) noexcept : f_(std::exchange(other.f_, nullptr)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      reset();
      f_ = std::exchange(other.f_, nullptr);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  explicit operator bool() const { return f_ != nullptr; }
  std::FILE* get() const { return f_; }

  // False when the final flush or the close failed.
  bool close() { return std::fclose(std::exchange(f_, nullptr)) == 0; }

 private:
  void reset() {
    if (f_ != nullptr) std::fclose(std::exchange(f_, nullptr));
  }

  std::FILE* f_;
};

void writeStdout(std::string_view bytes) {
  // A console that cannot take the names does not spoil the conversion, whose
  // result is the output file; the run goes on.
  static_cast<void>(std::fwrite(bytes.data(), 1, bytes.size(), stdout));
}

class StreamOutput : public wrapgen::Output {
 public:
  explicit StreamOutput(std::FILE* file) : file_(file) {}

  void consoleLine(std::string_view line) override { writeStdout(line); }

  void fileLine(std::string_view line) override {
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) {
      throw Failure("unable to write to stream");
    }
  }

  void notice(std::string_view line) override {
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
  }

 private:
  std::FILE* file_;
};

void run() {
  File input(std::fopen("winapi.d", "rb"));
  // A directory opens for reading on POSIX systems, though no byte of it can
  // be read; it is no input, as on Windows, and winapi2.d stays untouched.
  std::error_code ec;
  if (!input || std::filesystem::is_directory("winapi.d", ec)) throw Failure("Cannot open or create file 'winapi.d'");
  File output(std::fopen("winapi2.d", "wb"));
  if (!output) throw Failure("Cannot open or create file 'winapi2.d'");
  // Whole chunks are read straight into gChunk, so a stdio buffer on the input
  // would only add a copy.
  std::setvbuf(input.get(), nullptr, _IONBF, 0);
  std::setvbuf(output.get(), gOutputBuffer, _IOFBF, sizeof gOutputBuffer);

  StreamOutput sink(output.get());
  wrapgen::Converter converter(sink);
  wrapgen::LineSplitter splitter;
  const auto onLine = [&converter](std::string_view line) { converter.processLine(line); };
  for (;;) {
    const std::size_t got = std::fread(gChunk, 1, sizeof gChunk, input.get());
    // Lines completed before a read error still count; the open partial line
    // does not.
    splitter.feed(std::string_view(gChunk, got), onLine);
    // What a chunk completed goes out now, the names before their wrappers:
    // nothing waits for the end of the run, at one write per chunk.
    std::fflush(stdout);
    std::fflush(stderr);
    if (std::fflush(output.get()) != 0) throw Failure("unable to write to stream");
    if (got < sizeof gChunk) {
      if (std::ferror(input.get())) throw Failure("not enough data in stream");
      break;
    }
  }
  splitter.finish(onLine);

  // Nothing is lost when closing the input fails: all of it has been read.
  static_cast<void>(input.close());
  if (!output.close()) throw Failure("unable to write to stream");
}

}  // namespace

int main() {
  std::setvbuf(stdout, gStdoutBuffer, _IOFBF, sizeof gStdoutBuffer);
  std::setvbuf(stderr, gStderrBuffer, _IOFBF, sizeof gStderrBuffer);
  int status = 0;
  try {
    run();
  } catch (const Failure& failure) {
    writeStdout("Error: ");
    writeStdout(failure.message());
    writeStdout("\n");
    status = 1;
  } catch (const std::bad_alloc&) {
    // Only a line too long to hold in memory gets here.
    writeStdout("Error: out of memory\n");
    status = 1;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
