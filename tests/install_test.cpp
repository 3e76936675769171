// The command-line install of the sample payload into sample Arduino folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

std::string staged(const std::string& name) { return read_file(source_path("staging/" + name)); }

// Gives the permission bits with the setuid, setgid and sticky bits (07777) and drops the file
// type. stat follows links, so a link yields the mode of its target. A path that cannot be looked
// up gives 0, which also has no execute bits; the table test therefore compares contents as well.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The shell sets the umask for itself and then execs the installer, which inherits it while the
// test process keeps its own. The program and the --dir= argument travel as $0 and $1, so a space
// in a path needs no extra quoting, and exec makes the exit status the installer's.
RunResult install(const std::string& folder, const char* umask = "022") {
  return run_program({"/bin/sh", "-c", std::string("umask ") + umask + "; exec \"$0\" \"$1\"",
                      bin_path("kestrokit"), "--dir=" + folder});
}

// ASSERT_EQ needs a function that returns void, and on failure it leaves this helper alone: the
// caller goes on with its next statement.
void make_sample(const std::string& release, const std::string& folder) {
  RunResult r = run_program({source_path("scripts/make-sample-arduino"), release, folder});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// GoogleTest builds a new fixture object for each test, so each one starts from its own sample
// folder with one finished 1.8.19 install in it.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_sample("1.8.19", ide);
    // Written before the install, so that there is an obsolete file to delete; without it, the
    // later check for its absence would prove nothing.
    write_file(ide + "/hardware/kestro/avr/cores/kestro4/libc.c", "old core file");
    // Under 077 a file created with mode 0755 ends up as 0700, so the 0755 checks in the table
    // hold only if the mode does not depend on the umask.
    RunResult r = install(ide, "077");  // a strict umask must not change the executables
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(r.out, "");
  }
  ScratchDir scratch;
  // Members are initialised in the order of their declaration, so scratch has to stand above ide,
  // whose path is built from it.
  const std::string ide = scratch / "arduino-1.8.19";
  std::string at(const std::string& relative) const { return ide + "/" + relative; }
};

