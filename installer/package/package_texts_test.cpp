/*
 * Feeds small properties texts, as strings held in memory, to the package checks and compares the
 * error messages that come back. Good base texts pass first, then each case breaks one thing,
 * mostly by appending a line, since a later key replaces an earlier one. The rule cases compare
 * only the start of the first error, while the recipe cases compare the whole list, so there an
 * extra error fails too. The remaining tests pin down the name, UTF-8 and properties parsing that
 * those checks build on.
 */
#include "package_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// All five facts are present, so a case can append a second package= or platform= line to replace
// one value and keep the other four valid.
const char* FACTS =
    "package=kestro\nmaintainer=K\nwebsite=https://k.example/\nplatform=K boards\nprograms=kestro_tools\n";
// The two boards identify their ports by different properties, vid and boardName, and both must be
// accepted.
const char* BOARDS =
    "a.name=A\na.upload_port.0.vid=0x16c0\nb.name=B\nb.upload_port.0.boardName=Kestro Iris\n";
// Refers to all three tools that the test passes in, two through required entries and one through
// a {runtime.tools.NAME.path} reference.
const char* PLATFORM =
    "pluggable_discovery.required.0=kestro:kestro_discovery\npluggable_monitor.required.kestro=kestro:kestro_"
    "monitor\n"
    "tools.x.cmd.path={runtime.tools.kestro_tools.path}\n";

// Runs the reader and the rule check into one list, so errors from the facts come before those
// from the boards and platform. The cases that look only at the first error depend on this order.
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
  // The unbroken texts must give no error at all; otherwise the first error in a case below could
  // come from the base texts and not from its own change.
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
      {std::string(FACTS) + "platform=K\xff boards\n", BOARDS, PLATFORM, all,
       "ide2/package.txt: \"K\xff boards\" is not UTF-8 text"},
      {FACTS,
       BOARDS,
       PLATFORM,
       {"kestro_discovery", "kestro_monitor", "kestro_tools", "my tool#1?x"},
       "tool \"my tool#1?x\" (a folder of the tools): its name may hold only letters"},
      {FACTS,
       BOARDS,
       PLATFORM,
       {"kestro_discovery", "kestro_monitor", "kestro_tools", "caf\xe9"},
       "tool \"(not UTF-8)\" (a folder of the tools): its name may hold only letters"},
      {FACTS, std::string(BOARDS) + "a.name=A\xc3\x28\n", PLATFORM, all,
       "ide2/boards.txt: the name of board a is not UTF-8 text"},
      {FACTS, BOARDS, "pluggable_monitor.required.kestro=kestro:kestro_monitor\n", all,
       "ide2/platform.txt: no pluggable_discovery.required.0=kestro:TOOL"},
      {FACTS, BOARDS, "pluggable_discovery.required.0=kestro:kestro_discovery\n", all,
       "ide2/platform.txt: no pluggable_monitor.required.kestro=kestro:TOOL"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> errors = errors_of(c.facts, c.boards, c.platform, c.tools);
    // ASSERT, not EXPECT, because front() on an empty vector is undefined and the test must stop
    // before it.
    ASSERT_FALSE(errors.empty()) << c.error;
    // rfind with position 0 matches only at the start, so a case gives the beginning of a message
    // and leaves its ending free.
    EXPECT_EQ(errors.front().rfind(c.error, 0), 0u) << errors.front();
  }
}

// Names that become file names and URLs, and the texts of the index.
TEST(PackageTextsTest, NamesAndUtf8AtTheirEdges) {
  for (const char* good : {"kestro_tools", "arm-none-eabi", "1.57", "a.b-c_D9"})
    EXPECT_TRUE(package_name_ok(good)) << good;
  // The last name is valid UTF-8 and still refused: a name is limited to ASCII characters, which
  // is stricter than utf8_ok.
  for (const char* bad : {"", ".", "..", "my tool", "a#b", "a?b", "a/b", "a%20b", "caf\xc3\xa9"})
    EXPECT_FALSE(package_name_ok(bad)) << bad;
  // One to four byte sequences, up to f4 8f bf bf, which is U+10FFFF, the last code point.
  for (const char* good :
       {"", "plain", "caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"})
    EXPECT_TRUE(utf8_ok(good)) << good;
  // In order: a byte that never occurs, a cut sequence, a wrong second byte, two overlong forms of
  // '/', the surrogate U+D800, U+110000 just past the end, and a sequence cut off after good text.
  for (const char* bad : {"\xff", "\xc3", "\xc3\x28", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                          "\xf4\x90\x80\x80", "a\xe2\x82"})
    EXPECT_FALSE(utf8_ok(bad)) << bad;
}

