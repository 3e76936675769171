// What the manifest's parser takes: the manifest lies in a folder its user
// may write to, and an uninstall run as root writes and removes what it
// names.
#include "backup_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds manifest text to backup_parse and checks the verdict, the parsed fields and the text that
// backup_text writes back. HEAD and RELEASE together form the shortest manifest the parser
// accepts, so a case that adds one line to them fails or passes because of that line alone. The
// tests share only these two constants, and each parse fills a BackupManifest of its own, so their
// order does not matter.
const std::string HEAD = "kestrokit-backup 1\n";
const std::string RELEASE = "release 1.8.19\n";

TEST(BackupManifestTest, ALineIsTakenOnlyWhenItIsPlainAndSafe) {
  struct Case {
    const char* line;  // after the header and a release line
    bool ok;
  };
  // A mode must be exactly four octal digits starting with 0, followed by a space: "4755 a" fails
  // on its first digit, "04755 a" because a 5 stands where the space belongs, and "0688 a" at the
  // 8. "0644 " has only five characters, one short of the smallest value with a path.
  const Case cases[] = {
      {"replaced 0644 hardware/kestro/avr/boards.txt\n", true},
      {"replaced 0755 tools/avrdude\n", true},
      {"replaced 0000 a\n", true},
      {"replaced 0644  a\n", true},  // the path is " a", a plain name
      {"replaced 4755 a\n", false},  // set-user-id
      {"replaced 2755 a\n", false},  // set-group-id
      {"replaced 1777 a\n", false},  // sticky
      {"replaced 04755 a\n", false},
      {"replaced 644 a\n", false},
      {"replaced 0688 a\n", false},
      {"replaced 0x44 a\n", false},
      {"replaced 0644\n", false},
      {"replaced 0644 \n", false},
      {"replaced 0644 /etc/shadow\n", false},
      {"replaced 0644 lib/../../etc/shadow\n", false},
      {"created lib/kestrokit.txt\n", true},
      {"created ../outside\n", false},
      {"created lib/..\n", false},
      {"created lib/./a\n", false},
      {"created lib//a\n", false},
      {"created lib/\n", false},
      {"created /lib/a\n", false},
      {"created lib/a\tb\n", false},
      {"created lib/a\x7f\n", false},
      {"created lib/a\r\n", false},
      {"dir hardware/kestro\n", true},
      {"dir ..\n", false},
      {"dir .\n", false},
      {"dir \n", false},
      {"preferences /home/user/.arduino15/preferences.txt\n", true},
      {"preferences \n", false},
      {"preferences a\x1b[2J\n", false},
      {"preference board=kestro_uno\n", true},
      {"preference board=\n", true},  // the key alone, as the file held it
      {"preference target_package=kestro\r\n", true},
      {"preference target_platform=avr\n", true},
      {"preference sketchbook.path=/tmp\n", false},
      {"preference board=a\rb\n", false},
      {"preference board=a\x01\n", false},
      {"release \n", false},
      {"release 1.8.\x02\n", false},
      {"# a comment\n", true},
      {"\n", true},
      {"removed lib/a\n", false},
      {"created\n", false},
      {"created lib/a", false},  // cut short
  };
  // The line is streamed into the failure message because the table's cases have no names.
  for (const Case& c : cases) {
    BackupManifest m;
    EXPECT_EQ(backup_parse(HEAD + RELEASE + c.line, m), c.ok) << c.line;
  }
}

TEST(BackupManifestTest, AManifestNeedsItsHeaderAndARelease) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Blank lines are skipped only after the header, so a leading one is compared with it and fails.
  // The "\r" of a CRLF header stays in the line and breaks the exact match.
  const Case cases[] = {
      {HEAD + RELEASE, true},
      {"", false},
      {HEAD, false},
      {HEAD + "created lib/a\n", false},
      {"kestrokit-backup 2\n" + RELEASE, false},
      {"kestrokit-backup 1\r\n" + RELEASE, false},
      {"\n" + HEAD + RELEASE, false},
      {RELEASE + HEAD, false},
      {HEAD + "release 1.8.19", false},
  };
  for (const Case& c : cases) {
    BackupManifest m;
    EXPECT_EQ(backup_parse(c.text, m), c.ok) << c.text;
  }
}

TEST(BackupManifestTest, WhatIsTakenReadsBackTheSame) {
  // Repeats are resolved in two ways. A release named again moves to the end, so 1.8.13, 1.8.19,
  // 1.8.13 becomes 1.8.19, 1.8.13; for a repeated path the first line wins, so lib/pde.jar keeps
  // 0640 and 0755 is dropped.
  const std::string text = HEAD + "release 1.8.13\n" + RELEASE + "release 1.8.13\n" + "dir tools/kestro\n" +
                           "dir tools/kestro\n" + "created tools/kestro/ports\n" +
                           "replaced 0640 lib/pde.jar\n" + "replaced 0755 lib/pde.jar\n" +
                           "preferences /home/u/.arduino15/preferences.txt\n" + "preference board=uno\n";
  BackupManifest m;
  ASSERT_TRUE(backup_parse(text, m));
  EXPECT_EQ(m.releases,
            (std::vector<std::string>{"1.8.19", "1.8.13"}));  // the last one named is the present one
  EXPECT_EQ(m.dirs, std::vector<std::string>{"tools/kestro"});
  EXPECT_EQ(m.created, std::vector<std::string>{"tools/kestro/ports"});
  // ASSERT rather than EXPECT, since the lines below index element 0.
  ASSERT_EQ(m.replaced.size(), 1U);  // the first line of a path is the one read
  EXPECT_EQ(m.replaced[0].path, "lib/pde.jar");
  EXPECT_EQ(m.replaced[0].mode, 0640U);
  EXPECT_EQ(m.preferences, "/home/u/.arduino15/preferences.txt");
  EXPECT_EQ(m.preference_lines, std::vector<std::string>{"board=uno"});
  // The output is grouped by kind in a fixed order, without the repeats, and gains a "#" line that
  // the parser skips. The comparison is exact, so changing that wording in backup_text means
  // changing it here too.
  EXPECT_EQ(
      backup_text(m),
      HEAD +
          "# What Kestrokit found before it wrote here: `kestrokit --uninstall --dir=...` puts it back.\n"
          "release 1.8.19\nrelease 1.8.13\ndir tools/kestro\ncreated tools/kestro/ports\n"
          "replaced 0640 lib/pde.jar\npreferences /home/u/.arduino15/preferences.txt\n"
          "preference board=uno\n");
}

}  // namespace
