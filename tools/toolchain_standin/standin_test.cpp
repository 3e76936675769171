/*
 * Checks that written ELF images and archives read back unchanged, that damaged ones are refused
 * with an exact message, that Intel HEX output matches to the character, and that source_scan
 * reports the right includes and first error. The table tests pair an input with the message
 * expected of it, where an empty message means success, so one loop covers both outcomes. ASSERT
 * guards whatever later lines index into, and EXPECT lets the remaining cases run after a failure.
 */
#include <gtest/gtest.h>

#include "standin_formats.h"
#include "standin_source.h"

using namespace standin;

TEST(StandinFormatsTest, WhatIsWrittenReadsBack) {
  Elf program;
  program.executable = true;
  program.entry = 0x60000000;
  // The sections touch: 0x60000000 plus 6 is 0x60000006, and 2 more is 0x60000008. The .data
  // string needs its explicit length, since a plain literal would end at the leading zero byte.
  // The .bss section holds no bytes, so its size of 40 has to survive on its own.
  program.sections = {{".text", 0x60000000, 6, false, "abcdef"},
                      {".data", 0x60000006, 2, false, std::string("\0\1", 2)},
                      {".bss", 0x60000008, 40, true, {}}};
  Elf read;
  std::string err;
  ASSERT_TRUE(elf_read(elf_write(program), &read, &err)) << err;
  ASSERT_EQ(read.sections.size(), 3u);
  EXPECT_TRUE(read.executable);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.sections[i].name, program.sections[i].name);
    EXPECT_EQ(read.sections[i].address, program.sections[i].address);
    EXPECT_EQ(read.sections[i].size, program.sections[i].size);
    EXPECT_EQ(read.sections[i].bytes, program.sections[i].bytes);
  }
  // The table prints addresses in decimal, and its total of 48 is 6 + 2 + 40, so .bss counts
  // although it stores nothing.
  EXPECT_EQ(size_sysv_text("b.elf", read),
            "b.elf  :\n"
            "section                    size       addr\n"
            ".text                         6 1610612736\n"
            ".data                         2 1610612742\n"
            ".bss                         40 1610612744\n"
            "Total                        48\n\n\n");

  // Names of 16 characters and more go to the long-name table.
  const std::vector<ArMember> members = {
      {"main.cpp.o", "odd"}, {"HardwareSerial.cpp.o", "even"}, {"x.o", ""}};
  std::vector<ArMember> back;
  // Three bytes of "odd" make ar pad to an even offset before the next header. That pad must not
  // come back as data, and the empty last member must not be lost.
  const std::string archive = ar_write(members);
  ASSERT_TRUE(ar_read(archive, &back, &err)) << err;
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].name, members[i].name);
    EXPECT_EQ(back[i].bytes, members[i].bytes);
  }
  EXPECT_EQ(ar_write(members), archive) << "the same objects give the same archive";
}

TEST(StandinFormatsTest, BrokenFilesAreRefusedNotRead) {
  Elf program;
  program.sections = {{".text", 0, 4, false, "abcd"}};
  const std::string elf = elf_write(program);
  // Five bytes is an odd size, so even with ar's pad byte at the end, dropping two bytes below
  // cuts into the member's data.
  const std::string archive = ar_write({{"a.o", "12345"}});
  // An ELF header takes at least 52 bytes, so a 51-byte prefix cannot hold one. The bare "!<arch>"
  // line is a valid archive with no members, while "/9" refers to a long-name table that is not
  // there.
  struct Case {
    std::string bytes;
    bool is_elf;
    std::string why;
  } cases[] = {
      {"", true, "file format not recognized"},
      {elf.substr(0, 51), true, "file format not recognized"},
      {elf.substr(0, elf.size() - 1), true, "section table out of bounds"},
      {"!<arch>\n", false, ""},
      {"!<arch\n", false, "file format not recognized"},
      {archive.substr(0, archive.size() - 2), false, "malformed archive"},
      {std::string("!<arch>\n/9              0           0     0     644     1         `\nx"), false,
       "malformed archive"},
      {std::string("!<arch>\na/b/            0           0     0     644     1         `\nx"), false,
       "malformed archive"},
  };
  for (const Case& c : cases) {
    std::string err;
    Elf e;
    std::vector<ArMember> m;
    const bool ok = c.is_elf ? elf_read(c.bytes, &e, &err) : ar_read(c.bytes, &m, &err);
    EXPECT_EQ(ok, c.why.empty()) << c.bytes.size();
    // On success `why` is empty, so this also requires that a good read leaves no message behind.
    EXPECT_EQ(err, c.why);
  }
}

