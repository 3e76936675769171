// kestrokit --check and --uninstall on sample IDE folders, as a user runs
// them: install, damage, check, take out, and compare with a pristine copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "folder_tree.h"
#include "run_program.h"
#include "unique_fd.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> tree(const std::string& dir) { return folder_tree(dir); }
std::set<std::string> differences(const std::string& a, const std::string& b) {
  return tree_differences(a, b);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    lines.push_back(text.substr(at, lf - at));
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  return lines;
}

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.19", pristine}).exit_code, 0);
    fs::copy(pristine, ide, fs::copy_options::recursive);
  }

  RunResult kestrokit(std::vector<std::string> args) {
    args.insert(args.begin(), bin_path("kestrokit"));
    RunOptions o;
    o.timeout_seconds = 60;
    return run_program(args, o);
  }
  RunResult install(const std::string& without = "") {
    if (without.empty()) return kestrokit({"--dir=" + ide});
    return kestrokit({"--dir=" + ide, "--without=" + without});
  }
  RunResult check() { return kestrokit({"--check", "--dir=" + ide}); }
  RunResult uninstall() { return kestrokit({"--uninstall", "--dir=" + ide}); }

  std::string summary(const std::string& ending) const {
    return "Kestrokit 1.57 for Arduino 1.8.19 in " + ide + "/: " + ending + "\n";
  }

  ScratchDir scratch;
  const std::string pristine = scratch / "pristine";
  const std::string ide = scratch / "ide";
};

// The round trip a user makes: an install without two libraries checks
// clean; a changed file shows; the uninstall leaves only that file, and the
// folder is the IDE as it shipped again, jars and the IDE files the add-on
// wrote over included.
TEST_F(UninstallTest, InstallCheckChangeUninstallGivesThePristineFolderBack) {
  ASSERT_EQ(install("Encoder,OneWire").exit_code, 0);
  EXPECT_FALSE(fs::exists(ide + "/hardware/kestro/avr/libraries/Encoder"));
  EXPECT_NE(read_file(ide + "/lib/keywords.txt"), read_file(pristine + "/lib/keywords.txt"));
  RunResult clean = check();
  EXPECT_EQ(clean.exit_code, 0) << clean.err;
  EXPECT_EQ(clean.out, summary("78 files and 4 jar members checked, all as installed."));

  write_file(ide + "/hardware/kestro/avr/boards.txt", "my own boards\n");
  write_file(ide + "/lib/theme/theme.txt", "my own theme\n");
  ASSERT_EQ(chmod((ide + "/hardware/tools/kestro_ports").c_str(), 0644), 0);
  RunResult changed = check();
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_EQ(changed.out,
            "mode     hardware/tools/kestro_ports (0644, expected 0755)\n"
            "changed  lib/theme/theme.txt\n"
            "changed  hardware/kestro/avr/boards.txt\n" +
                summary("78 files and 4 jar members checked, 3 differences."));

  // The changed files stay; the IDE's theme that the install replaced does
  // not go with the backup but lies beside the user's.
  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0],
            "left     lib/theme/theme.txt (changed since the install; the file the install replaced is "
            "lib/theme/theme.txt.kestrokit-original)");
  EXPECT_EQ(lines[1], "left     hardware/kestro/avr/boards.txt (changed since the install)");
  EXPECT_EQ(differences(pristine, ide),
            (std::set<std::string>{"hardware", "hardware/kestro", "hardware/kestro/avr",
                                   "hardware/kestro/avr/boards.txt", "lib/theme/theme.txt",
                                   "lib/theme/theme.txt.kestrokit-original"}));
  EXPECT_EQ(read_file(ide + "/hardware/kestro/avr/boards.txt"), "my own boards\n");
  EXPECT_EQ(read_file(ide + "/lib/theme/theme.txt"), "my own theme\n");
  EXPECT_EQ(read_file(ide + "/lib/theme/theme.txt.kestrokit-original"),
            read_file(pristine + "/lib/theme/theme.txt"));

  // It validates as the plain IDE again: it is installable, and holds no
  // install.
  RunResult after = check();
  EXPECT_EQ(after.err, "\"" + ide + "/\" holds no Kestrokit install: lib/kestrokit.txt is missing.\n");
  fs::remove_all(ide + "/hardware");
  fs::rename(ide + "/lib/theme/theme.txt.kestrokit-original", ide + "/lib/theme/theme.txt");
  EXPECT_EQ(install().exit_code, 0);
  EXPECT_EQ(uninstall().exit_code, 0);
  EXPECT_EQ(differences(pristine, ide), std::set<std::string>{});
}

