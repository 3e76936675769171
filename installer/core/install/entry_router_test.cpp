/*
 * Checks entry_placement against named entries of the payload, without an Arduino folder on disk.
 * The tests look an entry up with payload_find, build a PlanInputs for one release and compare the
 * resulting Placement with literal values. Together they cover the name rules, links, the choice
 * of libraries and a change of release. They depend on the payload holding the entries they name.
 */
#include "entry_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_select.h"
#include "payload.h"

namespace {

// Where each kind of entry of the sample payload goes in a 1.8.19 folder,
// decided from the entry and the plan's inputs alone: nothing is opened,
// validated or attached first.
TEST(EntryPlacementTest, EachKindOfEntryGoesToItsPlace) {
  using Kind = Placement::Kind;
  // One row for each case, with the entry name as the key and as the message on failure. Rows of
  // kind NONE expect an empty path and member, since entry_placement resets its output first.
  const struct {
    const char* entry;
    Kind kind;
    const char* path;  // the file, the jar, or what is removed
    const char* member;
    bool executable;
    bool in_ide_folder;
    bool antivirus;
  } cases[] = {
      {"kestro_ports", Kind::FILE, "hardware/tools/kestro_ports", "", true, false, true},
      {"kestro", Kind::FILE, "hardware/tools/kestro", "", true, false, true},
      {"otherlibs/LINUX64/libusb-0.1.so.4", Kind::FILE, "hardware/tools/libusb-0.1.so.4", "", false, false,
       false},
      {"arm/bin/arm-none-eabi-gcc", Kind::FILE, "hardware/tools/arm/bin/arm-none-eabi-gcc", "", true, false,
       false},
      {"KestroSecurity.jar", Kind::FILE, "tools/KestroSecurity/tool/KestroSecurity.jar", "", false, false,
       false},
      {"kestrokit.txt", Kind::FILE, "lib/kestrokit.txt", "", false, true, false},
      {"1.8.19/boards.txt", Kind::FILE, "hardware/kestro/avr/boards.txt", "", false, false, false},
      {"1.8.16/boards.txt", Kind::NONE, "", "", false, false, false},
      {"1.8.19/LINUX64/pde.jar/processing/app/Base.class", Kind::JAR_MEMBER, "lib/pde.jar",
       "processing/app/Base.class", false, true, true},
      {"1.8.19/LINUX64/Kestro.app/Contents/Info.plist", Kind::NONE, "", "", false, false, true},
      {"1.8.19/keywords.txt", Kind::FILE, "lib/keywords.txt", "", false, true, false},
      {"1.8.19/theme.txt", Kind::FILE, "lib/theme/theme.txt", "", false, true, false},
      {"1.8.19/processing/app/KestroInfo.java", Kind::FILE, "src/processing/app/KestroInfo.java", "", false,
       true, false},
      {"1.8.19/examples/01.Basics/Blink/Blink.ino", Kind::FILE, "examples/01.Basics/Blink/Blink.ino", "",
       false, true, false},
      {"1.8.19/libraries/SPI/SPI.h", Kind::FILE, "hardware/kestro/avr/libraries/SPI/SPI.h", "", false, false,
       false},
      {"examples/Kestro/USB_Serial/HelloWorld/HelloWorld.ino", Kind::FILE,
       "examples/Kestro/USB_Serial/HelloWorld/HelloWorld.ino", "", false, true, false},
      {"cores/keywords.txt", Kind::FILE, "hardware/kestro/avr/keywords.txt", "", false, false, false},
      {"cores/kestro4/libc.c", Kind::REMOVE, "hardware/kestro/avr/cores/kestro4/libc.c", "", false, false,
       false},
      {"libraries/Servo/Servo.h", Kind::FILE, "hardware/kestro/avr/libraries/Servo/Servo.h", "", false, false,
       false},
      {"cdcacm.inf", Kind::NONE, "", "", false, false, false},
      {"kestro_icon.png", Kind::NONE, "", "", false, false, false},
  };
  // No library list, so the optional Servo row is expected to be placed.
  const PlanInputs inputs{"1.8.19", nullptr};
  for (const auto& c : cases) {
    // The index depends on the payload's order, so it is looked up by name. A missing entry stops
    // the test here, before the index is used.
    const int index = payload_find(c.entry);
    ASSERT_GE(index, 0) << c.entry;
    Placement p;
    std::string err;
    ASSERT_TRUE(entry_placement(inputs, index, p, &err)) << err << c.entry;
    EXPECT_EQ(p.kind, c.kind) << c.entry;
    EXPECT_EQ(p.path, c.path) << c.entry;
    EXPECT_EQ(p.member, c.member) << c.entry;
    EXPECT_EQ(p.executable, c.executable) << c.entry;
    EXPECT_EQ(p.in_ide_folder, c.in_ide_folder) << c.entry;
    // Independent of the kind: the Info.plist row expects the flag on an entry that is not placed.
    EXPECT_EQ(p.antivirus, c.antivirus) << c.entry;
    // A skipped or removed entry has no bytes to place and keeps source -1. For the others only a
    // valid index is asked for here; the link test below compares the exact one.
    if (c.kind != Kind::NONE && c.kind != Kind::REMOVE) {
      EXPECT_GE(p.source, 0) << c.entry;
    }
  }
}

// A link in the compilers' tree carries its target's bytes.
TEST(EntryPlacementTest, ALinkIsPlacedWithItsTargetsBytes) {
  // The payload stores a link under its full "link --> target" name, so the lookup needs both
  // parts.
  const int link = payload_find("arm/bin/arm-none-eabi-c++ --> arm/bin/arm-none-eabi-gcc");
  ASSERT_GE(link, 0);
  Placement p;
  std::string err;
  ASSERT_TRUE(entry_placement(PlanInputs{"1.8.19", nullptr}, link, p, &err)) << err;
  EXPECT_EQ(p.kind, Placement::Kind::FILE);
  // The path ends before the arrow, while the source is the index of the target's own entry, not
  // that of `link`.
  EXPECT_EQ(p.path, "hardware/tools/arm/bin/arm-none-eabi-c++");
  EXPECT_EQ(p.source, payload_find("arm/bin/arm-none-eabi-gcc"));
  // Follows from the link's path lying in arm/bin/.
  EXPECT_TRUE(p.executable);
}

// The libraries chosen decide only the optional libraries: one left out,
// or missing from the list, is not placed; without a list every one is.
TEST(EntryPlacementTest, TheChoiceDecidesTheOptionalLibrariesOnly) {
  // The two entries differ in where they lie: libraries/ holds the optional ones,
  // 1.8.19/libraries/ those of the release.
  const int servo = payload_find("libraries/Servo/Servo.h");
  const int spi = payload_find("1.8.19/libraries/SPI/SPI.h");
  ASSERT_GE(servo, 0);
  ASSERT_GE(spi, 0);
  // The names given are the libraries left out, so the empty list below leaves out none.
  const FixedLibraryList without_servo({"Servo"});
  const FixedLibraryList every({});
  // A null list and a list that leaves nothing out must give the same result.
  const struct {
    const LibraryList* chosen;
    bool servo_placed;
  } cases[] = {{nullptr, true}, {&every, true}, {&without_servo, false}};
  for (const auto& c : cases) {
    Placement p;
    std::string err;
    ASSERT_TRUE(entry_placement(PlanInputs{"1.8.19", c.chosen}, servo, p, &err)) << err;
    // When Servo is left out the call still succeeds: a library not chosen is skipped, not an
    // error.
    EXPECT_EQ(p.kind == Placement::Kind::FILE, c.servo_placed);
    // Reuses `p` from the Servo call; entry_placement clears it first, so nothing of that result
    // can show through.
    ASSERT_TRUE(entry_placement(PlanInputs{"1.8.19", c.chosen}, spi, p, &err)) << err;
    EXPECT_EQ(p.kind, Placement::Kind::FILE);  // the release's own libraries are no choice
  }
}

// Another release's plan needs no other state: 1.8.13's boards.txt goes
// where 1.8.13 keeps it, and 1.8.19's is not placed.
TEST(EntryPlacementTest, TheReleaseIsAnInputLikeAnyOther) {
  Placement p;
  std::string err;
  // The index is not checked beforehand: a negative one would be refused by entry_placement and
  // fail this assertion.
  ASSERT_TRUE(entry_placement(PlanInputs{"1.8.13", nullptr}, payload_find("1.8.13/boards.txt"), p, &err))
      << err;
  EXPECT_EQ(p.kind, Placement::Kind::FILE);
  EXPECT_EQ(p.path, "hardware/kestro/avr/boards.txt");
  // Skipping another release's entry is a success with kind NONE, so the return value alone does
  // not tell whether something was placed.
  ASSERT_TRUE(entry_placement(PlanInputs{"1.8.13", nullptr}, payload_find("1.8.19/boards.txt"), p, &err))
      << err;
  EXPECT_EQ(p.kind, Placement::Kind::NONE);
  // A tool's name has no version, so it gets past the release filter and fails only at the
  // location lookup. The empty release also explains the gap before the final dot in the message.
  EXPECT_FALSE(entry_placement(PlanInputs{"", nullptr}, payload_find("kestro_ports"), p, &err));
  EXPECT_EQ(err, "No install location TOOL_SUBDIR is defined for Arduino .");  // no release: no locations
  // An index below the payload's range is refused before a name is read.
  EXPECT_FALSE(entry_placement(PlanInputs{"1.8.19", nullptr}, -1, p, &err));
}

}  // namespace
