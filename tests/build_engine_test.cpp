// Verify and Upload as IDE 1.8.x runs them: the add-on installed into a
// sample Arduino folder, Debian's arduino-builder compiling sketches for a
// Kestro board with the sample toolchain, and the post-build hook handing
// the result to a stand-in loader in a network of the test's own.
#include "build_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "loader_peer_process.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

class BuildEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { enter_private_network(); }

  // A sample Arduino `release` folder with the add-on installed.
  std::string installed_ide(const std::string& release) {
    const std::string ide = scratch / ("arduino-" + release);
    EXPECT_EQ(run_program({source_path("scripts/make-sample-arduino"), release, ide}).exit_code, 0);
    const RunResult r = run_program({bin_path("kestrokit"), "--dir=" + ide});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    fs::create_directories(ide + "/libraries");
    return ide;
  }

  static BuilderLayout layout_of(const std::string& ide) {
    return {{ide + "/hardware"}, {ide + "/hardware/tools"}, ide + "/libraries"};
  }

  ScratchDir scratch;
};

// Blink as the add-on installs it, and a sketch of the user's whose name and
// folders have spaces, with an include for other boards and a macro over
// several lines, and whose function is used before it is defined (the
// engine's prototypes, from the preprocessed sketch, make that compile), on
// both boards, in the newest and the oldest release.
TEST_F(BuildEngineTest, VerifyRunsEveryRecipeAndHandsTheSketchToTheLoader) {
  const std::string own = scratch / "my sketches/Blink Twice/Blink Twice.ino";
  write_file(own,
             "#include <Arduino.h>\n"
             "#ifdef __AVR__\n"
             "#include <avr/pgmspace.h>\n"
             "#endif\n"
             "#define TOGGLE(pin, on) do { \\\n"
             "    digitalWrite(pin, (on) ? HIGH : LOW); \\\n"
             "  } while (0)\n"
             "void setup() { pinMode(LED_BUILTIN, OUTPUT); }\n"
             "void loop() { blink_twice(200); }\n"
             "void blink_twice(unsigned long ms) {\n"
             "  for (int i = 0; i < 4; ++i) { TOGGLE(LED_BUILTIN, i % 2 == 0); delay(ms); }\n"
             "}\n");
  struct Case {
    std::string release, board, max_size;
  } cases[] = {{"1.8.19", "kestro41", "8126464"}, {"1.8.5", "kestro32", "262144"}};
  for (const Case& c : cases) {
    const std::string ide = installed_ide(c.release);
    const std::string transcript = scratch / ("loader-" + c.release + ".log");
    LoaderPeer loader({"--transcript=" + transcript});
    for (const std::string& sketch : {ide + "/examples/01.Basics/Blink/Blink.ino", own}) {
      const std::string name = fs::path(sketch).filename().string();
      const std::string build = scratch / ("build " + c.release + " " + name);
      const std::string where = c.release + " " + c.board + " " + name;
      const RunResult r = arduino_builder_compile(layout_of(ide), "kestro:avr:" + c.board, sketch, build);
      ASSERT_EQ(r.exit_code, 0) << where << "\n" << r.out << r.err;
      const std::string tools = ide + "/hardware/kestro/../tools/";
      EXPECT_EQ(first_missing_in_order(
                    r.out, {"arm-none-eabi-g++\" -E -CC", "arduino-ctags\"", "arm-none-eabi-g++\" -c",
                            "arm-none-eabi-gcc-ar\" rcs", "arm-none-eabi-gcc\" -O2",
                            "arm-none-eabi-objcopy\" -O ihex",
                            tools + "kestro_post_compile\" \"-file=" + name + "\" \"-path=" + build + "\"",
                            "Sketch uses ", "Maximum is " + c.max_size + " bytes."}),
                "")
          << where << "\n"
          << r.out;
      EXPECT_EQ(r.out.find("Sketch uses 0 bytes"), std::string::npos) << r.out;
      const std::string hex = read_file(build + "/" + name + ".hex");
      EXPECT_EQ(intel_hex_fault(hex), "") << where << "\n" << hex;
      std::string heard;
      const std::string handed = "dir:" + build + "/\nfile:" + name + ".hex\n";
      EXPECT_TRUE(wait_until(
          [&] {
            heard = read_file(transcript);
            return heard.find(handed) != std::string::npos;
          },
          5))
          << where << "\n"
          << heard;
    }
    // The user's function was declared for it, from its own line.
    const std::string merged =
        read_file(scratch / ("build " + c.release + " Blink Twice.ino") + "/sketch/Blink Twice.ino.cpp");
    EXPECT_NE(merged.find("#line 10 \"" + own + "\"\nvoid blink_twice(unsigned long ms);\n"),
              std::string::npos)
        << merged;
  }
}

// A sketch that does not compile ends with the compiler's own message, a
// status that is not 0, no HEX file and nothing for the loader.
TEST_F(BuildEngineTest, ASketchThatDoesNotCompileReachesNoLoader) {
  const std::string ide = installed_ide("1.8.19");
  const std::string transcript = scratch / "loader.log";
  LoaderPeer loader({"--transcript=" + transcript});
  struct Case {
    std::string name, text, message;
  } cases[] = {
      {"Unclosed", "void setup() {\n  pinMode(13, OUTPUT);\n\nvoid loop() {}\n",
       "/Unclosed/Unclosed.ino:4:15: error: expected '}' at end of input"},
      {"NoSuchLibrary", "#include <Nowhere.h>\nvoid setup() {}\nvoid loop() {}\n",
       "Nowhere.h: No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string sketch = scratch / (c.name + "/" + c.name + ".ino");
    write_file(sketch, c.text);
    const std::string build = scratch / ("build-" + c.name);
    const RunResult r = arduino_builder_compile(layout_of(ide), "kestro:avr:kestro41", sketch, build);
    EXPECT_NE(r.exit_code, 0) << c.name << "\n" << r.out;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << "\n" << r.out << r.err;
    EXPECT_FALSE(fs::exists(build + "/" + c.name + ".ino.hex")) << c.name;
    EXPECT_EQ((r.out + r.err).find("kestro_post_compile\""), std::string::npos) << c.name;
  }
  const std::string heard = fs::exists(transcript) ? read_file(transcript) : "";
  EXPECT_EQ(heard.find("file:"), std::string::npos) << heard;
}

}  // namespace
