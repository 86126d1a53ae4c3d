/*
 * Checks the platform functions against the real system: a variable set and removed, digests
 * compared with known answers and with each other, the shape of the process tag, and a plausible
 * range for the free memory. The digest tests go through a helper that hashes in one piece and
 * returns hexadecimal text, which then serves as the reference for hashing in pieces.
 */
#include "platform_system.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

TEST(PlatformEnvTest, UnsetEnvLeavesTheVariableUnset) {
  platform::setEnv("QX_PLATFORM_TEST_VAR", "x");
  ASSERT_EQ(platform::getEnv("QX_PLATFORM_TEST_VAR"), "x");
  platform::unsetEnv("QX_PLATFORM_TEST_VAR");
  EXPECT_EQ(platform::getEnv("QX_PLATFORM_TEST_VAR"), std::nullopt);
  // Nothing there is unset already.
  platform::unsetEnv("QX_PLATFORM_TEST_VAR");
  EXPECT_EQ(platform::getEnv("QX_PLATFORM_TEST_VAR"), std::nullopt);
}

std::string digestOf(std::string_view bytes) { return platform::hex(platform::sha256(bytes)); }

TEST(PlatformDigestTest, Sha256GivesTheKnownAnswers) {
  struct Case {
    std::string bytes;
    std::string_view digest;
  };
  // The third message has 56 bytes; with the padding's marker byte and 8-byte length that makes
  // 65, one over a block. The last fills exactly 15625 blocks, so its padding takes a block of its
  // own.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks: the padding no longer fits the first.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 16));
    EXPECT_EQ(digestOf(c.bytes), c.digest);
  }
}

TEST(PlatformDigestTest, Sha256IsTheSameHoweverTheBytesAreCutAndStartsOverAfterFinish) {
  std::string bytes;
  for (std::uint32_t i = 0; bytes.size() < 300000; ++i) bytes.push_back(static_cast<char>((i * 2654435761u) >> 24));
  const std::string whole = digestOf(bytes);
  platform::Sha256 hash;
  // Sizes just below and above the 64-byte block make the cuts drift across its boundaries. One
  // object serves every round, so a finish that left anything behind would spoil the next digest.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{4097}}) {
    SCOPED_TRACE(piece);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      hash.update(std::string_view(bytes).substr(at, piece));
      // An empty piece must change nothing.
      hash.update({});
    }
    EXPECT_EQ(platform::hex(hash.finish()), whole);
  }
  EXPECT_EQ(platform::hex(hash.finish()), digestOf(""));
  platform::Sha256 moved(std::move(hash));
  moved.update("abc");
  EXPECT_EQ(platform::hex(moved.finish()), digestOf("abc"));
}

TEST(PlatformTagTest, ProcessTagIsOneNameForTheProcess) {
  const std::string tag = platform::processTag();
  EXPECT_EQ(platform::processTag(), tag);
  // At least one digit of process ID, the hyphen and 16 hexadecimal digits.
  EXPECT_GE(tag.size(), 18u);
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef-"), std::string::npos) << tag;
}

}  // namespace

TEST(PlatformMemoryTest, AvailableMemoryIsSomeOfWhatTheMachineHas) {
  const std::optional<std::uint64_t> available = platform::availableMemory();
  ASSERT_TRUE(available.has_value());
  // More than a test binary needs, less than any machine this runs on has.
  EXPECT_GT(*available, std::uint64_t{64} << 20);
  EXPECT_LT(*available, std::uint64_t{1} << 44);
}
