#include "package_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* FACTS =
    "package=kestro\nmaintainer=K\nwebsite=https://k.example/\nplatform=K boards\nprograms=kestro_tools\n";
const char* BOARDS =
    "a.name=A\na.upload_port.0.vid=0x16c0\nb.name=B\nb.upload_port.0.boardName=Kestro Iris\n";
const char* PLATFORM =
    "pluggable_discovery.required.0=kestro:kestro_discovery\npluggable_monitor.required.kestro=kestro:kestro_"
    "monitor\n"
    "tools.x.cmd.path={runtime.tools.kestro_tools.path}\n";

std::vector<std::string> errors_of(const std::string& facts_text, const std::string& boards_text,
                                   const std::string& platform_text, const std::vector<std::string>& tools) {
  std::vector<std::string> errors;
  const PackageFacts facts = read_package_facts(facts_text, errors);
  check_package_rules(facts, read_properties(boards_text), read_properties(platform_text), platform_text,
                      boards_text, tools, errors);
  return errors;
}

// Each rule a package must keep, broken once, names its file and the rule.
TEST(PackageTextsTest, EachBrokenRuleIsNamed) {
  const std::vector<std::string> all = {"kestro_discovery", "kestro_monitor", "kestro_tools"};
  EXPECT_EQ(errors_of(FACTS, BOARDS, PLATFORM, all), std::vector<std::string>{});
  const struct {
    std::string facts, boards, platform;
    std::vector<std::string> tools;
    std::string error;
  } cases[] = {
      {FACTS, std::string(BOARDS) + "c.name=C\n", PLATFORM, all,
       "ide2/boards.txt: board c has no upload_port identification"},
      {FACTS,
       BOARDS,
       PLATFORM,
       {"kestro_monitor", "kestro_tools"},
       "ide2/platform.txt: pluggable_discovery.required.0=kestro:kestro_discovery names no tool archive"},
      {FACTS,
       BOARDS,
       PLATFORM,
       {"kestro_discovery", "kestro_tools"},
       "ide2/platform.txt: pluggable_monitor.required.kestro=kestro:kestro_monitor names no tool archive"},
      {FACTS, BOARDS, std::string(PLATFORM) + "compiler.path={runtime.tools.gcc.path}/\n", all,
       "ide2/platform.txt: {runtime.tools.gcc.path} names no tool archive"},
      {FACTS, std::string(BOARDS) + "a.build.toolchain={runtime.tools.avr.path}/bin/\n", PLATFORM, all,
       "ide2/boards.txt: {runtime.tools.avr.path} names no tool archive"},
      {"package=kestro\n", BOARDS, PLATFORM, all, "ide2/package.txt: maintainer= is missing"},
      {std::string(FACTS) + "package=kes tro\n", BOARDS, PLATFORM, all,
       "ide2/package.txt: \"kes tro\" may hold only letters"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> errors = errors_of(c.facts, c.boards, c.platform, c.tools);
    ASSERT_FALSE(errors.empty()) << c.error;
    EXPECT_EQ(errors.front().rfind(c.error, 0), 0u) << errors.front();
  }
}

TEST(PackageTextsTest, PropertiesReadAsTheClientReadsThem) {
  const Properties p = read_properties("# comment\n a.name = A \r\nno equals sign\na.name=B\n\nb.x=1=2\n");
  EXPECT_EQ(p, (Properties{{"a.name", "B"}, {"b.x", "1=2"}}));
  EXPECT_EQ(board_ids(read_properties(BOARDS)), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