TEST_F(InstallTest, EveryRulePlacesItsEntries) {
  struct Case {
    const char* entry;  // staging name
    const char* dest;   // below the Arduino folder
    unsigned mode;      // 0755 for executables; 0 means "any non-executable"
  } cases[] = {
      {"1.8.19/boards.txt", "hardware/kestro/avr/boards.txt", 0},
      {"1.8.19/platform.txt", "hardware/kestro/avr/platform.txt", 0},
      {"kestro_reboot", "hardware/tools/kestro_reboot", 0755},
      {"mktinyfat", "hardware/tools/mktinyfat", 0755},
      {"KestroSecurity.jar", "tools/KestroSecurity/tool/KestroSecurity.jar", 0},
      {"otherlibs/LINUX64/libusb-0.1.so.4", "hardware/tools/libusb-0.1.so.4", 0},
      {"kestrokit.txt", "lib/kestrokit.txt", 0},
      {"arm/lib/gcc/arm-none-eabi/5.4.1/cc1plus", "hardware/tools/arm/lib/gcc/arm-none-eabi/5.4.1/cc1plus",
       0755},
      {"arm/lib/gcc/arm-none-eabi/5.4.1/liblto_plugin.so",
       "hardware/tools/arm/lib/gcc/arm-none-eabi/5.4.1/liblto_plugin.so", 0755},
      {"arm/lib/gcc/arm-none-eabi/5.4.1/liblto_plugin.so.0.0.0",
       "hardware/tools/arm/lib/gcc/arm-none-eabi/5.4.1/liblto_plugin.so.0.0.0", 0755},
      {"arm/lib/gcc/arm-none-eabi/5.4.1/liblto_plugin.so.0.0.0",
       "hardware/tools/arm/lib/gcc/arm-none-eabi/5.4.1/liblto_plugin.so.0", 0},  // link, no suffix match
      {"arm/lib/gcc/arm-none-eabi/5.4.1/plugin/gengtype",
       "hardware/tools/arm/lib/gcc/arm-none-eabi/5.4.1/plugin/gengtype", 0755},
      {"arm/lib/gcc/arm-none-eabi/5.4.1/install-tools/fixinc.sh",
       "hardware/tools/arm/lib/gcc/arm-none-eabi/5.4.1/install-tools/fixinc.sh", 0755},
      {"arm/lib/gcc/arm-none-eabi/5.4.1/include/stdint.h",
       "hardware/tools/arm/lib/gcc/arm-none-eabi/5.4.1/include/stdint.h", 0},
      {"arm/arm-none-eabi/include/stdio.h", "hardware/tools/arm/arm-none-eabi/include/stdio.h", 0},
      {"avrkestro/bin/avr-gcc", "hardware/tools/avrkestro/bin/avr-gcc-4.8.1", 0755},
      {"avrkestro/avr/bin/as", "hardware/tools/avrkestro/avr/bin/as", 0755},
      {"avrkestro/libexec/gcc/avr/4.8.1/cc1", "hardware/tools/avrkestro/libexec/gcc/avr/4.8.1/cc1", 0755},
      {"avrkestro/libexec/gcc/avr/4.8.1/README", "hardware/tools/avrkestro/libexec/gcc/avr/4.8.1/README", 0},
      {"1.8.19/processing/app/KestroInfo.java", "src/processing/app/KestroInfo.java", 0},
      {"1.8.19/keywords.txt", "lib/keywords.txt", 0},
      {"1.8.19/keywords_kestro.txt", "lib/keywords_kestro.txt", 0},
      {"1.8.19/theme.txt", "lib/theme/theme.txt", 0},
      {"cores/keywords.txt", "hardware/kestro/avr/keywords.txt", 0},
      {"cores/kestro4/main.cpp", "hardware/kestro/avr/cores/kestro4/main.cpp", 0},
      {"1.8.19/libraries/SPI/SPI.h", "hardware/kestro/avr/libraries/SPI/SPI.h", 0},
      {"examples/Kestro/Tutorial1/Blink/Blink.pde", "examples/Kestro/Tutorial1/Blink/Blink.pde", 0},
      {"1.8.19/examples/01.Basics/Blink/Blink.ino", "examples/01.Basics/Blink/Blink.ino", 0},
      {"armlib/libarm_cortexM4l_math.a", "hardware/tools/arm/arm-none-eabi/lib/libarm_cortexM4l_math.a", 0},
      {"libraries/Encoder/Encoder.h", "hardware/kestro/avr/libraries/Encoder/Encoder.h", 0},
      {"libraries/OneWire/OneWire.h", "hardware/kestro/avr/libraries/OneWire/OneWire.h", 0},
  };
  // The programs that the build adds: the tools, the loader peer as the
  // sample's stand-in Kestro Loader, and the toolchain stand-in as its
  // compiler, with the tree's links to it (one a link to a link).
  for (const auto& [program, dest] :
       {std::pair{"kestro_loader_peer", "hardware/tools/kestro"},
        std::pair{"kestro_post_compile", "hardware/tools/kestro_post_compile"},
        std::pair{"kestro_toolchain_standin", "hardware/tools/arm/bin/arm-none-eabi-gcc"},
        std::pair{"kestro_toolchain_standin", "hardware/tools/arm/bin/arm-none-eabi-gcc-5.4.1"},
        std::pair{"kestro_toolchain_standin", "hardware/tools/arm/arm-none-eabi/bin/as"}}) {
    EXPECT_EQ(read_file(at(dest)), read_file(bin_path(program))) << dest;
    // For a name that is a link, stat reports the program at the end of the chain, so the linked
    // names must give 0755 too.
    EXPECT_EQ(mode_of(at(dest)), 0755u) << dest;
  }
  for (const Case& c : cases) {
    EXPECT_EQ(read_file(at(c.dest)), staged(c.entry)) << c.dest;
    // A row with a mode asks for exactly that mode. A row with 0 asks only that the three execute
    // bits are clear: 0644 & 0111 is 0 and passes, 0744 & 0111 is 0100 and fails.
    if (c.mode)
      EXPECT_EQ(mode_of(at(c.dest)), c.mode) << c.dest;
    else
      EXPECT_EQ(mode_of(at(c.dest)) & 0111, 0u) << c.dest;
  }
}