// Later installs add what they create to the backup but never replace the
// originals kept by the first.
TEST_F(UninstallTest, AReinstallWithMoreLibrariesIsUndoneWhole) {
  ASSERT_EQ(install("Encoder,OneWire,Servo").exit_code, 0);
  const std::string kept = read_file(ide + "/lib/kestrokit-backup/files/lib/pde.jar");
  ASSERT_EQ(install().exit_code, 0);
  EXPECT_TRUE(fs::exists(ide + "/hardware/kestro/avr/libraries/Servo"));
  EXPECT_EQ(read_file(ide + "/lib/kestrokit-backup/files/lib/pde.jar"), kept);
  EXPECT_EQ(read_file(ide + "/lib/pde.jar") == kept, false);
  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(differences(pristine, ide), std::set<std::string>{});
}

// An install that stopped before its last files (the version file comes
// last) has its backup already, and is undone all the same.
TEST_F(UninstallTest, AnInstallThatStoppedEarlyIsUndoneToo) {
  ASSERT_EQ(install().exit_code, 0);
  fs::remove(ide + "/lib/kestrokit.txt");
  fs::remove_all(ide + "/hardware/kestro/avr/libraries/Servo");
  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(differences(pristine, ide), std::set<std::string>{});
}

// Each kind of difference, a jar member and a FIFO among them, and the
// check changes nothing in the folder.
TEST_F(UninstallTest, CheckNamesEachDifferenceAndWritesNothing) {
  ASSERT_EQ(install().exit_code, 0);
  fs::remove(ide + "/hardware/kestro/avr/libraries/Servo/Servo.h");
  fs::remove(ide + "/hardware/kestro/avr/platform.txt");
  ASSERT_EQ(mkfifo((ide + "/hardware/kestro/avr/platform.txt").c_str(), 0644), 0);
  ASSERT_EQ(chmod((ide + "/lib/keywords_kestro.txt").c_str(), 0), 0);
  // arduino-core.jar with one replaced class put back as the IDE had it.
  RunResult py =
      run_program({"/usr/bin/python3", "-c",
                   "import sys, zipfile\n"
                   "src, dst, orig = sys.argv[1:]\n"
                   "o = zipfile.ZipFile(orig).read('cc/arduino/Compiler.class')\n"
                   "with zipfile.ZipFile(src) as a, zipfile.ZipFile(dst, 'w') as b:\n"
                   "  for i in a.infolist(): b.writestr(i, o if i.filename == 'cc/arduino/Compiler.class' "
                   "else a.read(i))\n",
                   ide + "/lib/arduino-core.jar", scratch / "core.jar", pristine + "/lib/arduino-core.jar"});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  fs::rename(scratch / "core.jar", ide + "/lib/arduino-core.jar");

  const auto before = tree(ide);
  RunResult r = check();
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back() + "\n", summary("86 files and 4 jar members checked, 4 differences."));
  lines.pop_back();
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"missing  hardware/kestro/avr/libraries/Servo/Servo.h",
                                   "changed  hardware/kestro/avr/platform.txt",
                                   "mode     lib/keywords_kestro.txt (0000, expected readable)",
                                   "changed  lib/arduino-core.jar!/cc/arduino/Compiler.class"}));
  EXPECT_EQ(tree(ide), before);
}

// A folder that holds no install, or no IDE at all, is refused, and so are
// the runs that lack a folder; nothing is written.
TEST_F(UninstallTest, FoldersThatAreNoInstallAreRefused) {
  for (const char* mode : {"--check", "--uninstall"}) {
    RunResult r = kestrokit({mode, "--dir=" + ide});
    EXPECT_EQ(r.exit_code, 1) << mode;
    EXPECT_EQ(r.err.rfind("\"" + ide + "/\" holds no Kestrokit install: lib/kestrokit.txt is missing.", 0),
              0u)
        << r.err;
    EXPECT_EQ(differences(pristine, ide), std::set<std::string>{});

    write_file(scratch / "plain/lib/version.txt", "1.8.19\n");
    r = kestrokit({mode, "--dir=" + scratch / "plain"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("Directory \"" + scratch / "plain/" + "\" is not a supported Arduino\n", 0), 0u)
        << r.err;

    r = run_program({"/usr/bin/env", "-u", "DISPLAY", bin_path("kestrokit"), mode});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string(mode) + " needs the Arduino folder: kestrokit " + mode + " --dir=FOLDER\n");
  }
  RunResult both = kestrokit({"--check", "--uninstall", "--dir=" + ide});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.err, "--check, --uninstall and --without= each make a run of their own; give one of them\n");
}

