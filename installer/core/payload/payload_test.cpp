/*
 * Checks the payload linked into the test against the fixture tree: first the tables and bytes in
 * memory, then the lookup by name, then the same bytes read through the executable's file. The
 * expected list fixes names and order, so it must change together with the fixture. The last test
 * covers string helpers and needs no payload.
 */
#include "payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_io.h"
#include "run_program.h"
#include "text.h"

namespace {

const std::string FIXTURE = "tests/fixtures/unit_payload/";

class PayloadTest : public ::testing::Test {
 protected:
  std::string bytes(int i) {
    return std::string(reinterpret_cast<const char*>(payload_data[i]), payload_sizes[i]);
  }
};

TEST_F(PayloadTest, TablesFollowTheInstallOrderAndHoldTheTreeBytes) {
  const std::vector<std::string> names = {
      "kestro",
      "otherlibs/LINUX64/empty.so",
      "arm/bin/arm-none-eabi-gcc",
      "arm/bin/gcc --> arm/bin/arm-none-eabi-gcc",
      "1.8.19/LINUX64/directory_criteria.txt",
      "1.8.19/LINUX64/locations.txt",
      "2.0.0/LINUX64/directory_criteria.txt",
      "2.0.0/LINUX64/locations.txt",
      "kestrokit.txt",
  };
  // Stops here on a mismatch, since the loop below indexes both lists by the same number.
  ASSERT_EQ(PAYLOAD_COUNT, static_cast<int>(names.size()));
  for (int i = 0; i < PAYLOAD_COUNT; ++i) {
    EXPECT_EQ(payload_names[i], names[i]);
    const std::string& name = names[i];
    // A link entry carries its target in its name and has no bytes, so there is no fixture file to
    // compare.
    if (name.find(" --> ") != std::string::npos) {
      EXPECT_EQ(payload_sizes[i], 0u) << name;
      continue;
    }
    EXPECT_EQ(bytes(i), read_file(source_path(FIXTURE + name))) << name;
  }
  EXPECT_EQ(bytes(PAYLOAD_COUNT - 1), "1.57");
}

TEST_F(PayloadTest, EmptyEntriesPointAtTheNextEntry) {
  int empty = payload_find("otherlibs/LINUX64/empty.so");
  int link = payload_find("arm/bin/gcc --> arm/bin/arm-none-eabi-gcc");
  ASSERT_GE(empty, 0);
  ASSERT_GE(link, 0);
  // Size 0 moves the next start by nothing; neither entry is the last, so index + 1 stays within
  // the table.
  EXPECT_EQ(payload_data[empty], payload_data[empty + 1]);
  EXPECT_EQ(payload_data[link], payload_data[link + 1]);
  // Entries lie back to back without padding: payload_file relies on this when it takes the sum of
  // the sizes as the blob's length.
  for (int i = 1; i < PAYLOAD_COUNT; ++i)
    EXPECT_EQ(payload_data[i], payload_data[i - 1] + payload_sizes[i - 1]);
}

TEST_F(PayloadTest, FindMatchesWholeNamesOnly) {
  EXPECT_EQ(payload_find("kestro"), 0);
  EXPECT_EQ(payload_find("kestrokit.txt"), PAYLOAD_COUNT - 1);
  EXPECT_EQ(payload_find("kestrokit"), -1);       // proper prefix
  EXPECT_EQ(payload_find("1.8.19/LINUX64"), -1);  // a folder has no entry
  EXPECT_EQ(payload_find("KESTRO"), -1);          // case matters
  EXPECT_EQ(payload_find("absent.txt"), -1);
}

// The install and --check read the entries' bytes from the executable's own
// file: each one must be found there exactly where the mapping puts it.
TEST_F(PayloadTest, EachEntryLiesInTheExecutablesFileWhereTheMappingSays) {
  // Owns the descriptor that each ReadFrom below borrows, so it stays in scope for the whole loop.
  const PayloadFile file = payload_file();
  ASSERT_TRUE(file.fd);
  for (int i = 0; i < PAYLOAD_COUNT; ++i) {
    std::string read(payload_sizes[i], '\0');
    const ReadFrom at = payload_in_file(file, i);
    ASSERT_EQ(at.fd, file.fd.get());
    ASSERT_TRUE(pread_exact(at.fd, read.data(), read.size(), at.offset)) << i;
    EXPECT_EQ(read, bytes(i)) << payload_names[i];
  }
}

TEST_F(PayloadTest, NameHelpers) {
  // The result points just past the prefix: an empty string when nothing follows, null when the
  // prefix does not match.
  EXPECT_STREQ(after_prefix("libraries/SPI/SPI.h", "libraries/"), "SPI/SPI.h");
  EXPECT_STREQ(after_prefix("abc", "abc"), "");
  EXPECT_EQ(after_prefix("lib", "libraries/"), nullptr);
  EXPECT_TRUE(ends_with("Base.class", ".class"));
  EXPECT_TRUE(ends_with(".class", ".class"));
  EXPECT_FALSE(ends_with("class", ".class"));  // shorter than the suffix
  EXPECT_FALSE(ends_with("Base.clas", ".class"));
}

}  // namespace
