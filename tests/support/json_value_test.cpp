// The IDE 2.x client's reader decides whether what a tool wrote is valid
// JSON; a reader that let a fault through would hide the tool's.
#include "json_value.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonValueTest, ReadsAStreamOfValuesAndTellsCutShortFromInvalid) {
  const std::string stream = "{\"a\":[1,true,null,\"\\u00e9\"],\"b\":{\"c\":-2.5}}\n{\"d\":\"x\"} ";
  std::size_t pos = 0;
  Json v;
  std::string error;
  ASSERT_EQ(read_json(stream, pos, v, error), JsonRead::VALUE) << error;
  EXPECT_EQ(v["a"].items.size(), 4u);
  EXPECT_EQ(v["a"].items[0].number, 1);
  EXPECT_TRUE(v["a"].items[1].boolean);
  EXPECT_EQ(v["a"].items[2].type, Json::Type::NUL);
  EXPECT_EQ(v["a"].items[3].text, "\xc3\xa9");
  EXPECT_EQ(v["b"]["c"].number, -2.5);
  EXPECT_EQ(v["missing"].type, Json::Type::NUL);
  ASSERT_EQ(read_json(stream, pos, v, error), JsonRead::VALUE) << error;
  EXPECT_EQ(v["d"].text, "x");
  EXPECT_EQ(read_json(stream, pos, v, error), JsonRead::INCOMPLETE);  // only white space is left

  const struct {
    std::string text;
    JsonRead read;
  } cases[] = {
      {"{\"a\":", JsonRead::INCOMPLETE},
      {"{\"a\":\"unterminated", JsonRead::INCOMPLETE},
      {"[1,2", JsonRead::INCOMPLETE},
      {"{\"a\":1,\"a\":2}", JsonRead::INVALID},  // a repeated key
      {"{a:1}", JsonRead::INVALID},
      {"{\"a\":01}", JsonRead::INVALID},
      {"{\"a\":\"\xff\"}", JsonRead::INVALID},  // not UTF-8
      {"{\"a\":\"tab\there\"}", JsonRead::INVALID},
      {"{\"a\":1,}", JsonRead::INVALID},
      {"nul", JsonRead::INCOMPLETE},
      {"nulx", JsonRead::INVALID},
      {std::string(65, '[') + std::string(65, ']'), JsonRead::INVALID},  // nested too deep
      {std::string(64, '[') + std::string(64, ']'), JsonRead::VALUE},
  };
  for (const auto& c : cases) {
    std::size_t at = 0;
    error.clear();
    EXPECT_EQ(read_json(c.text, at, v, error), c.read) << c.text;
    if (c.read == JsonRead::INVALID) {
      EXPECT_FALSE(error.empty()) << c.text;
    }
    if (c.read != JsonRead::VALUE) {
      EXPECT_EQ(at, 0u) << c.text;
    }
  }
}

}  // namespace