TEST_F(InstallTest, SkippedAndDeletedEntriesLeaveNoFile) {
  EXPECT_FALSE(fs::exists(at("hardware/kestro/avr/cores/kestro4/libc.c")));  // obsolete marker deleted it
  // Only the last part of each path is compared, so a match at any depth fails, be it a file or a
  // folder. By default the iterator does not descend through links to folders. A class inside a
  // jar is not seen by this walk.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(ide)) {
    const std::string name = e.path().filename().string();
    for (const char* never : {"cdcacm.inf", "cdcacm.cat", "00-kestro.rules", "screenshot.png", "final.png",
                              "Encoder.txt", "Encoder.png", "Info.plist", "directory_criteria.txt",
                              "locations.txt", "pde.jar-1.54b4", "KestroInfo.class"})
      EXPECT_NE(name, never) << e.path();
  }
}

TEST_F(InstallTest, JarsHoldTheClassesAndStillValidate) {
  for (const char* jar : {"lib/pde.jar", "lib/arduino-core.jar"}) {
    // unzip -t unpacks the members without writing them and compares their CRCs, so damaged data
    // gives a nonzero status.
    RunResult t = run_program({"/usr/bin/unzip", "-tq", at(jar)});
    EXPECT_EQ(t.exit_code, 0) << jar << t.out << t.err;
  }
  // With -p, unzip writes just the member's bytes to standard output, so the output can be
  // compared directly with the staged class.
  RunResult base = run_program({"/usr/bin/unzip", "-p", at("lib/pde.jar"), "processing/app/Base.class"});
  EXPECT_EQ(base.out, staged("1.8.19/LINUX64/pde.jar/processing/app/Base.class"));
  RunResult added =
      run_program({"/usr/bin/unzip", "-p", at("lib/pde.jar"), "processing/app/KestroMenu.class"});
  EXPECT_EQ(added.out, staged("1.8.19/LINUX64/pde.jar/processing/app/KestroMenu.class"));
  // The listing must still name this helper class, which shows that patching did not drop the
  // jar's other members.
  RunResult kept = run_program({"/usr/bin/unzip", "-l", at("lib/pde.jar")});
  EXPECT_NE(kept.out.find("processing/app/helpers/Part299.class"), std::string::npos);

  // A second install validates the patched folder and succeeds again.
  RunResult again = install(ide);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // base was read after the first install, so equality means that patching an already patched jar
  // leaves this member's bytes as they were.
  EXPECT_EQ(run_program({"/usr/bin/unzip", "-p", at("lib/pde.jar"), "processing/app/Base.class"}).out,
            base.out);
}

TEST_F(InstallTest, AJvmLoadsTheCompiledClassFromThePatchedJar) {
  // GTEST_SKIP returns from the test at once and reports it as skipped, not as passed.
  if (!fs::exists("/usr/bin/java")) GTEST_SKIP() << "no JVM on this machine";
  RunResult r =
      run_program({"/usr/bin/java", "-cp", at("lib/arduino-core.jar"), "processing.app.KestroInfo"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Kestro add-on 1.57 for Arduino\n");
}

// The fixture is tied to 1.8.19, so these releases are set up by hand, each in a scratch folder of
// its own.
TEST(InstallReleasesTest, EachReleaseGetsItsOwnFiles) {
  for (const char* release : {"1.8.5", "1.8.13"}) {
    ScratchDir s;
    const std::string ide = s / "ide";
    make_sample(release, ide);
    RunResult r = install(ide);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The expected text comes from the release's own staging folder, staging/1.8.5/ in the first
    // pass, so a differing example from another release would show up here.
    EXPECT_EQ(read_file(ide + "/examples/01.Basics/Blink/Blink.ino"),
              staged(std::string(release) + "/examples/01.Basics/Blink/Blink.ino"));
    RunResult base = run_program({"/usr/bin/unzip", "-p", ide + "/lib/pde.jar", "processing/app/Base.class"});
    EXPECT_EQ(base.out, staged(std::string(release) + "/LINUX64/pde.jar/processing/app/Base.class"));
  }
}

}  // namespace
