/*
 * Checks that a build record survives the trip through its text form and that damaged text is
 * refused. Each test starts from one sample record, changes the fields it is about, writes it and
 * reads the text back. Equality of whole records or single fields shows that nothing was lost,
 * while the damage tests expect no record at all.
 */
#include "build_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using build_record::Record;

// Leaves taken and probes at their defaults, so tests about those fields set them themselves.
Record sample() {
  Record r;
  r.invocation = {"dmd  -g -debug -oddebug -makedeps=debug/quarvex.deps -of./debug/app \"/w/app.d\"", "", "/usr/lib",
                  std::nullopt, "dmd"};
  r.compiler = {123456, 1700000000123456789};
  r.start = 1700000001000000000;
  r.outputs = {{"./debug/app", {98765, 1700000002000000000}}};
  r.inputs = {{"/w/app.d", {10, 1699999999000000000}}, {"../outside inc/x.d", {0, 0}}};
  return r;
}

TEST(BuildRecordTest, ReadGivesBackWhatWriteWrote) {
  std::vector<std::pair<const char*, Record>> cases;
  cases.emplace_back("a typical record", sample());
  cases.emplace_back("nothing but defaults", Record{});
  Record bytes = sample();
  // Fields are length-prefixed: line ends, NUL and the record's own key words
  // inside values are plain bytes.
  bytes.invocation.commandLine = "dmd \"a\nb.d\"\r\ninput 1 2 3\n"s;
  bytes.invocation.responseFile = "-g\n-of./debug/app\n\"/w/app.d\"\n";
  bytes.invocation.lib = "";
  // The s suffix keeps the bytes after the NUL: the value has four bytes, where a plain literal
  // would end at "-w".
  bytes.invocation.dflags = "-w\0x"s;
  bytes.inputs.push_back({"end 0000000000000000\n", {1, -5}});
  // The largest size and the smallest time. The latter is spelled as a subtraction because
  // 9223372036854775808 does not fit a signed 64-bit literal.
  bytes.inputs.push_back({"", {18446744073709551615ull, -9223372036854775807 - 1}});
  cases.emplace_back("awkward bytes and extreme numbers", bytes);
  Record unset = sample();
  unset.invocation.lib.reset();
  unset.invocation.dflags = "";
  cases.emplace_back("an unset LIB and an empty DFLAGS", unset);
  for (const auto& [name, record] : cases) {
    SCOPED_TRACE(name);
    const std::optional<Record> back = build_record::read(build_record::write(record));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, record);
  }
  // Unset and empty are different environments for the compiler.
  Record empty = sample();
  empty.invocation.lib = "";
  EXPECT_NE(build_record::write(empty), build_record::write(unset));
}

TEST(BuildRecordTest, KeepsTheMomentTheStampsWereTaken) {
  Record r = sample();
  r.taken = 1700000003000000000;
  const std::optional<Record> back = build_record::read(build_record::write(r));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->taken, r.taken);
  EXPECT_EQ(Record{}.taken, std::numeric_limits<std::int64_t>::max());
}

TEST(BuildRecordTest, ARecordCutShortOrDamagedIsMalformed) {
  const std::string whole = build_record::write(sample());
  // Starts with the empty text and stops one byte short of the whole, which does read.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(build_record::read(whole.substr(0, n))) << "cut after " << n << " bytes";
  }
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::string damaged = whole;
    // Flipping one bit makes every byte differ: a line feed, 0x0A, becomes 0x2A, and a letter only
    // changes case, so the reader must tell "a" from "A".
    damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
    EXPECT_FALSE(build_record::read(damaged)) << "byte " << i << " changed";
  }
  EXPECT_FALSE(build_record::read(std::string(whole.size(), '\0')));
  EXPECT_FALSE(build_record::read(whole + "\n"));
  EXPECT_FALSE(build_record::read(whole + whole));
}

TEST(BuildRecordTest, KeepsWhereTheCompilerLookedAndFoundNone) {
  Record r = sample();
  platform::FolderStamp linked;
  linked.entry = {{1, 2, 0}, 1699999999000000000};
  linked.linkTarget = platform::EntryStamp{{1, 3, 4}, -7};
  // One folder has names, a line end inside one of them, and a link's stamp; the other has neither
  // names nor stamp.
  r.probes = {{"/w", "/w/../vendor"},
              {{"b.extra", 2}, {"cfg", 1}},
              {{"/w/views", {"a.txt", "name 1 2\n"}, linked}, {"/w/none", {}, std::nullopt}}};
  const std::string text = build_record::write(r);
  const std::optional<Record> back = build_record::read(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->probes, r.probes);
  // The sample's probes are empty, so only this text has cuts that fall inside filled probe
  // fields.
  for (std::size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(build_record::read(text.substr(0, n))) << "cut after " << n << " bytes";
  }
}

}  // namespace
