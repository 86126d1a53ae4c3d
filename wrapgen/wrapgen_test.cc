#include "wrapgen.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

// Records what the converter produces; `order` gets one letter per call
// (c console, f file, n notice) so tests can check what comes first.
struct Capture : wrapgen::Output {
  std::string console;
  std::string file;
  std::string notices;
  std::string order;

  void consoleLine(std::string_view line) override {
    console += line;
    order += 'c';
  }
  void fileLine(std::string_view line) override {
    file += line;
    order += 'f';
  }
  void notice(std::string_view line) override {
    notices += line;
    order += 'n';
  }
};

// Runs a whole input through the splitter and the converter, as the program
// does.
Capture convert(std::string_view input) {
  Capture out;
  wrapgen::Converter converter(out);
  wrapgen::LineSplitter splitter;
  const auto onLine = [&converter](std::string_view line) { converter.processLine(line); };
  splitter.feed(input, onLine);
  splitter.finish(onLine);
  return out;
}

std::vector<std::string> splitInChunks(const std::vector<std::string_view>& chunks) {
  std::vector<std::string> lines;
  wrapgen::LineSplitter splitter;
  const auto onLine = [&lines](std::string_view line) { lines.emplace_back(line); };
  for (std::string_view c : chunks) splitter.feed(c, onLine);
  splitter.finish(onLine);
  return lines;
}

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The worked example and the void example, byte for byte.

TEST(WrapgenConverter, ConvertsTheMessageBoxTwinsToOneWrapper) {
  const Capture out = convert(
      "    int MessageBoxA(HWND hWnd, LPCSTR lpText, char *lpCaption, UINT uType);\n"
      "int MessageBoxW(HWND hWnd, LPCWSTR lpText, wchar *lpCaption, UINT uType);\n");
  EXPECT_EQ(out.console,
            "Func name MessageBox\n"
            "param = HWND hWnd, LPCSTR lpText, char *lpCaption, UINT uType\n");
  EXPECT_EQ(out.file,
            "public static int MessageBox(HWND hWnd, LPCSTR lpText, char *lpCaption, UINT uType){\r\n"
            "    return ovk.internal.win32.winapi.MessageBox(hWnd, lpText, lpCaption, uType);\r\n"
            "}\r\n");
  // The names reach the console before the wrapper's lines reach the file.
  EXPECT_EQ(out.order, "ccfff");
  EXPECT_EQ(out.notices, "");
}

TEST(WrapgenConverter, ConvertsAVoidFunctionWithoutParameters) {
  const Capture out = convert("void DebugBreak();");
  EXPECT_EQ(out.console, "Func name DebugBreak\n");
  EXPECT_EQ(out.file,
            "public static void DebugBreak(){\r\n"
            "    ovk.internal.win32.winapi.DebugBreak();\r\n"
            "}\r\n");
}

TEST(WrapgenConverter, KeepsTheDeclaredNameAsPreviousName) {
  Capture out;
  wrapgen::Converter converter(out);
  EXPECT_EQ(converter.previousName(), "");
  converter.processLine("int MessageBoxA(HWND hWnd);");
  EXPECT_EQ(converter.previousName(), "MessageBoxA");
  converter.processLine("// a comment (with parentheses)");
  converter.processLine("int MessageBoxW(HWND hWnd);");
  EXPECT_EQ(converter.previousName(), "MessageBoxW");
}

// ---------------------------------------------------------------------------
// One line in, one wrapper (or nothing) out. `console` and `file` are the full
// expected bytes; a file of "" means the line was skipped.

struct LineCase {
  const char* what;
  std::string_view line;
  std::string_view console;
  std::string_view file;
};

// Test names then show what the case is about.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class WrapgenLine : public testing::TestWithParam<LineCase> {};

TEST_P(WrapgenLine, ConvertsOrSkipsTheLine) {
  const LineCase& c = GetParam();
  const Capture out = convert(c.line);
  EXPECT_EQ(out.console, c.console) << c.what;
  EXPECT_EQ(out.file, c.file) << c.what;
  EXPECT_EQ(out.notices, "") << c.what;
}

