// wrapgen run as a user runs it: in a directory holding "winapi.d", natively
// and under wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "harness.h"

namespace {

// Wrapgen gets no arguments here and finds its files through the working directory, so a test must
// put winapi.d in dir before this call and read winapi2.d from the same dir afterwards.
e2e::RunResult runWrapgen(const e2e::TempDir& dir) {
  e2e::RunOptions options;
  options.cwd = dir.path();
  return e2e::run(e2e::target().wrapgen, options);
}

// Runs wrapgen on a large generated input and checks both outputs whole,
// without printing them when they differ.
e2e::RunResult convertsLargeInput(const std::string& input, const std::string& console, const std::string& expected) {
  // The directory belongs to this call, so winapi2.d has to be compared before returning. A caller
  // gets only the run's result, which it can use to check standard error.
  e2e::TempDir dir;
  dir.write("winapi.d", input);
  const e2e::RunResult r = runWrapgen(dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == console) << "console output differs";
  EXPECT_TRUE(dir.read("winapi2.d") == expected) << "winapi2.d differs";
  return r;
}

// The wrapper has no A or W suffix and keeps the parameter texts of the A declaration. The
// forwarded arguments are the bare names, so "char *lpCaption" is passed on as lpCaption, without
// the star. Its lines end in CR LF on every target.
constexpr std::string_view kMessageBoxWrapper =
    "public static int MessageBox(HWND hWnd, LPCSTR lpText, char *lpCaption, UINT uType){\r\n"
    "    return ovk.internal.win32.winapi.MessageBox(hWnd, lpText, lpCaption, uType);\r\n"
    "}\r\n";

TEST(WrapgenE2E, ConvertsTheMessageBoxTwinsToOneWrapper) {
  e2e::TempDir dir;
  dir.write("winapi.d", e2e::fixture("wrapgen/messagebox.d"));
  const e2e::RunResult r = runWrapgen(dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::lines({"Func name MessageBox", "param = HWND hWnd, LPCSTR lpText, char *lpCaption, UINT uType"}));
  EXPECT_EQ(dir.read("winapi2.d"), kMessageBoxWrapper);
}

TEST(WrapgenE2E, ConvertsAModule) {
  e2e::TempDir dir;
  dir.write("winapi.d", e2e::fixture("wrapgen/module.d"));
  const e2e::RunResult r = runWrapgen(dir);
  EXPECT_EQ(r.status, 0);
  // The "%" texts show that names and parameter texts are printed as they are.
  EXPECT_EQ(r.out, e2e::lines({
                       "Func name extern",
                       "param = Windows",
                       "Func name MessageBox",
                       "param = HWND hWnd, LPCSTR lpText, char *lpCaption, UINT uType",
                       "Func name Beep",
                       "param = DWORD dwFreq, DWORD dwDuration",
                       "Func name DebugBreak",
                       "Func name SetConsoleCtrlHandler",
                       "param = BOOL function(DWORD) HandlerRoutine, BOOL Add",
                       "Func name Format",
                       "param = LPWSTR buffer, LPCWSTR format = \"%s%n%d\"",
                       "Func name GetTickCount",
                   }));
  // A wrapper's header repeats the return type and parameter text, and its body forwards to the
  // qualified function. A void function such as DebugBreak is called without "return". A function
  // pointer parameter is passed by the name after its type, so "BOOL function(DWORD)
  // HandlerRoutine" becomes HandlerRoutine.
  EXPECT_EQ(dir.read("winapi2.d"),
            "public static extern extern(Windows){\r\n"
            "    return ovk.internal.win32.winapi.extern(Windows);\r\n"
            "}\r\n" +
                std::string(kMessageBoxWrapper) +
                "public static BOOL Beep(DWORD dwFreq, DWORD dwDuration){\r\n"
                "    return ovk.internal.win32.winapi.Beep(dwFreq, dwDuration);\r\n"
                "}\r\n"
                "public static void DebugBreak(){\r\n"
                "    ovk.internal.win32.winapi.DebugBreak();\r\n"
                "}\r\n"
                "public static BOOL SetConsoleCtrlHandler(BOOL function(DWORD) HandlerRoutine, BOOL Add){\r\n"
                "    return ovk.internal.win32.winapi.SetConsoleCtrlHandler(HandlerRoutine, Add);\r\n"
                "}\r\n"
                "public static int Format(LPWSTR buffer, LPCWSTR format = \"%s%n%d\"){\r\n"
                "    return ovk.internal.win32.winapi.Format(buffer, \"%s%n%d\");\r\n"
                "}\r\n"
                "public static DWORD GetTickCount(){\r\n"
                "    return ovk.internal.win32.winapi.GetTickCount();\r\n"
                "}\r\n");
  // Natively any text on standard error fails the test. Under wine only the "wrapgen:" prefix,
  // which the program's own notices carry, can be looked for.
  if (e2e::target().wine) {
    // wine may put lines of its own on standard error.
    EXPECT_EQ(r.err.find("wrapgen:"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
}

TEST(WrapgenE2E, ConvertsTheBundledSample) {
  e2e::TempDir dir;
  // The sample that the README and the demo show, kept outside the fixtures.
  dir.write("winapi.d", e2e::fixture("../../examples/wrapgen/winapi.d"));
  const e2e::RunResult r = runWrapgen(dir);
  EXPECT_EQ(r.status, 0);
  // This text mirrors the sample declaration by declaration and in its order, so a change to the
  // sample needs the same change here. The console output is not checked in this test.
  EXPECT_EQ(dir.read("winapi2.d"),
            "public static DWORD GetCurrentDirectory(DWORD nBufferLength, LPSTR lpBuffer){\r\n"
            "    return ovk.internal.win32.winapi.GetCurrentDirectory(nBufferLength, lpBuffer);\r\n"
            "}\r\n"
            "public static BOOL SetCurrentDirectory(LPCSTR lpPathName){\r\n"
            "    return ovk.internal.win32.winapi.SetCurrentDirectory(lpPathName);\r\n"
            "}\r\n"
            "public static void ExitProcess(UINT uExitCode){\r\n"
            "    ovk.internal.win32.winapi.ExitProcess(uExitCode);\r\n"
            "}\r\n"
            "public static DWORD GetLastError(){\r\n"
            "    return ovk.internal.win32.winapi.GetLastError();\r\n"
            "}\r\n"
            "public static BOOL Beep(DWORD dwFreq, DWORD dwDuration){\r\n"
            "    return ovk.internal.win32.winapi.Beep(dwFreq, dwDuration);\r\n"
            "}\r\n"
            "public static BOOL WriteFile(HANDLE hFile, const(void)* lpBuffer, DWORD nNumberOfBytesToWrite, "
            "DWORD* lpNumberOfBytesWritten, OVERLAPPED* lpOverlapped){\r\n"
            "    return ovk.internal.win32.winapi.WriteFile(hFile, lpBuffer, nNumberOfBytesToWrite, "
            "lpNumberOfBytesWritten, lpOverlapped);\r\n"
            "}\r\n"
            "public static BOOL SetConsoleCtrlHandler(BOOL function(DWORD) HandlerRoutine, BOOL Add){\r\n"
            "    return ovk.internal.win32.winapi.SetConsoleCtrlHandler(HandlerRoutine, Add);\r\n"
            "}\r\n");
}

TEST(WrapgenE2E, ConvertsAGeneratedModuleOfNestedParameters) {
  // Parameter lists with parentheses of their own, in every shape, over more
  // than one 64 KiB read; every hundredth declaration goes on to a second line
  // after a parenthesised type, so nothing closes its list on the first.
  struct Shape {
    // Expected unchanged in both the wrapper's header and the console's "param =" line.
    std::string_view parameters;
    // What the wrapper passes on for those parameters. It is written out by hand, not computed, so
    // the test does not repeat the program's own parsing.
    std::string_view arguments;
  };
  // A comma inside nested parentheses must not split a parameter: "void function(int, int) cb,
  // LPARAM lParam" has three commas' worth of pieces at most by text, yet gives just the two
  // arguments cb and lParam.
  const Shape shapes[] = {
      {"SOCKET s, const(void)* buf, int len", "s, buf, len"},
      {"void function(int, int) cb, LPARAM lParam", "cb, lParam"},
      {"const(int function(const(char)*, int))* cbs", "cbs"},
      {"const(char)*, HWND", "const(char)*, HWND"},
      {"scope void delegate() dg", "dg"},
  };
  // Console lines and notices end as the target ends them, while the generated wrappers use CR LF
  // everywhere. The two must not share one constant.
  const std::string eol(e2e::target().eol());
  std::string input = "module ovk.internal.win32.winapi;\r\n";
  std::string expected;
  std::string console;
  std::string notices;
  int lineNumber = 1;
  // Each pass extends the input and the expected texts together, so all of them stay in
  // declaration order, which the whole-text comparisons rely on.
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::string digits = std::to_string(i);
    // Padding to five digits gives names of equal length, such as Nested00007_ for 7. The
    // subtraction is unsigned, so the loop must stay below 100,000 or it would wrap.
    const std::string name = "Nested" + std::string(5 - digits.size(), '0') + digits + "_";
    if (i % 100 == 99) {
      input.append("HRESULT ").append(name).append("(const(GUID)* riid,\r\n    void** ppv);\r\n");
      notices.append("wrapgen: line ").append(std::to_string(lineNumber + 1));
      notices.append(" skipped: no ')' closes its parameter list").append(eol);
      // The declaration took two lines. Counting one would shift the line number in every later
      // notice.
      lineNumber += 2;
      // Nothing is added to the expected wrappers or console text, so a skipped declaration that
      // still produced output would fail the comparison. Its second line must not give a notice of
      // its own either.
      continue;
    }
    const Shape& shape = shapes[i % std::size(shapes)];
    // The type alternates every pass and the shape repeats every five, so ten passes in a row pair
    // each shape with both int and void.
    const std::string type = i % 2 == 0 ? "int" : "void";
    input.append("    ").append(type).append(" ").append(name).append("(").append(shape.parameters).append(");\r\n");
    ++lineNumber;
    expected.append("public static ").append(type).append(" ").append(name);
    expected.append("(").append(shape.parameters).append("){\r\n    ");
    if (type != "void") expected.append("return ");
    expected.append("ovk.internal.win32.winapi.").append(name).append("(").append(shape.arguments).append(");\r\n}\r\n");
    console.append("Func name ").append(name).append(eol).append("param = ").append(shape.parameters).append(eol);
  }
  // Guards the purpose of the test: with fewer or shorter declarations the input could fit in one
  // 64 KiB read.
  ASSERT_GT(input.size(), 65536u);
  const e2e::RunResult r = convertsLargeInput(input, console, expected);
  // The notices are searched for as one unbroken block under wine, where other lines may surround
  // them. Natively they must be all of standard error.
  if (e2e::target().wine) {
    EXPECT_NE(r.err.find(notices), std::string::npos) << r.err;
  } else {
    EXPECT_TRUE(r.err == notices) << r.err;
  }
}

TEST(WrapgenE2E, ConvertsLinesEndedByLineFeedCarriageReturnOrBoth) {
  // One expected text serves all three line ends, since the output's CR LF does not depend on how
  // the input ends its lines.
  const std::string expected = std::string(kMessageBoxWrapper) +
                               "public static void DebugBreak(){\r\n"
                               "    ovk.internal.win32.winapi.DebugBreak();\r\n"
                               "}\r\n";
  for (std::string_view eol : {"\n", "\r\n", "\r"}) {
    e2e::TempDir dir;
    std::string input;
    for (std::string_view line : {"int MessageBoxA(HWND hWnd, LPCSTR lpText, char *lpCaption, UINT uType);",
                                  "int MessageBoxW(HWND hWnd, LPCWSTR lpText, wchar *lpCaption, UINT uType);", "",
                                  "void DebugBreak();"}) {
      // The empty entry in the list becomes two line ends in a row, a blank line that must neither
      // convert nor disturb the declaration after it.
      input.append(line).append(eol);
    }
    dir.write("winapi.d", input);
    const e2e::RunResult r = runWrapgen(dir);
    // Names the line end in words, because the raw characters would not be readable in a failure
    // message.
    const std::string shown = eol == "\n" ? "LF" : eol == "\r" ? "CR" : "CR LF";
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.out, e2e::lines({"Func name MessageBox", "param = HWND hWnd, LPCSTR lpText, char *lpCaption, UINT uType",
                                 "Func name DebugBreak"}))
        << shown;
    EXPECT_EQ(dir.read("winapi2.d"), expected) << shown;
  }
}

TEST(WrapgenE2E, StreamsAnInputOfManyChunks) {
  // Lines of 34 bytes after a first line of 19 put a CR at offset 65535 and
  // its LF at 65536, so a CR LF pair straddles the end of a 64 KiB read.
  std::string input = "// padding line  \r\n";
  std::string expected;
  std::string console;
  const std::string eol(e2e::target().eol());
  for (int i = 0; i < 6000; ++i) {
    const std::string digits = std::to_string(i);
    // Six digits keep every name at 11 characters and so every declaration at 34 bytes: 4 for "int
    // ", 11 for the name and 19 for the rest with its CR LF.
    const std::string name = "Func" + std::string(6 - digits.size(), '0') + digits + "_";
    input.append("int ").append(name).append("(int a, char *b);\r\n");
    expected.append("public static int ").append(name).append("(int a, char *b){\r\n");
    expected.append("    return ovk.internal.win32.winapi.").append(name).append("(a, b);\r\n}\r\n");
    console.append("Func name ").append(name).append(eol).append("param = int a, char *b").append(eol);
  }
  // After the first line and 1,927 declarations the input is 19 + 1927 * 34 = 65,537 bytes long,
  // so the last pair sits at 65535 and 65536. Any change to the line texts that moves it stops the
  // test here.
  ASSERT_EQ(input.substr(65535, 2), "\r\n");
  convertsLargeInput(input, console, expected);
}

// Finding nothing to convert is a success with silent console output, yet the old winapi2.d must
// be emptied, not left as it was.
TEST(WrapgenE2E, EmptiesAnExistingOutputWhenNothingConverts) {
  for (std::string_view input : {"", "// nothing to convert\r\n\r\nenum int MAX_PATH = 260;\r\n"}) {
    e2e::TempDir dir;
    dir.write("winapi.d", input);
    dir.write("winapi2.d", "left over from an earlier run\r\n");
    const e2e::RunResult r = runWrapgen(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("winapi2.d"), "");
  }
}

TEST(WrapgenE2E, IgnoresItsArguments) {
  e2e::TempDir dir;
  dir.write("winapi.d", e2e::fixture("wrapgen/messagebox.d"));
  e2e::RunOptions options;
  options.cwd = dir.path();
  // No other.d exists in the directory, so a program that took its input name from the arguments
  // could not produce the expected wrapper.
  options.args = {"other.d", "/Q"};
  const e2e::RunResult r = e2e::run(e2e::target().wrapgen, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("winapi2.d"), kMessageBoxWrapper);
}

TEST(WrapgenE2E, FailsWithoutInputAndLeavesTheOutputAlone) {
  {
    e2e::TempDir dir;
    const e2e::RunResult r = runWrapgen(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, e2e::lines({"Error: Cannot open or create file 'winapi.d'"}));
    EXPECT_FALSE(dir.exists("winapi2.d"));
  }
  // Missing, or a directory (which opens for reading on Linux): either way the
  // output stays as it was.
  for (const bool directory : {false, true}) {
    e2e::TempDir dir;
    if (directory) dir.mkdir("winapi.d");
    dir.write("winapi2.d", "kept\r\n");
    const e2e::RunResult r = runWrapgen(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, e2e::lines({"Error: Cannot open or create file 'winapi.d'"}));
    EXPECT_EQ(dir.read("winapi2.d"), "kept\r\n");
  }
}

TEST(WrapgenE2E, FailsWhenTheOutputCannotBeCreated) {
  e2e::TempDir dir;
  dir.write("winapi.d", e2e::fixture("wrapgen/messagebox.d"));
  // A directory: the only reliable obstacle, since CI runs as root.
  dir.mkdir("winapi2.d");
  // The input is present here, so the error has to name winapi2.d, which tells this failure from a
  // missing input.
  const e2e::RunResult r = runWrapgen(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::lines({"Error: Cannot open or create file 'winapi2.d'"}));
}

TEST(WrapgenE2E, FailsWhenTheOutputCannotBeWritten) {
  if (e2e::target().wine) GTEST_SKIP() << "needs /dev/full";
  e2e::TempDir dir;
  dir.write("winapi.d", e2e::fixture("wrapgen/messagebox.d"));
  // Opening /dev/full succeeds and writing to it fails for lack of space, so the run gets past
  // creating the output and fails only when data is written.
  std::filesystem::create_symlink("/dev/full", dir.at("winapi2.d"));
  const e2e::RunResult r = runWrapgen(dir);
  EXPECT_EQ(r.status, 1);
  const std::string error = e2e::lines({"Error: unable to write to stream"});
  // Without this check a shorter output would make the unsigned subtraction below wrap, and substr
  // would throw instead of reporting a failed expectation.
  ASSERT_GE(r.out.size(), error.size());
  // Only the end is compared, because lines about the converted function may come before the
  // error.
  EXPECT_EQ(r.out.substr(r.out.size() - error.size()), error) << r.out;
}

TEST(WrapgenE2E, FailsWhenTheInputCannotBeRead) {
  // The program's own memory seen as a file: it opens, and reading it from
  // offset 0, where nothing is mapped, fails.
  if (e2e::target().wine) GTEST_SKIP() << "needs /proc/self/mem";
  e2e::TempDir dir;
  // The link stores just the path, so "self" is resolved when wrapgen opens it and means wrapgen's
  // process, not the test's.
  std::filesystem::create_symlink("/proc/self/mem", dir.at("winapi.d"));
  const e2e::RunResult r = runWrapgen(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::lines({"Error: not enough data in stream"}));
  EXPECT_EQ(dir.read("winapi2.d"), "");
}

}  // namespace