// A folder that an earlier build installed, without a backup: the user is
// told that nothing can be restored, and only the add-on's own files go.
TEST_F(UninstallTest, WithoutABackupOnlyTheAddOnsOwnFilesGo) {
  ASSERT_EQ(install().exit_code, 0);
  fs::remove_all(ide + "/lib/kestrokit-backup");
  const std::string patched = read_file(ide + "/lib/pde.jar");
  const std::string keywords = read_file(ide + "/lib/keywords.txt");
  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("No backup was kept when Kestrokit was first installed into " + ide +
                            "/, so nothing can be restored:",
                        0),
            0u)
      << r.out;
  EXPECT_FALSE(fs::exists(ide + "/hardware"));
  EXPECT_FALSE(fs::exists(ide + "/tools"));
  EXPECT_FALSE(fs::exists(ide + "/lib/kestrokit.txt"));
  EXPECT_EQ(read_file(ide + "/lib/pde.jar"), patched);
  EXPECT_EQ(read_file(ide + "/lib/keywords.txt"), keywords);
}

// The uninstall writes the way the install does: one run per folder, never
// through a link that leads out, and a run that stops part-way is finished
// by running it again.
TEST_F(UninstallTest, UninstallIsLockedConfinedAndCanBeRunAgain) {
  ASSERT_EQ(install().exit_code, 0);
  {
    unique_fd fd(open(ide.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(flock(fd.get(), LOCK_EX), 0);
    RunResult r = uninstall();
    fd.reset();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Error: Another install into \"" + ide + "/\" is running. Please wait for it to finish.\n");
  }

  // The Kestro hardware folder now leads out to a copy with the same files.
  const std::string outside = scratch / "outside";
  fs::copy(ide + "/hardware/kestro", outside, fs::copy_options::recursive);
  fs::remove_all(ide + "/hardware/kestro");
  fs::create_directory_symlink(outside, ide + "/hardware/kestro");
  const auto outside_before = tree(outside);

  // lib/ read-only: the jars cannot be put back, and the run stops.
  RunOptions o;
  o.env = {"IDE=" + ide, "KESTROKIT=" + bin_path("kestrokit")};
  const std::string script =
      "mount --bind \"$IDE/lib\" \"$IDE/lib\" && mount -o remount,ro,bind \"$IDE/lib\" && "
      "exec \"$KESTROKIT\" --uninstall \"--dir=$IDE\"";
  RunResult stopped = run_program({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, o);
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_EQ(stopped.err.rfind("Error: Unable to write file \"lib/", 0), 0u) << stopped.err;
  EXPECT_TRUE(fs::exists(ide + "/lib/kestrokit-backup/manifest.txt"));

  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(tree(outside), outside_before);
  EXPECT_NE(r.out.find("left     hardware/kestro/avr/boards.txt (changed since the install)\n"),
            std::string::npos)
      << r.out;
  fs::remove(ide + "/hardware/kestro");
  EXPECT_EQ(differences(pristine, ide), (std::set<std::string>{"hardware"}));
}

// A user other than the folder's owner may check it, but an uninstall that
// may not write stops at the first file and changes nothing.
TEST_F(UninstallTest, AnotherUserCanCheckButNotUninstall) {
  ASSERT_EQ(install().exit_code, 0);
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const auto before = tree(ide);
  auto as_nobody = [&](const char* mode) {
    return run_program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        bin_path("kestrokit"), mode, "--dir=" + ide});
  };
  RunResult checked = as_nobody("--check");
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(checked.out, summary("86 files and 4 jar members checked, all as installed."));
  RunResult r = as_nobody("--uninstall");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: Unable to write file \"", 0), 0u) << r.err;
  EXPECT_EQ(tree(ide), before);
}

// A manifest that was tampered with is refused before anything changes, and
// so is a folder that another version of Kestrokit installed: its files are
// not this payload's, and the backup must not go with them.
TEST_F(UninstallTest, ADamagedBackupIsRefused) {
  ASSERT_EQ(install().exit_code, 0);
  const std::string manifest = ide + "/lib/kestrokit-backup/manifest.txt";
  const std::string good = read_file(manifest);
  for (const std::string& bad :
       {good + "created ../../outside\n", good + "replaced 0644 /etc/passwd\n", good + "created a/./b\n",
        good.substr(0, good.size() - 1), good + "unknown x\n",
        std::string("kestrokit-backup 2\n") + good.substr(good.find('\n') + 1)}) {
    write_file(manifest, bad);
    const auto before = tree(ide);
    RunResult r = uninstall();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "Error: The backup in lib/kestrokit-backup/ is damaged or from a newer Kestrokit; it is left "
              "as it is.\n")
        << bad.substr(bad.size() - 30);
    EXPECT_EQ(tree(ide), before);
  }
  write_file(manifest, good);
  write_file(ide + "/lib/kestrokit.txt", "1.58");
  const auto before = tree(ide);
  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "\"" + ide +
                "/\" holds Kestrokit 1.58 and this is Kestrokit 1.57: uninstall with the Kestrokit that "
                "installed it. Nothing was changed.\n");
  EXPECT_EQ(tree(ide), before);
}

}  // namespace
