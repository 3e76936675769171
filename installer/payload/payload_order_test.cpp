/*
 * Pins down the order that payload_order_less gives to payload entries, since the installer
 * depends on it. Two small helpers make entries from a path, or from a path and a link target, so
 * nothing is read from disk. One test shuffles a hand-written list and sorts it back; the other
 * asks the comparison directly about pairs from different version folders.
 */
#include "payload_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace payload_build {
namespace {

SourceEntry file(const std::string& path) {
  SourceEntry e;
  e.path = path;
  return e;
}

SourceEntry link(const std::string& path, const std::string& target) {
  SourceEntry e = file(path);
  e.is_link = true;
  e.target = target;
  return e;
}

TEST(PayloadOrderTest, ShuffledTreeSortsIntoTheInstallOrder) {
  // The order the installer relies on, written out by hand.
  const std::vector<SourceEntry> expected = {
      file("kestro"),
      file("kestro_ports"),
      file("kestro_reboot"),
      file("otherlibs/LINUX64/libusb.so"),
      file("00-kestro.rules"),
      file("arm/bin/arm-none-eabi-gcc"),
      file("arm/lib/libc.a"),
      file("avrkestro/bin/avr-gcc"),
      link("arm/arm-none-eabi/bin/gcc", "arm/bin/arm-none-eabi-gcc"),
      link("avrkestro/bin/gcc", "avrkestro/bin/avr-gcc"),
      file("cdcacm.cat"),
      file("cdcacm.inf"),
      file("1.8.13/LINUX64/directory_criteria.txt"),
      file("1.8.13/LINUX64/locations.txt"),
      file("1.8.13/LINUX64/arduino-core.jar/cc/arduino/Compiler.class"),
      file("1.8.13/LINUX64/pde.jar/processing/app/Base.class"),
      file("1.8.13/examples/Basics/Blink.ino"),
      file("1.8.13/keywords.txt"),
      file("1.8.13/libraries/Servo/Servo.h"),
      file("1.8.5/LINUX64/directory_criteria.txt"),
      file("1.8.5/LINUX64/locations.txt"),
      file("1.8.5/LINUX64/arduino-core.jar/a.class"),
      file("1.8.5/LINUX64/pde.jar/a.class"),
      file("examples/Kestro/Hello/Hello.ino"),
      file("cores/kestro3/main.cpp"),
      file("libraries/Servo.png"),
      file("libraries/Servo.txt"),
      file("libraries/Servo/Servo.cpp"),
      file("armlib/libarm_math.a"),
      file("final.png"),
      file("kestro_icon.png"),
      file("1.8.13/boards.txt"),
      file("1.8.13/platform.txt"),
      file("1.8.5/boards.txt"),
      file("1.8.5/platform.txt"),
      file("kestrokit.txt"),
  };
  std::vector<SourceEntry> shuffled = expected;
  // A fixed seed: the same shuffles on every run, so a failure repeats.
  std::mt19937 rng(1157);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  for (int round = 0; round < 20; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    // std::sort is not stable, so entries that compared equal could come back in either order.
    // Repeating this from many starting orders shows that the comparison itself settles the places
    // in the list.
    std::sort(shuffled.begin(), shuffled.end(), payload_order_less);
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(shuffled[i].name(), expected[i].name()) << "position " << i << ", round " << round;
  }
}

// Bytes decide here, not numbers: at the fifth character '1' is below '5', so 1.8.19 comes before
// 1.8.5 although 19 is greater.
TEST(PayloadOrderTest, VersionFoldersKeepByteOrder) {
  // 1.8.13 .. 1.8.19 before 1.8.5 and 1.8.9: the validation log lists them so.
  EXPECT_TRUE(payload_order_less(file("1.8.19/LINUX64/locations.txt"), file("1.8.5/LINUX64/locations.txt")));
  // The version folder outranks the kind of file. Inside one release locations.txt comes ahead of
  // ordinary files, yet a plain file of 1.8.5 still precedes the locations.txt of 1.8.9.
  EXPECT_TRUE(payload_order_less(file("1.8.5/x.java"), file("1.8.9/LINUX64/locations.txt")));
}

}  // namespace
}  // namespace payload_build