TEST(PackageTextsTest, PropertiesReadAsTheClientReadsThem) {
  // The spaces around the first a.name must be trimmed, or it would stay as a separate key beside
  // the later a.name=B. A value runs from the first '=', so b.x keeps "1=2".
  const Properties p = read_properties("# comment\n a.name = A \r\nno equals sign\na.name=B\n\nb.x=1=2\n");
  EXPECT_EQ(p, (Properties{{"a.name", "B"}, {"b.x", "1=2"}}));
  EXPECT_EQ(board_ids(read_properties(BOARDS)), (std::vector<std::string>{"a", "b"}));
}

}  // namespace

namespace {

// What a build engine given the board alone would meet: a name that only a
// menu gives, a name nothing gives, a program that the tool lacks.
TEST(PackageTextsTest, RecipesResolveForEveryBoardAlone) {
  // Board a has its own build.fcpu besides the menu's, so it resolves with no menu chosen. The
  // second case adds a board b that has only the menu's value and must fail.
  const std::string boards =
      "a.name=A\na.build.toolchain={runtime.tools.arm.path}/bin/\na.build.command.ar=gcc-ar\n"
      "a.build.fcpu=600\na.menu.speed.450.build.fcpu=450\n";
  // build.flags.defs is empty but defined, which counts as given; the third case drops the line
  // and gets an error. The tools.loader pattern is no recipe, so its unresolved names are not
  // reported.
  const std::string platform =
      "build.flags.defs=\n"
      "recipe.ar.pattern=\"{build.toolchain}{build.command.ar}\" rcs \"{archive_file_path}\" "
      "{build.flags.defs}\n"
      "recipe.c.o.pattern=\"{build.toolchain}gcc\" -DF_CPU={build.fcpu} {includes} \"{source_file}\"\n"
      "tools.loader.upload.pattern=\"{cmd.path}/x\" {upload.port.address}\n";
  // Paths are relative to the tool's folder: {build.toolchain}{build.command.ar} expands to
  // {runtime.tools.arm.path}/bin/gcc-ar, which is looked up as bin/gcc-ar under arm.
  const ToolFiles tools = {{"arm", {"bin/gcc-ar", "bin/gcc"}}};
  const struct {
    std::string boards, platform;
    ToolFiles tools;
    std::vector<std::string> errors;
  } cases[] = {
      {boards, platform, tools, {}},
      {boards + "b.name=B\nb.build.toolchain={runtime.tools.arm.path}/bin/\nb.build.command.ar=gcc-ar\n"
                "b.menu.speed.450.build.fcpu=450\n",
       platform,
       tools,
       {"ide2/platform.txt: recipe.c.o.pattern needs {build.fcpu}, which board b does not give (a menu's "
        "choice "
        "does not count: a build engine given the board alone has none)"}},
      {boards,
       "recipe.ar.pattern=\"{build.toolchain}{build.command.ar}\" {build.flags.defs}\n",
       tools,
       {"ide2/platform.txt: recipe.ar.pattern needs {build.flags.defs}, which board a does not give (a "
        "menu's "
        "choice does not count: a build engine given the board alone has none)"}},
      {boards,
       platform,
       {{"arm", {"bin/gcc", "bin/ar"}}},
       {"ide2/platform.txt: recipe.ar.pattern runs bin/gcc-ar of tool arm for board a, and that tool's "
        "archive "
        "has no such file"}},
      // What the engines fill, a shell's variable, and a key for this host.
      {boards + "a.build.extra.linux=-DX\n",
       std::string(platform) +
           "recipe.hooks.prebuild.1.pattern=sh -c \"echo ${HOME} {software} {build.board} {build.extra}\"\n",
       tools,
       {}},
      {boards,
       std::string(platform) + "recipe.size.pattern.linux=\"{build.toolchain}gcc\" {build.nowhere}\n",
       tools,
       {"ide2/platform.txt: recipe.size.pattern needs {build.nowhere}, which board a does not give (a menu's "
        "choice "
        "does not count: a build engine given the board alone has none)"}},
      // A key that names itself stops, and is named.
      {boards + "a.build.loop={build.loop}\n",
       std::string(platform) + "recipe.size.pattern=\"{build.toolchain}gcc\" {build.loop}\n",
       tools,
       {"ide2/platform.txt: recipe.size.pattern needs {build.loop}, which board a does not give (a menu's "
        "choice "
        "does not count: a build engine given the board alone has none)"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    check_build_recipes(read_properties(c.boards), read_properties(c.platform), c.tools, errors);
    // Compares the full list, so a second report of the same name or an error for the other board
    // would fail.
    EXPECT_EQ(errors, c.errors) << c.platform;
  }
}

}  // namespace