const LineCase kLineCases[] = {
    // Lines that are not declarations.
    {"blank line", " \t\v\f ", "", ""},
    {"comment indented by spaces", "    // int Foo(int a);", "", ""},
    {"comment indented by a tab", "\t// int Foo(int a);", "", ""},
    {"first line of a declaration that goes on", "BOOL Foo(int a,", "", ""},
    {"last line of a declaration that went on", "    int b);", "", ""},
    {"line starting with (", "(int a);", "", ""},
    {"line whose first ) is at position 0", ")int f(", "", ""},
    {"no parentheses", "enum int MAX_PATH = 260;", "", ""},

    // Lines that are.
    {"a ) before the ( still makes a declaration line", "a) int f(int x);", "Func name f\nparam = int x\n",
     "public static a) f(int x){\r\n    return ovk.internal.win32.winapi.f(x);\r\n}\r\n"},
    {"trailing comment is dropped", "int Beep(DWORD f, DWORD d); // makes a (sound)",
     "Func name Beep\nparam = DWORD f, DWORD d\n",
     "public static int Beep(DWORD f, DWORD d){\r\n    return ovk.internal.win32.winapi.Beep(f, d);\r\n}\r\n"},
    {"only the first of two declarations on a line", "int f(int a); int g(int b);", "Func name f\nparam = int a\n",
     "public static int f(int a){\r\n    return ovk.internal.win32.winapi.f(a);\r\n}\r\n"},
    {"uppercase A dropped without a twin", "int GetA();", "Func name Get\n",
     "public static int Get(){\r\n    return ovk.internal.win32.winapi.Get();\r\n}\r\n"},
    {"lowercase a and w stay", "int Formula(int w);", "Func name Formula\nparam = int w\n",
     "public static int Formula(int w){\r\n    return ovk.internal.win32.winapi.Formula(w);\r\n}\r\n"},
    {"void in capitals is void", "VOID Sleep(DWORD ms);", "Func name Sleep\nparam = DWORD ms\n",
     "public static VOID Sleep(DWORD ms){\r\n    ovk.internal.win32.winapi.Sleep(ms);\r\n}\r\n"},
    {"void* is not void", "void* Alloc(size_t n);", "Func name Alloc\nparam = size_t n\n",
     "public static void* Alloc(size_t n){\r\n    return ovk.internal.win32.winapi.Alloc(n);\r\n}\r\n"},
    {"voids is not void", "voids Alloc();", "Func name Alloc\n",
     "public static voids Alloc(){\r\n    return ovk.internal.win32.winapi.Alloc();\r\n}\r\n"},
    {"words between return type and name are dropped", "unsigned long int GetTickCount();",
     "Func name GetTickCount\n",
     "public static unsigned GetTickCount(){\r\n    return ovk.internal.win32.winapi.GetTickCount();\r\n}\r\n"},
    {"two spaces enclose an empty word", "int  Foo (int  a);", "Func name Foo\nparam = int  a\n",
     "public static int Foo(int  a){\r\n    return ovk.internal.win32.winapi.Foo(a);\r\n}\r\n"},
    {"a one-word head is type and name", "Foo(int a);", "Func name Foo\nparam = int a\n",
     "public static Foo Foo(int a){\r\n    return ovk.internal.win32.winapi.Foo(a);\r\n}\r\n"},
    {"a tab does not separate words", "int\tFoo(int\ta, char b);", "Func name int\tFoo\nparam = int\ta, char b\n",
     "public static int\tFoo int\tFoo(int\ta, char b){\r\n    return ovk.internal.win32.winapi.int\tFoo(int\ta, b);\r\n}\r\n"},
    {"parameter text is trimmed", "int f(  int a\t);", "Func name f\nparam = int a\n",
     "public static int f(int a){\r\n    return ovk.internal.win32.winapi.f(a);\r\n}\r\n"},
    {"blank-only parentheses are empty", "int f( \t );", "Func name f\n",
     "public static int f(){\r\n    return ovk.internal.win32.winapi.f();\r\n}\r\n"},
    {"modifiers are dropped", "void f(in int a, out int b, ref int c);", "Func name f\nparam = in int a, out int b, ref int c\n",
     "public static void f(in int a, out int b, ref int c){\r\n    ovk.internal.win32.winapi.f(a, b, c);\r\n}\r\n"},
    {"type alone passes the type", "int f(HWND, UINT);", "Func name f\nparam = HWND, UINT\n",
     "public static int f(HWND, UINT){\r\n    return ovk.internal.win32.winapi.f(HWND, UINT);\r\n}\r\n"},
    {"default value is passed", "int f(int a = 5);", "Func name f\nparam = int a = 5\n",
     "public static int f(int a = 5){\r\n    return ovk.internal.win32.winapi.f(5);\r\n}\r\n"},
    {"void parameter list passes void", "int f(void);", "Func name f\nparam = void\n",
     "public static int f(void){\r\n    return ovk.internal.win32.winapi.f(void);\r\n}\r\n"},
    {"stars", "int f(char *p, char * q, char **pp, char *, int n);",
     "Func name f\nparam = char *p, char * q, char **pp, char *, int n\n",
     "public static int f(char *p, char * q, char **pp, char *, int n){\r\n"
     "    return ovk.internal.win32.winapi.f(p, q, *pp, , n);\r\n}\r\n"},
    {"array brackets stay with the name", "void f(int a[4]);", "Func name f\nparam = int a[4]\n",
     "public static void f(int a[4]){\r\n    ovk.internal.win32.winapi.f(a[4]);\r\n}\r\n"},
    {"% and bytes above 127 are plain text", "int f%s\xC3\xA9(char* fmt%d, ...);",
     "Func name f%s\xC3\xA9\nparam = char* fmt%d, ...\n",
     "public static int f%s\xC3\xA9(char* fmt%d, ...){\r\n    return ovk.internal.win32.winapi.f%s\xC3\xA9(fmt%d, ...);\r\n}\r\n"},
    {"a byte above 127 is no whitespace", "int f(int \xA0);", "Func name f\nparam = int \xA0\n",
     "public static int f(int \xA0){\r\n    return ovk.internal.win32.winapi.f(\xA0);\r\n}\r\n"},
    {"linkage line", "extern (Windows):", "Func name extern\nparam = Windows\n",
     "public static extern extern(Windows){\r\n    return ovk.internal.win32.winapi.extern(Windows);\r\n}\r\n"},
    {"linkage attribute wins over the declaration after it", "extern (Windows) int Foo(int a);",
     "Func name extern\nparam = Windows\n",
     "public static extern extern(Windows){\r\n    return ovk.internal.win32.winapi.extern(Windows);\r\n}\r\n"},

    // Empty parameter pieces pass nothing; the signature keeps the text.
    {"trailing comma", "int f(int a,);", "Func name f\nparam = int a,\n",
     "public static int f(int a,){\r\n    return ovk.internal.win32.winapi.f(a);\r\n}\r\n"},
    {"leading comma", "int f(, int b);", "Func name f\nparam = , int b\n",
     "public static int f(, int b){\r\n    return ovk.internal.win32.winapi.f(b);\r\n}\r\n"},
    {"blank piece in the middle", "int f(int a, \t, int b);", "Func name f\nparam = int a, \t, int b\n",
     "public static int f(int a, \t, int b){\r\n    return ovk.internal.win32.winapi.f(a, b);\r\n}\r\n"},
    {"commas alone", "int f(,);", "Func name f\nparam = ,\n",
     "public static int f(,){\r\n    return ovk.internal.win32.winapi.f();\r\n}\r\n"},

    // Parameters with parentheses of their own: the list runs to the ")" that
    // closes it, and only commas outside the inner pairs separate arguments.
    {"a parenthesised type", "int send(SOCKET s, const(void)* buf, int len);",
     "Func name send\nparam = SOCKET s, const(void)* buf, int len\n",
     "public static int send(SOCKET s, const(void)* buf, int len){\r\n"
     "    return ovk.internal.win32.winapi.send(s, buf, len);\r\n}\r\n"},
    {"several on one line", "int sendto(SOCKET s, const(void)* buf, int len, int flags, const(sockaddr)* to, int tolen);",
     "Func name sendto\nparam = SOCKET s, const(void)* buf, int len, int flags, const(sockaddr)* to, int tolen\n",
     "public static int sendto(SOCKET s, const(void)* buf, int len, int flags, const(sockaddr)* to, int tolen){\r\n"
     "    return ovk.internal.win32.winapi.sendto(s, buf, len, flags, to, tolen);\r\n}\r\n"},
    {"a function type with commas inside", "void SetCb(void function(int, int) cb, int n);",
     "Func name SetCb\nparam = void function(int, int) cb, int n\n",
     "public static void SetCb(void function(int, int) cb, int n){\r\n"
     "    ovk.internal.win32.winapi.SetCb(cb, n);\r\n}\r\n"},
    {"an empty inner pair", "void Run(void delegate() dg);", "Func name Run\nparam = void delegate() dg\n",
     "public static void Run(void delegate() dg){\r\n    ovk.internal.win32.winapi.Run(dg);\r\n}\r\n"},
    {"nesting two deep", "int f(const(int function(const(char)*, int))* cbs, int n);",
     "Func name f\nparam = const(int function(const(char)*, int))* cbs, int n\n",
     "public static int f(const(int function(const(char)*, int))* cbs, int n){\r\n"
     "    return ovk.internal.win32.winapi.f(cbs, n);\r\n}\r\n"},
    {"unnamed parameters pass their last word", "int f(HWND, const(char)*, int);",
     "Func name f\nparam = HWND, const(char)*, int\n",
     "public static int f(HWND, const(char)*, int){\r\n"
     "    return ovk.internal.win32.winapi.f(HWND, const(char)*, int);\r\n}\r\n"},
    {"a star before the name and after the type", "int f(const(char) *s, const(int)* *pp);",
     "Func name f\nparam = const(char) *s, const(int)* *pp\n",
     "public static int f(const(char) *s, const(int)* *pp){\r\n    return ovk.internal.win32.winapi.f(s, pp);\r\n}\r\n"},
    {"whatever follows the closing ) is ignored", "int f(const(char)* s) nothrow; // g(x",
     "Func name f\nparam = const(char)* s\n",
     "public static int f(const(char)* s){\r\n    return ovk.internal.win32.winapi.f(s);\r\n}\r\n"},
    {"a plain list keeps its first ) when a pair follows", "int f(int a, char b) const(g(x), y)(z;",
     "Func name f\nparam = int a, char b\n",
     "public static int f(int a, char b){\r\n    return ovk.internal.win32.winapi.f(a, b);\r\n}\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, WrapgenLine, testing::ValuesIn(kLineCases));

// ---------------------------------------------------------------------------
// A declaration whose parameter list is not closed before a second "(".

TEST(WrapgenConverter, ReadsAFunctionPointerParameterBalanced) {
  const Capture out = convert(
      "int SetCbA(int a);\n"
      "\n"
      "void SetCbB(void (*fn)(int));\n"
      "int SetCbW(int a);\n");
  // SetCbB's list is closed once its inner pairs are counted, so the line is a
  // declaration: SetCbA's twin, it yields nothing, and SetCbW is its twin.
  EXPECT_EQ(out.console, "Func name SetCb\nparam = int a\n");
  EXPECT_EQ(out.file, "public static int SetCb(int a){\r\n    return ovk.internal.win32.winapi.SetCb(a);\r\n}\r\n");
  EXPECT_EQ(out.notices, "");
}

TEST(WrapgenConverter, SkipsAParameterListThatIsNeverClosedWithANotice) {
  const Capture out = convert(
      "int GetA(int a);\n"
      "HRESULT Query(const(GUID)* riid,\n"
      "    void** ppv);\n"
      "a) int f(int x\n"
      "int Put(void function(int) cb;\n"
      "int GetW(int w);\n");
  // The skipped lines leave previousName alone, so GetW is still GetA's twin.
  EXPECT_EQ(out.console, "Func name Get\nparam = int a\n");
  EXPECT_EQ(out.file, "public static int Get(int a){\r\n    return ovk.internal.win32.winapi.Get(a);\r\n}\r\n");
  EXPECT_EQ(out.notices,
            "wrapgen: line 2 skipped: no ')' closes its parameter list\n"
            "wrapgen: line 4 skipped: no ')' closes its parameter list\n"
            "wrapgen: line 5 skipped: no ')' closes its parameter list\n");
}

// ---------------------------------------------------------------------------
// Twins: only the first of consecutive declarations whose names differ in the
// last byte alone yields a wrapper.

struct TwinCase {
  const char* what;
  std::string_view input;
  std::string_view console;
};

// Test names then show what the case is about.
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.what; }

class WrapgenTwins : public testing::TestWithParam<TwinCase> {};

TEST_P(WrapgenTwins, YieldsTheExpectedWrappers) {
  const TwinCase& c = GetParam();
  EXPECT_EQ(convert(c.input).console, c.console) << c.what;
}

const TwinCase kTwinCases[] = {
    {"W before A", "int FooW();\nint FooA();\n", "Func name Foo\n"},
    {"skipped lines do not separate twins", "int FooA();\n\n// comment\nBOOL Bar(int a,\n  int b);\nint FooW();\n",
     "Func name Foo\n"},
    {"another declaration separates twins", "int FooA();\nint Bar();\nint FooW();\n",
     "Func name Foo\nFunc name Bar\nFunc name Foo\n"},
    {"three of a kind yield one", "int FooA();\nint FooW();\nint FooX();\n", "Func name Foo\n"},
    {"a final digit makes twins", "int Foo1();\nint Foo2();\n", "Func name Foo1\n"},
    {"one-byte names are twins", "int a();\nint b();\n", "Func name a\n"},
    {"the same name twice is a twin", "int Foo();\nint Foo();\n", "Func name Foo\n"},
    {"lengths matter", "int FooA();\nint FooAB();\n", "Func name Foo\nFunc name FooAB\n"},
    {"letter case matters", "int FooA();\nint fooW();\n", "Func name Foo\nFunc name foo\n"},
    {"the first twin gives the parameter text", "int FooW(int w);\nint FooA(int a, int b);\n",
     "Func name Foo\nparam = int w\n"},
    {"twins with parenthesised types", "int FooA(const(char)* s, int function(int, int) f);\nint FooW(const(wchar)* s);\n",
     "Func name Foo\nparam = const(char)* s, int function(int, int) f\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, WrapgenTwins, testing::ValuesIn(kTwinCases));

TEST(WrapgenSameStem, ComparesAllButTheLastByte) {
  EXPECT_TRUE(wrapgen::sameStem("FooA", "FooW"));
  EXPECT_TRUE(wrapgen::sameStem("a", "b"));
  EXPECT_TRUE(wrapgen::sameStem("Foo", "Foo"));
  EXPECT_FALSE(wrapgen::sameStem("FooA", "FoxA"));
  EXPECT_FALSE(wrapgen::sameStem("FooA", "fooA"));
  EXPECT_FALSE(wrapgen::sameStem("FooA", "FooAW"));
  EXPECT_FALSE(wrapgen::sameStem("Fo", "FooA"));
}

// ---------------------------------------------------------------------------
// Line splitting.

struct SplitCase {
  const char* what;
  std::string_view input;
  Lines lines;
};

const SplitCase kSplitCases[] = {
    {"empty input", "", {}},
    {"LF", "a\nbb\n", {"a", "bb"}},
    {"CR LF", "a\r\nbb\r\n", {"a", "bb"}},
    {"lone CR", "a\rbb\r", {"a", "bb"}},
    {"mixed", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
    {"last line without terminator", "a\nb", {"a", "b"}},
    {"empty lines stay", "\n\r\n\r", {"", "", ""}},
    {"CR CR LF is a line and an empty line", "a\r\r\nb", {"a", "", "b"}},
    {"LF CR is two terminators", "a\n\rb", {"a", "", "b"}},
    {"other control bytes are content", "a\tb\v\f\0z"sv, {std::string("a\tb\v\f\0z", 7)}},
};

// Test names then show what the case is about.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class WrapgenSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(WrapgenSplit, SplitsWholeInput) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(splitInChunks({c.input}), c.lines) << c.what;
}

TEST_P(WrapgenSplit, SplitsTheSameAtEveryChunkBoundary) {
  const SplitCase& c = GetParam();
  for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
    EXPECT_EQ(splitInChunks({c.input.substr(0, cut), "", c.input.substr(cut)}), c.lines)
        << c.what << ", cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < c.input.size(); ++i) bytes.push_back(c.input.substr(i, 1));
  EXPECT_EQ(splitInChunks(bytes), c.lines) << c.what << ", byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Table, WrapgenSplit, testing::ValuesIn(kSplitCases));

TEST(WrapgenSplitter, JoinsCarriageReturnAndLineFeedAcrossChunks) {
  EXPECT_EQ(splitInChunks({"ab\r", "\ncd\r", "e"}), (Lines{"ab", "cd", "e"}));
  // A line spread over three chunks.
  EXPECT_EQ(splitInChunks({"a", "b", "c\r", "\n"}), (Lines{"abc"}));
}

TEST(WrapgenSplitter, HandsOnEachLineBeforeTheNextChunk) {
  std::vector<std::string> lines;
  wrapgen::LineSplitter splitter;
  const auto onLine = [&lines](std::string_view line) { lines.emplace_back(line); };
  splitter.feed("one\r", onLine);
  // The CR ends the line at once, before it is known whether an LF follows.
  EXPECT_EQ(lines, (Lines{"one"}));
  splitter.feed("\ntw", onLine);
  EXPECT_EQ(lines, (Lines{"one"}));
  splitter.feed("o\n", onLine);
  EXPECT_EQ(lines, (Lines{"one", "two"}));
  splitter.finish(onLine);
  EXPECT_EQ(lines, (Lines{"one", "two"}));
}

TEST(WrapgenConverter, ConvertsLinesEndedByEveryTerminator) {
  std::string expected;
  for (std::string_view name : {"Beep", "Sleep", "Yield"}) {
    expected.append("public static int ").append(name).append("(){\r\n");
    expected.append("    return ovk.internal.win32.winapi.").append(name).append("();\r\n}\r\n");
  }
  EXPECT_EQ(convert("int Beep();\nint Sleep();\nint Yield();").file, expected);
  EXPECT_EQ(convert("int Beep();\r\nint Sleep();\r\nint Yield();\r\n").file, expected);
  EXPECT_EQ(convert("int Beep();\rint Sleep();\rint Yield();\r").file, expected);
}

}  // namespace
