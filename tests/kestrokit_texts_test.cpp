// Every text that kestrokit shows a user or a script, pinned byte for byte
// in the situation that produces it, with the stream it goes to and the exit
// status beside it. Scripts and the people who read these lines rely on
// them: a row that has to change here is a change users see, so make it on
// purpose. Each row runs the real program on a fresh sample folder, in a
// mount namespace of its own (read-only folders, full file systems and
// immutable files stay inside it).
//
// What a process cannot reach is pinned one level down, where the code
// that says it lives: the wizard's Install after its folder vanished
// (installer/core/command_line/command_line_test.cpp), a file or folder
// changed between two steps of one run (installer/core/install/
// install_run_test.cpp), the validation log lines
// (criteria_test.cpp, validation_sample_test.cpp), the udev check's texts
// (udev_check_test.cpp) and the wizard's composed error page
// (install_logic_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// Spliced into the refusal of an unsupported folder and into the output of --list, so the order
// and the separators are part of the pinned text. It is a plain character pointer; wrap it in
// std::string before joining it to literals with +.
const char* const SUPPORTED = "1.8.5, 1.8.9, 1.8.13, 1.8.15, 1.8.16, 1.8.19";

// One run of the program and all that it must show. The rows are filled by position, so a field
// added or moved here shifts the values of the tables below.
struct Row {
  // Printed beside a failed comparison; it is what tells the rows of one table apart.
  const char* situation;
  // Shell commands run first, with $IDE a fresh 1.8.19 folder, $S the row's
  // scratch folder and the helpers of PRELUDE.
  std::string setup;
  // Each element reaches the program as one argument of its own and is not parsed by the shell, so
  // spaces and quotes need no escaping. An empty list runs the program with no arguments.
  std::vector<std::string> args;  // {IDE} and {S} stand for those paths
  // Both are compared whole, so an empty string is a demand too: that stream must stay silent.
  std::string out, err;           // the same
  // The program's own status, because the shell that ran the set-up is replaced by the program.
  int status;
};

// Helpers for the rows' set-up.
const char* const PRELUDE =
    "install() { \"$KESTROKIT\" --dir=\"$IDE\" >/dev/null; }\n"
    "read_only() { mount --bind \"$1\" \"$1\"; mount -o remount,ro,bind \"$1\"; }\n"
    // The folder moved onto a tmpfs of its own, whose files take chattr's
    // flags on every kernel that this test runs on.
    "on_tmpfs() { cp -a \"$IDE\" \"$S/keep\"; mount -t tmpfs tmpfs \"$IDE\"; cp -a \"$S/keep/.\" \"$IDE\"; "
    "}\n";

// A folder whose path is 4040 characters long: room for the IDE's own
// files, none for the add-on's deepest ones.
std::string long_folder(const std::string& scratch) { return path_of_length(scratch, 4040); }