// Each record's checksum makes its bytes sum to zero; a 64 KiB boundary
// gets a new upper address and no record crosses it.
TEST(StandinFormatsTest, IntelHexAsLoadersCheckIt) {
  // Only two bytes fit below 0x60010000, so "AB" goes at FFFE and "CD" at 0000 under the new upper
  // address 6001. For the first data record 02+FF+FE+00+41+42 is 0x282, and 7E brings its low byte
  // to zero.
  EXPECT_EQ(ihex_write({{0x6000FFFE, "ABCD"}}),
            ":0200000460009A\n"
            ":02FFFE0041427E\n"
            ":02000004600199\n"
            ":02000000434477\n"
            ":00000001FF\n");
}

TEST(StandinSourceTest, IncludesLinesAndTheFirstError) {
  struct Case {
    std::string text;
    std::string error;  // file:line:col: words, or empty
  } cases[] = {
      {"#include <Arduino.h>\nvoid f() { g(\"}\", '{'); } // }\n/* { */", ""},
      {"#line 1 \"/s/My Sketch.ino\"\nvoid setup() {\n  pinMode(13, OUTPUT);\n\n",
       "/s/My Sketch.ino:2:23: expected '}' at end of input"},
      {"#line 7 \"/s/Q\\\"N.ino\"\nvoid f() {", "/s/Q\"N.ino:7:11: expected '}' at end of input"},
      // What the preprocessor splices or drops, and literals that hold
      // brackets, are no syntax error.
      {"#define CHECK(x) do { \\\n    if (!(x)) return; \\\n  } while (0)\nint a;", ""},
      {"#ifdef __AVR__\n}\n#else\nint b;\n#endif\n", ""},
      {"long x = 1'000'000; char q = 'a';\nconst char* r = R\"x(a\")\" ))x\";", ""},
      {"const char* s = \"a\\\nb\";\n}", "a.cpp:3:1: expected declaration before '}' token"},
      {"#line 2147483647\nint a;\n\n}\n", "a.cpp:2147483649:1: expected declaration before '}' token"},
      {"#line 2147483648\n}\n", "a.cpp:2:1: expected declaration before '}' token"},
      {"void f() { g(1]; }", "a.cpp:1:15: expected ')' before ']' token"},
      {"}\n", "a.cpp:1:1: expected declaration before '}' token"},
      {"int x; /* never closed", "a.cpp:1:8: unterminated comment"},
      {"const char* s = \"open;\n", "a.cpp:1:17: missing terminating \" character"},
  };
  for (const Case& c : cases) {
    // "a.cpp" shows up in a result only where no #line has named another file.
    const SourceScan s = source_scan(c.text, "a.cpp");
    const std::string got = s.broken ? s.error_at.file + ":" + std::to_string(s.error_at.line) + ":" +
                                           std::to_string(s.error_at.column) + ": " + s.error
                                     : "";
    EXPECT_EQ(got, c.error) << c.text;
  }
  // Includes in a branch the -D names drop are not read; under a condition
  // the scan cannot decide they are read, and may be missing.
  const SourceScan s = source_scan(
      "  #  include \"wiring.h\"\n#include <SPI.h>\n#ifdef __AVR__\n#include <avr/io.h>\n#elif defined(ARM)\n"
      "#include <arm.h>\n#endif\n#if FOO > 2\n#include <maybe.h>\n#endif\n",
      "a.cpp", {"ARM"});
  // Four of the five includes remain: __AVR__ is not defined, so avr/io.h is dropped and the #elif
  // is tried.
  ASSERT_EQ(s.includes.size(), 4u);
  EXPECT_EQ(s.includes[2].name, "arm.h");
  // ARM is in the set passed in, so the scan decides this branch and a missing header would count.
  EXPECT_FALSE(s.includes[2].conditional);
  EXPECT_EQ(s.includes[3].name, "maybe.h");
  // `FOO > 2` is not a form the scan evaluates, so the branch is read but marked.
  EXPECT_TRUE(s.includes[3].conditional);
  EXPECT_EQ(s.includes[0].name, "wiring.h");
  EXPECT_FALSE(s.includes[0].angled);
  EXPECT_EQ(s.includes[1].name, "SPI.h");
  EXPECT_TRUE(s.includes[1].angled);
  EXPECT_EQ(s.includes[1].where.line, 2);
}