// Puts a row's real paths in place of its placeholders. The text is taken by value, so the row
// stays as written and the same function serves arguments and expected output; a text without
// placeholders comes back unchanged. With a scratch folder /tmp/s, "{S}/missing/" becomes
// "/tmp/s/missing/".
std::string filled(std::string text, const std::string& ide, const std::string& scratch) {
  // The first pair spells out its type because the element type of the list is deduced from it;
  // the shorter braces after it are then converted to the same type.
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{IDE}", ide},
                                   {"{S}", scratch},
                                   {"{LONG}", long_folder(scratch)}}) {
    // The search goes on behind the inserted value, counted with the value's length and not the
    // key's. With a value of 6 characters, a key found at 0 is replaced and the next search starts
    // at 6. A value that held the key itself would thus not be replaced again without end.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// The sample IDE is made once for the whole suite and kept as a template; each row then works on a
// copy. The tests themselves are only tables handed to check(), which does the running and
// comparing.
class KestrokitTextsTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite. Making the sample here and
  // copying it for each row spares a run of the script per row, and holds as long as set-ups only
  // read from $TEMPLATE.
  static void SetUpTestSuite() {
    template_ = new ScratchDir;
    // The release chosen here appears in the expected texts, such as "for Arduino 1.8.19", and the
    // file counts in the tables belong to this sample.
    RunResult r = run_program({source_path("scripts/make-sample-arduino"), "1.8.19", *template_ / "ide"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Frees what SetUpTestSuite allocated, after the last test of the suite, when no row needs the
  // template any more.
  static void TearDownTestSuite() { delete template_; }

  // Runs each row in turn: copy the template, run the set-up, replace the shell with the program,
  // compare. The comparisons are EXPECTs, so one wrong row does not hide the results of those
  // after it.
  static void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      // A new folder for each row, so that no row meets what an earlier one left behind. The
      // mounts of a set-up live in the row's own namespace and go with its last process.
      ScratchDir s;
      const std::string ide = s / "ide";
      // With set -e a failing set-up step ends the shell before the program starts, so the row
      // fails on its texts instead of testing the wrong situation. The line break after the set-up
      // is needed: many rows have an empty one, and two semicolons in a row would be a syntax
      // error. The word "sh" at the end fills $0, so that "$@" starts with the row's first
      // argument. exec hands over the streams, the exit status and open descriptors.
      std::vector<std::string> argv{"/usr/bin/unshare",
                                    "-m",
                                    "/bin/sh",
                                    "-c",
                                    std::string(PRELUDE) + "set -e; cp -a \"$TEMPLATE\" \"$IDE\"; " +
                                        row.setup + "\nset +e; exec \"$KESTROKIT\" \"$@\"",
                                    "sh"};
      // Appended behind "sh", these become the shell's positional parameters, which "$@" passes on
      // one by one.
      for (const std::string& a : row.args) argv.push_back(filled(a, ide, s.path()));
      RunOptions o;
      // Relative arguments resolve against this folder. The row with "missing/arduino" relies on
      // it: nothing of that name exists in a new scratch folder.
      o.cwd = s.path();
      // The set-ups reach the paths through these variables, while arguments and expected texts
      // use the placeholders in braces; both must stand for the same folders. The / binds tighter
      // than the +, so the template's path is complete before "TEMPLATE=" is put in front.
      o.env = {"IDE=" + ide, "S=" + s.path(), "TEMPLATE=" + *template_ / "ide",
               "KESTROKIT=" + bin_path("kestrokit"), "LONG=" + long_folder(s.path())};
      const RunResult r = run_program(argv, o);
      // The expected text is filled with this row's paths just before the comparison, since they
      // differ from row to row.
      EXPECT_EQ(r.out, filled(row.out, ide, s.path())) << row.situation;
      EXPECT_EQ(r.err, filled(row.err, ide, s.path())) << row.situation;
      EXPECT_EQ(r.exit_code, row.status) << row.situation;
    }
  }

  // Static because each test gets a fixture object of its own, while the template has to outlast
  // them all.
  static ScratchDir* template_;
};

// Null until SetUpTestSuite has run, so check() can be called only from a test of this suite.
ScratchDir* KestrokitTextsTest::template_ = nullptr;

// How the arguments choose a run, and what is refused before any file is placed. The length rows
// sit on both sides of the limit: 4094 characters and the slash added to them make 4095 and pass,
// so the run goes on to fail on the folder itself, while 4095 characters are refused for their
// length.
TEST_F(KestrokitTextsTest, EntryAndFlow) {
  // The text shows one slash after the folder, whether the argument ended in a slash or not; the
  // rows with and without one share this string.
  const std::string not_supported =
      "Directory \"{IDE}/\" is not a supported Arduino\n Arduino versions supported: " +
      std::string(SUPPORTED) + "\n";
  // The first argument that begins with --dir= decides, even when it is empty: "--dir=" followed
  // by "--version" reports a missing folder name and prints no version. In the row with two of
  // them, the later empty one goes unreported, as do "-bg" and "x". --check, --uninstall and
  // --without= do combine with --dir=, but not with each other. The downgrade row writes 1.58 into
  // the version file, which is above this installer's 1.57, and gets the same refusal as an
  // unsupported folder.
  check({
      {"an install that succeeds prints nothing", "", {"--dir={IDE}"}, "", "", 0},
      {"the folder given with a trailing slash", "", {"--dir={IDE}/"}, "", "", 0},
      {"an empty --dir=", "", {"--dir="}, "", "no Arduino directory\n", 1},
      {"a path of 4095 characters",
       "",
       {"--dir=" + std::string(4095, 'a')},
       "",
       "Arduino directory name too long\n",
       1},
      {"a path of 4094 characters passes the length check",
       "",
       {"--dir=" + std::string(4094, 'a')},
       "",
       "Unable to access directory: " + std::string(4094, 'a') + "/\n",
       1},
      {"a missing folder", "", {"--dir={S}/missing"}, "", "Unable to access directory: {S}/missing/\n", 1},
      {"a missing folder given with a trailing slash",
       "",
       {"--dir={S}/missing/"},
       "",
       "Unable to access directory: {S}/missing/\n",
       1},
      {"a relative path, from the working folder",
       "",
       {"--dir=missing/arduino"},
       "",
       "Unable to access directory: missing/arduino/\n",
       1},
      {"a plain file",
       "touch \"$S/file\"",
       {"--dir={S}/file"},
       "",
       "Unable to access directory: {S}/file/\n",
       1},
      {"a folder that is no supported Arduino",
       "rm -r \"$IDE/lib/pde.jar\"",
       {"--dir={IDE}"},
       "",
       not_supported,
       1},
      {"the same with a trailing slash",
       "rm -r \"$IDE/lib/pde.jar\"",
       {"--dir={IDE}/"},
       "",
       not_supported,
       1},
      {"the downgrade guard: a newer Kestrokit is installed",
       "printf 1.58 >\"$IDE/lib/kestrokit.txt\"",
       {"--dir={IDE}"},
       "",
       not_supported,
       1},
      {"the first --dir= wins over every other argument",
       "",
       {"-bg", "--dir={S}/one", "--dir=", "x"},
       "",
       "Unable to access directory: {S}/one/\n",
       1},
      {"--version beside --dir= is ignored", "", {"--dir=", "--version"}, "", "no Arduino directory\n", 1},
      {"--help beside --dir= is ignored: the install runs", "", {"--dir={IDE}", "--help"}, "", "", 0},
      {"--version", "", {"--version"}, "Kestrokit 1.57\n", "", 0},
      {"--list",
       "",
       {"--list"},
       "Supported Arduino releases: " + std::string(SUPPORTED) +
           "\nOptional libraries: Encoder, OneWire, Servo\n",
       "",
       0},
      {"--help",
       "",
       {"--help"},
       "Usage: kestrokit --dir=ARDUINO_FOLDER [--without=LIBRARY,...]\n"
       "       kestrokit --check --dir=ARDUINO_FOLDER\n"
       "       kestrokit --uninstall --dir=ARDUINO_FOLDER\n"
       "       kestrokit --ide2[=DATA_FOLDER] [--check | --uninstall | --without=LIBRARY,...]\n"
       "       kestrokit [FLTK options]\n"
       "       kestrokit --list | --help | --version\n"
       "\n"
       "Adds the Kestro boards to an Arduino IDE folder. Without --dir= the\n"
       "installer opens its window, where FLTK's options (-display, -geometry,\n"
       "-scheme, ...) apply.\n"
       "\n"
       "  --dir=FOLDER      install into the Arduino IDE folder FOLDER, without the window\n"
       "  --ide2            install into the data folder of Arduino IDE 2.x and arduino-cli, without\n"
       "                    the window or a network: directories.data of ~/.arduinoIDE/arduino-cli.yaml,\n"
       "                    or ~/.arduino15; --ide2=FOLDER names another\n"
       "  --without=A,B     with --dir= or --ide2: leave out these optional libraries (see --list)\n"
       "  --check           with --dir= or --ide2: compare the installed add-on with this installer's "
       "files;\n"
       "                    exit 0 when everything is as installed, 1 otherwise (writes nothing)\n"
       "  --uninstall       with --dir= or --ide2: remove the add-on and put back the IDE's own files; "
       "files\n"
       "                    changed since the install stay and are listed; exit 0 when the folder\n"
       "                    is back as the IDE shipped it, 1 otherwise\n"
       "  --list            print the supported Arduino releases and the optional libraries\n"
       "  --version         print the installer's version\n"
       "  --help            print this help\n"
       "\n"
       "--list, --version and --help do not combine with --dir=: where an argument begins\n"
       "with --dir=, the first such argument runs the install and they are ignored.\n",
       "",
       0},
      {"--without= with a name that is no optional library",
       "",
       {"--dir={IDE}", "--without=Encoder,Wire"},
       "",
       "Unknown library \"Wire\" in --without=; the optional libraries are: Encoder, OneWire, Servo\n",
       1},
      {"--without= with no --dir=",
       "",
       {"--without=Encoder"},
       "",
       "--without= chooses libraries for --dir=; in the window, uncheck them on the library page\n",
       1},
      {"--check with no --dir=",
       "",
       {"--check"},
       "",
       "--check needs the Arduino folder: kestrokit --check --dir=FOLDER\n",
       1},
      {"--uninstall with no --dir=",
       "",
       {"--uninstall"},
       "",
       "--uninstall needs the Arduino folder: kestrokit --uninstall --dir=FOLDER\n",
       1},
      {"two runs asked for at once",
       "",
       {"--check", "--uninstall", "--dir={IDE}"},
       "",
       "--check, --uninstall and --without= each make a run of their own; give one of them\n",
       1},
      {"--dir= and --ide2 at once",
       "",
       {"--dir={IDE}", "--ide2"},
       "",
       "--dir= and --ide2 name different IDEs; give one of them\n",
       1},
      {"--ide2= naming no folder", "", {"--ide2="}, "", "Error: --ide2= names no folder\n", 1},
      {"the window with no display: FLTK's own text", "unset DISPLAY", {}, "", "Can't open display: \n", 1},
  });
}

// Installs that fail while placing files: one line on the error stream names one path, and the
// status is 1. Folders are made unwritable with read-only mounts or the immutable flag, because
// the privileges that mounting needs also override plain permission bits. In the lock row the
// shell's descriptor 9 stays open through exec, so the lock is still held when the program asks
// for its own.
TEST_F(KestrokitTextsTest, PlacementAndWriting) {
  // The long-path row works out as follows: the folder has 4040 characters, a slash adds 1, and
  // "hardware/tools/arm/lib/gcc/arm-none-eabi/5.4.1/collect2" adds 55. That makes 4096, one more
  // than the 4095 allowed. In the full-disk row the 64k file system lets the file be created and
  // then runs out, which gives "Error while writing to file"; where a folder refuses the file from
  // the start, the text is "Unable to write file".
  check({
      {"a folder level that is a file is named itself",
       "printf x >\"$IDE/hardware\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to create directory \"{IDE}/hardware/\".\n",
       1},
      {"a deeper level that is a file",
       "mkdir -p \"$IDE/hardware/kestro\"; printf x >\"$IDE/hardware/kestro/avr\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to create directory \"{IDE}/hardware/kestro/avr/\".\n",
       1},
      {"a deletion marker whose target is a folder",
       "mkdir -p \"$IDE/hardware/kestro/avr/cores/kestro4/libc.c\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to delete \"hardware/kestro/avr/cores/kestro4/libc.c\".\n",
       1},
      {"a read-only tools folder",
       "mkdir -p \"$IDE/hardware/tools\"; read_only \"$IDE/hardware/tools\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to write file \"hardware/tools/kestro\".\n",
       1},
      {"two folders that refuse: the first in install order is named, whichever writer stops first",
       "mkdir -p \"$IDE/hardware/tools\"; read_only \"$IDE/hardware/tools\"; read_only \"$IDE/examples\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to write file \"hardware/tools/kestro\".\n",
       1},
      {"a read-only Arduino folder: the backup's folder comes first",
       "read_only \"$IDE\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to create directory \"{IDE}/lib/kestrokit-backup/\".\n",
       1},
      {"a full disk under the tools",
       "mkdir -p \"$IDE/hardware/tools\"; mount -t tmpfs -o size=64k tmpfs \"$IDE/hardware/tools\"",
       {"--dir={IDE}"},
       "",
       "Error: Error while writing to file \"hardware/tools/kestro\".\n",
       1},
      {"an immutable file that the install replaces",
       "on_tmpfs; chattr +i \"$IDE/lib/keywords.txt\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to write file \"lib/keywords.txt\".\n",
       1},
      {"an immutable folder",
       "on_tmpfs; mkdir -p \"$IDE/hardware/tools\"; chattr +i \"$IDE/hardware/tools\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to write file \"hardware/tools/kestro\".\n",
       1},
      {"a folder level that leads outside through a link",
       "mkdir -p \"$IDE/hardware\" \"$S/elsewhere\"; ln -s \"$S/elsewhere\" \"$IDE/hardware/tools\"",
       {"--dir={IDE}"},
       "",
       "Error: \"hardware/tools/\" leads outside the Arduino folder through a link.\n",
       1},
      {"a path longer than 4095 characters",
       "mkdir -p \"$LONG\"; cp -a \"$TEMPLATE/.\" \"$LONG\"",
       {"--dir={LONG}"},
       "",
       "Error: The path of \"hardware/tools/arm/lib/gcc/arm-none-eabi/5.4.1/collect2\" is too long.\n",
       1},
      {"another run holds the folder's lock",
       "exec 9<\"$IDE\"; flock 9",
       {"--dir={IDE}"},
       "",
       "Error: Another install into \"{IDE}/\" is running. Please wait for it to finish.\n",
       1},
  });
}

// Jars have an error text of their own, which gives the full path where the text for plain files
// gives one relative to the Arduino folder.
TEST_F(KestrokitTextsTest, Jars) {
  // In the first row the order of the set-up matters. The backup's folder is made while lib is
  // still writable, and the tmpfs is mounted on it after lib turns read-only, since a later bind
  // mount of lib would cover it. The backup can then be written and the run gets as far as the
  // jars. Both lie in lib, and arduino-core.jar is the one reported. In the second row only
  // pde.jar refuses: Linux allows neither writing to an immutable file nor renaming another over
  // it.
  check({
      {"a jar whose folder refuses the commit",
       "mkdir -p \"$IDE/lib/kestrokit-backup\"; read_only \"$IDE/lib\"; "
       "mount -t tmpfs tmpfs \"$IDE/lib/kestrokit-backup\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to write changes to \"{IDE}/lib/arduino-core.jar\"\n",
       1},
      {"an immutable jar",
       "on_tmpfs; chattr +i \"$IDE/lib/pde.jar\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to write changes to \"{IDE}/lib/pde.jar\"\n",
       1},
  });
}

// The first install keeps what --uninstall needs, and refuses a backup
// that is not its own, or a file it cannot keep, before it writes anything.
TEST_F(KestrokitTextsTest, InstallSafety) {
  // A well-formed backup with false contents: the manifest has a header, the release and one
  // record with mode and path, and the copy that the record names exists. The run therefore gets
  // past the format and is refused because the IDE's keywords.txt is not the text "planted", nor
  // what the add-on places. The doubled backslashes leave \n for the shell's printf to turn into
  // line breaks.
  const std::string planted =
      "mkdir -p \"$IDE/lib/kestrokit-backup/files/lib\"; printf planted "
      ">\"$IDE/lib/kestrokit-backup/files/lib/keywords.txt\"; "
      "printf 'kestrokit-backup 1\\nrelease 1.8.19\\nreplaced 0644 lib/keywords.txt\\n' "
      ">\"$IDE/lib/kestrokit-backup/manifest.txt\"";
  // In the first row the 12k file system is full before the copy of arduino-core.jar is complete,
  // and the system's own reason ends the message. The FIFO row also guards against a hang: opening
  // a FIFO for reading in the usual way waits until a writer comes. The last row differs from the
  // planted one in that a real install came first and the manifest cannot be parsed at all.
  check({
      {"no room for the backup's copies",
       "mkdir -p \"$IDE/lib/kestrokit-backup\"; mount -t tmpfs -o size=12k tmpfs "
       "\"$IDE/lib/kestrokit-backup\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to keep a copy in \"{IDE}/lib/kestrokit-backup/files/lib/arduino-core.jar\" for "
       "--uninstall: No space left on device\n",
       1},
      {"a FIFO where the install writes over the IDE's example",
       "rm \"$IDE/examples/01.Basics/Blink/Blink.ino\"; mkfifo \"$IDE/examples/01.Basics/Blink/Blink.ino\"",
       {"--dir={IDE}"},
       "",
       "Error: Unable to keep a copy of \"examples/01.Basics/Blink/Blink.ino\" for --uninstall: it is not a "
       "regular file. Nothing was installed.\n",
       1},
      {"a backup planted before the first install",
       planted,
       {"--dir={IDE}"},
       "",
       "Error: The backup in lib/kestrokit-backup/ does not match this folder: \"lib/keywords.txt\" holds "
       "neither what the backup records nor what Kestrokit places. It is left as it is, and nothing was "
       "installed.\n",
       1},
      {"a damaged backup",
       "install; printf garbage >\"$IDE/lib/kestrokit-backup/manifest.txt\"",
       {"--dir={IDE}"},
       "",
       "Error: The backup in lib/kestrokit-backup/ is damaged or from a newer Kestrokit; it is left as it "
       "is.\n",
       1},
  });
}

// Differences are the result of a check, so they go to standard output and leave the error stream
// empty, though the status is 1. Only a check that could not be made, for want of an install, a
// supported IDE or the lock, writes to the error stream.
TEST_F(KestrokitTextsTest, Check) {
  // The totals count what was looked at, not what was found in order: with one file missing and
  // two altered, it is still 86 files. They change when the sample payload gains or loses a file.
  // A mode must match exactly, so 0700 is reported although the owner can still run the file. A
  // version file with another number counts as a changed file here, while --uninstall refuses to
  // run on it. The summary has a singular form for 1 difference.
  check({
      {"everything as installed",
       "install",
       {"--check", "--dir={IDE}"},
       "Kestrokit 1.57 for Arduino 1.8.19 in {IDE}/: 86 files and 4 jar members checked, all as installed.\n",
       "",
       0},
      {"a changed mode, a changed file and a missing one",
       "install; chmod 0700 \"$IDE/hardware/tools/kestro_ports\"; echo x "
       ">>\"$IDE/hardware/kestro/avr/boards.txt\"; "
       "rm \"$IDE/hardware/kestro/avr/platform.txt\"",
       {"--check", "--dir={IDE}"},
       "mode     hardware/tools/kestro_ports (0700, expected 0755)\n"
       "changed  hardware/kestro/avr/boards.txt\n"
       "missing  hardware/kestro/avr/platform.txt\n"
       "Kestrokit 1.57 for Arduino 1.8.19 in {IDE}/: 86 files and 4 jar members checked, 3 differences.\n",
       "",
       1},
      {"another version installed",
       "install; echo 1.58 >\"$IDE/lib/kestrokit.txt\"",
       {"--check", "--dir={IDE}"},
       "changed  lib/kestrokit.txt\n"
       "Kestrokit 1.57 for Arduino 1.8.19 in {IDE}/: 86 files and 4 jar members checked, 1 difference.\n",
       "",
       1},
      {"no install",
       "",
       {"--check", "--dir={IDE}"},
       "",
       "\"{IDE}/\" holds no Kestrokit install: lib/kestrokit.txt is missing.\n",
       1},
      {"no supported Arduino",
       "rm \"$IDE/lib/pde.jar\"",
       {"--check", "--dir={IDE}"},
       "",
       "Directory \"{IDE}/\" is not a supported Arduino\n Arduino versions supported: " +
           std::string(SUPPORTED) + "\n",
       1},
      {"another run holds the folder's lock",
       "install; exec 9<\"$IDE\"; flock 9",
       {"--check", "--dir={IDE}"},
       "",
       "Error: Another install into \"{IDE}/\" is running. Please wait for it to finish.\n",
       1},
  });
}

// The status is 0 only when the folder is back as it was; anything left is listed and gives 1. The
// folder counts follow from what stays. A clean run removes 54. A kept boards.txt holds on to
// hardware, kestro and avr, so 51 go; a user's file in Servo also keeps libraries and Servo
// itself, so 49 go, while all 83 files are still removed.
TEST_F(KestrokitTextsTest, Uninstall) {
  // Brings about a half-removed backup: the first uninstall fails on the read-only copies, and
  // umount then makes them writable for the run under test. "|| true" is needed because the
  // expected failure would otherwise end the set-up under set -e, and the output is discarded so
  // that it does not mix with the text that the row compares.
  const std::string stopped_removal =
      "install; read_only \"$IDE/lib/kestrokit-backup/files/lib\"; "
      "\"$KESTROKIT\" --uninstall --dir=\"$IDE\" >/dev/null 2>&1 || true; umount "
      "\"$IDE/lib/kestrokit-backup/files/lib\"";
  // A version read from the folder is shown only when it looks like one: the line feed after 1.58
  // is dropped, and a file with a terminal escape sequence is called "an unknown version", so the
  // sequence is not sent to the screen. The row that adds "arduino" to the manifest also puts a
  // copy of that file into the backup, so the refusal comes from the path and not from a missing
  // copy. Without a backup the add-on's own files still go, but the status is 1 because nothing
  // could be put back.
  check({
      {"everything put back",
       "install",
       {"--uninstall", "--dir={IDE}"},
       "Kestrokit is removed from {IDE}/: 83 files and 54 folders removed, 5 files put back.\n",
       "",
       0},
      {"a file changed since the install",
       "install; echo x >>\"$IDE/hardware/kestro/avr/boards.txt\"",
       {"--uninstall", "--dir={IDE}"},
       "left     hardware/kestro/avr/boards.txt (changed since the install)\n"
       "Kestrokit is not fully removed from {IDE}/: 82 files and 51 folders removed, 5 files put back, 1 "
       "left in place "
       "(listed above).\n",
       "",
       1},
      {"a folder holding a file of the user's",
       "install; echo mine >\"$IDE/hardware/kestro/avr/libraries/Servo/mine.txt\"",
       {"--uninstall", "--dir={IDE}"},
       "left     hardware/kestro/avr/libraries/Servo/ (it holds files that Kestrokit did not place)\n"
       "Kestrokit is not fully removed from {IDE}/: 83 files and 49 folders removed, 5 files put back, 1 "
       "left in place "
       "(listed above).\n",
       "",
       1},
      {"no install",
       "",
       {"--uninstall", "--dir={IDE}"},
       "",
       "\"{IDE}/\" holds no Kestrokit install: lib/kestrokit.txt is missing. Nothing was changed.\n",
       1},
      {"an install without a backup",
       "install; rm -r \"$IDE/lib/kestrokit-backup\"",
       {"--uninstall", "--dir={IDE}"},
       "No backup was kept when Kestrokit was first installed into {IDE}/, so nothing can be restored: the "
       "IDE's "
       "jars and the IDE files that the add-on wrote over stay as they are. Only the files that the add-on "
       "alone "
       "places are removed. To get the IDE as it shipped, unpack it again.\n"
       "Kestrokit is not fully removed from {IDE}/: 79 files and 46 folders removed, 0 files put back.\n",
       "",
       1},
      {"another version installed, its file ending in a line feed",
       "install; echo 1.58 >\"$IDE/lib/kestrokit.txt\"",
       {"--uninstall", "--dir={IDE}"},
       "",
       "\"{IDE}/\" holds Kestrokit 1.58 and this is Kestrokit 1.57: uninstall with the Kestrokit that "
       "installed "
       "it. Nothing was changed.\n",
       1},
      {"another version's file holding an escape sequence",
       "install; printf '\\033[2J1.58' >\"$IDE/lib/kestrokit.txt\"",
       {"--uninstall", "--dir={IDE}"},
       "",
       "\"{IDE}/\" holds Kestrokit of an unknown version and this is Kestrokit 1.57: uninstall with the "
       "Kestrokit that installed it. Nothing was changed.\n",
       1},
      {"a damaged backup",
       "install; printf garbage >\"$IDE/lib/kestrokit-backup/manifest.txt\"",
       {"--uninstall", "--dir={IDE}"},
       "",
       "Error: The backup in lib/kestrokit-backup/ is damaged or from a newer Kestrokit; it is left as it "
       "is.\n",
       1},
      {"a backup that names a path Kestrokit never places",
       "install; cp \"$IDE/arduino\" \"$IDE/lib/kestrokit-backup/files/arduino\"; "
       "echo 'replaced 0777 arduino' >>\"$IDE/lib/kestrokit-backup/manifest.txt\"",
       {"--uninstall", "--dir={IDE}"},
       "",
       "Error: The backup in lib/kestrokit-backup/ names \"arduino\", where Kestrokit places nothing; it is "
       "not "
       "this installer's, and it is left as it is.\n",
       1},
      {"a removal stopped by a read-only copy",
       "install; read_only \"$IDE/lib/kestrokit-backup/files/lib\"",
       {"--uninstall", "--dir={IDE}"},
       "",
       "Error: Unable to delete \"lib/kestrokit-backup/\".\n",
       1},
      {"the run after a stopped removal",
       stopped_removal,
       {"--uninstall", "--dir={IDE}"},
       "Kestrokit is removed from {IDE}/: the rest of its backup is gone now.\n",
       "",
       0},
      {"another run holds the folder's lock",
       "install; exec 9<\"$IDE\"; flock 9",
       {"--uninstall", "--dir={IDE}"},
       "",
       "Error: Another install into \"{IDE}/\" is running. Please wait for it to finish.\n",
       1},
  });
}

}  // namespace
