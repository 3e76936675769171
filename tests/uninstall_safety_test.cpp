// Root runs kestrokit in a folder that another user owns, and that user may
// write everything the uninstall reads, lib/kestrokit-backup/ included. Each
// case here is what such a user can do: forge the manifest, plant a backup
// before the first install, race a link over a file being put back. None of
// it may change anything outside the folder or anything the add-on does not
// place, and every refusal comes before anything is written. The cases that
// resolve paths run on both lookups: the kernel's openat2 and the walk that
// old kernels and strict seccomp profiles get.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "folder_tree.h"
#include "run_program.h"
#include "spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t USER = 65534;  // the folder's owner, who is not root

// The installer as root, with openat2 ("openat2") or with the kernel's
// answer that it has none ("walk", ENOSYS; "walk-eperm", EPERM).
RunResult kestrokit_as_root(const std::string& lookup, const std::vector<std::string>& args) {
  RunOptions o;
  o.timeout_seconds = 60;
  return run_program(kestrokit_command(lookup, args), o);
}

void chown_tree(const std::string& dir, uid_t uid) {
  ASSERT_EQ(run_program({"/bin/chown", "-R", std::to_string(uid) + ":" + std::to_string(uid), dir}).exit_code,
            0);
}

void copy_tree(const std::string& from, const std::string& to) {
  ASSERT_EQ(run_program({"/bin/cp", "-a", from, to}).exit_code, 0);
}

std::string replace_line(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class RootInAUsersFolderTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.19", pristine}).exit_code, 0);
    copy_tree(pristine, ide);
    chown_tree(ide, USER);
    chown_tree(pristine, USER);
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    write_file(secret, "root's own\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  }

  RunResult kestrokit(std::vector<std::string> args) {
    return kestrokit_as_root(GetParam(), std::move(args));
  }
  RunResult install() { return kestrokit({"--dir=" + ide}); }
  RunResult uninstall() { return kestrokit({"--uninstall", "--dir=" + ide}); }

  void expect_secret_untouched() {
    struct stat st {};
    ASSERT_EQ(lstat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(read_file(secret), "root's own\n");
  }

  ScratchDir scratch;
  const std::string pristine = scratch / "pristine";
  const std::string ide = scratch / "ide";
  const std::string manifest = ide + "/lib/kestrokit-backup/manifest.txt";
  const std::string secret = scratch / "secret";
};

// While the uninstall writes lib/keywords.txt back, the user renames a link
// to a root-only file over that name, again and again. The kept mode (0666
// in a manifest the user swapped in) goes on the new file before it has a
// name, so no round of the race reaches the file outside.
TEST_P(RootInAUsersFolderTest, ALinkRenamedOverARestoredFileNeverGetsItsMode) {
  ASSERT_EQ(install().exit_code, 0);
  write_file(manifest, replace_line(read_file(manifest), "replaced 0644 lib/keywords.txt\n",
                                    "replaced 0666 lib/keywords.txt\n"));
  const std::string installed = scratch / "installed";
  copy_tree(ide, installed);
  // The moment the file is back under its name, a link takes its place.
  const std::string race =
      "import os, stat, sys\n"
      "lib, secret = sys.argv[1], sys.argv[2]\n"
      "link, name = os.path.join(lib, '.x'), os.path.join(lib, 'keywords.txt')\n"
      "while True:\n"
      "  try:\n"
      "    if stat.S_ISREG(os.lstat(name).st_mode):\n"
      "      os.symlink(secret, link)\n"
      "      os.rename(link, name)\n"
      "  except OSError: pass\n";
  SpawnOptions quiet;
  quiet.output_file = "/dev/null";
  Spawned racer = spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         "/usr/bin/python3", "-c", race, ide + "/lib", secret},
                        quiet);
  // The racer spins only while an uninstall runs: between rounds it would
  // only take a core from the copying, and the file it swaps is removed
  // before each round anyway.
  kill(racer.pid, SIGSTOP);
  for (int round = 0; round < 150; ++round) {
    fs::rename(ide, scratch / "old");
    copy_tree(installed, ide);
    fs::remove_all(scratch / "old");
    fs::remove(ide + "/lib/keywords.txt");
    kill(racer.pid, SIGCONT);
    RunResult r = uninstall();
    kill(racer.pid, SIGSTOP);
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.signal, SIGSEGV);
    struct stat st {};
    ASSERT_EQ(lstat(secret.c_str(), &st), 0);
    if ((st.st_mode & 07777) != 0600) {
      ADD_FAILURE() << "round " << round << ": the file outside became " << std::oct << (st.st_mode & 07777);
      break;
    }
  }
  kill(racer.pid, SIGKILL);
  waitpid(racer.pid, nullptr, 0);
  expect_secret_untouched();
}

// A manifest may name only what the add-on places for its releases. Each
// forged line is refused with the path it names, before anything changes,
// and root's own preferences are never written from it.
TEST_P(RootInAUsersFolderTest, AForgedManifestIsRefusedWhole) {
  ASSERT_EQ(install().exit_code, 0);
  write_file(ide + "/lib/kestrokit-backup/files/arduino", read_file(ide + "/arduino"));
  write_file(ide + "/lib/kestrokit-backup/files/newtool", "#!/bin/sh\nid\n");
  fs::create_directories(ide + "/rootdir");
  fs::create_directories(ide + "/rootempty");
  write_file(ide + "/lib/kestrokit-backup/files/rootdir/f", "mine\n");
  const std::string good = read_file(manifest);
  const std::string foreign = "Error: The backup in lib/kestrokit-backup/ names \"";
  const std::string tail =
      "\", where Kestrokit places nothing; it is not this installer's, and it is left as it is.\n";
  const std::string damaged =
      "Error: The backup in lib/kestrokit-backup/ is damaged or from a newer Kestrokit; it is left as it "
      "is.\n";
  struct Case {
    std::string line;
    std::string err;
  } cases[] = {
      {"replaced 0777 arduino\n", foreign + "arduino" + tail},
      {"replaced 0755 newtool\n", foreign + "newtool" + tail},
      {"replaced 0644 rootdir/f\n", foreign + "rootdir/f" + tail},
      {"dir rootempty\n", foreign + "rootempty/" + tail},
      {"created lib/version.txt\n", foreign + "lib/version.txt" + tail},
      // A folder is honoured only above a file the manifest says was created.
      {"dir examples/01.Basics\n", foreign + "examples/01.Basics/" + tail},
      {"release 0.0.1\n", damaged},
      {"preferences /root/.arduino15/preferences.txt\npreference board=kestrofern\rsketchbook.path=/x\n",
       damaged},
      {"preferences /root/.arduino15/preferences.txt\npreference sketchbook.path=/home/mallory\n", damaged},
      {"preferences /root/.arduino15/preferences.txt\npreference board=a\x1b[2Jb\n", damaged},
  };
  for (const Case& c : cases) {
    write_file(manifest, good + c.line);
    const auto before = folder_tree(scratch.path());
    RunResult r = uninstall();
    EXPECT_EQ(r.exit_code, 1) << c.line;
    EXPECT_EQ(r.err, c.err) << c.line;
    EXPECT_EQ(folder_tree(scratch.path()), before) << c.line;
    // The install reads the same manifest and refuses it the same way.
    RunResult again = install();
    EXPECT_EQ(again.err, c.err) << c.line;
    EXPECT_EQ(folder_tree(scratch.path()), before) << c.line;
  }
  // Lines repeated 200,000 times are read once each: the run ends, and the
  // folder comes back as shipped.
  std::string repeated = good;
  for (int i = 0; i < 200000; ++i) repeated += "created hardware/kestro/avr/boards.txt\ndir hardware\n";
  write_file(manifest, repeated);
  RunResult r = uninstall();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  fs::remove_all(ide + "/rootdir");
  fs::remove_all(ide + "/rootempty");
  EXPECT_EQ(tree_differences(pristine, ide), std::set<std::string>{});
  expect_secret_untouched();
}

// A backup put in place before the first install claims that the IDE's
// theme was created by Kestrokit and that a planted keywords file is the
// original. The install refuses it before writing anything.
TEST_P(RootInAUsersFolderTest, ABackupPlantedBeforeTheFirstInstallIsRefused) {
  write_file(
      manifest,
      "kestrokit-backup 1\nrelease 1.8.19\nreplaced 0644 lib/keywords.txt\ncreated lib/theme/theme.txt\n");
  write_file(ide + "/lib/kestrokit-backup/files/lib/keywords.txt", "planted\n");
  const auto before = folder_tree(ide);
  const std::string message =
      "Error: The backup in lib/kestrokit-backup/ does not match this folder: \"%\" holds neither what the "
      "backup records nor what Kestrokit places. It is left as it is, and nothing was installed.\n";
  auto naming = [&](const std::string& path) {
    return std::string(message).replace(message.find('%'), 1, path);
  };
  RunResult r = install();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, naming("lib/theme/theme.txt"));
  EXPECT_EQ(folder_tree(ide), before);

  // Without the theme line, the planted copy does not match the IDE's file.
  write_file(manifest, "kestrokit-backup 1\nrelease 1.8.19\nreplaced 0644 lib/keywords.txt\n");
  r = install();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, naming("lib/keywords.txt"));
  fs::remove_all(ide + "/lib/kestrokit-backup");
  EXPECT_EQ(tree_differences(pristine, ide), std::set<std::string>{});
}

// Copies keep the original's mode and owner, so a file only its owner may
// read is not readable by all through its copy, and comes back as it was.
TEST_P(RootInAUsersFolderTest, CopiesKeepTheOriginalsModeAndOwner) {
  ASSERT_EQ(chmod((ide + "/lib/keywords.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod((pristine + "/lib/keywords.txt").c_str(), 0600), 0);
  ASSERT_EQ(install().exit_code, 0);
  struct stat st {};
  ASSERT_EQ(stat((ide + "/lib/kestrokit-backup/files/lib/keywords.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, USER);
  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(tree_differences(pristine, ide), std::set<std::string>{});
}

// A jar that holds a member twice reads differently in Java and in libzip:
// the check reports it, and the uninstall does not take it for its own.
TEST_P(RootInAUsersFolderTest, AJarWithARepeatedMemberIsNotAsInstalled) {
  ASSERT_EQ(install().exit_code, 0);
  RunResult py =
      run_program({"/usr/bin/python3", "-W", "ignore", "-c",
                   "import sys, zipfile\n"
                   "jar, orig = sys.argv[1:]\n"
                   "o = zipfile.ZipFile(orig).read('cc/arduino/Compiler.class')\n"
                   "with zipfile.ZipFile(jar, 'a') as z: z.writestr('cc/arduino/Compiler.class', o)\n",
                   ide + "/lib/arduino-core.jar", pristine + "/lib/arduino-core.jar"});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  RunResult check = kestrokit({"--check", "--dir=" + ide});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.out.find("changed  lib/arduino-core.jar\n"), std::string::npos) << check.out;
  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("left     lib/arduino-core.jar (changed since the install; the file the install "
                       "replaced is lib/arduino-core.jar.kestrokit-original)"),
            std::string::npos)
      << r.out;
}

// Every path the install would write over is kept first, or the install
// stops before it writes anything: a file the run cannot read (root's, when
// the folder's owner installs), a FIFO where the IDE's example or an add-on
// program goes. The message names the path and why.
TEST_P(RootInAUsersFolderTest, APathTheBackupCannotKeepStopsTheInstallBeforeAnything) {
  struct Case {
    const char* situation;
    std::string path;
    bool as_owner;
    const char* why;
  } cases[] = {
      {"a FIFO where the IDE's example is", "examples/01.Basics/Blink/Blink.ino", false,
       "it is not a regular file"},
      {"a FIFO where an add-on program goes", "hardware/tools/kestro_ports", false,
       "it is not a regular file"},
      {"root's file in the owner's folder", "lib/keywords.txt", true, "it cannot be read"},
  };
  for (const Case& c : cases) {
    fs::remove_all(ide);
    copy_tree(pristine, ide);
    const std::string at = ide + "/" + c.path;
    if (c.as_owner) {
      ASSERT_EQ(chown(at.c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(at.c_str(), 0600), 0);
    } else {
      fs::create_directories(fs::path(at).parent_path());
      fs::remove(at);
      ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    }
    const auto before = folder_tree(ide);
    std::vector<std::string> argv = kestrokit_command(GetParam(), {"--dir=" + ide});
    if (c.as_owner)
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    RunOptions o;
    o.timeout_seconds = 60;
    RunResult r = run_program(argv, o);
    EXPECT_FALSE(r.timed_out) << c.situation;
    EXPECT_EQ(r.exit_code, 1) << c.situation;
    EXPECT_EQ(r.err, "Error: Unable to keep a copy of \"" + c.path + "\" for --uninstall: " + c.why +
                         ". Nothing was installed.\n")
        << c.situation;
    EXPECT_EQ(folder_tree(ide), before) << c.situation;
  }
}

// A folder holds the add-on's files but no backup names them (an older
// build, or a run that lost its record). The next install records them as
// files it created, never as the IDE's originals, so the uninstall takes
// them away instead of putting the add-on back; the folders that were
// there before that install stay, empty.
TEST_P(RootInAUsersFolderTest, FilesThatHoldWhatTheInstallPlacesAreNeverKeptAsOriginals) {
  ASSERT_EQ(install().exit_code, 0);
  const std::string earlier = scratch / "earlier";
  copy_tree(ide + "/hardware", earlier);
  ASSERT_EQ(uninstall().exit_code, 0);
  copy_tree(earlier, ide + "/hardware");
  ASSERT_EQ(install().exit_code, 0);
  const std::string text = read_file(manifest);
  EXPECT_NE(text.find("created hardware/tools/kestro\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("replaced 0755 hardware/"), std::string::npos) << text;
  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::set<std::string> left = tree_differences(pristine, ide);
  EXPECT_FALSE(left.empty());
  for (const std::string& path : left) EXPECT_TRUE(fs::is_directory(ide + "/" + path)) << path;
}

// What an older build's manifest may hold: a placed file that no line
// names is listed as left, and the uninstall does not say the add-on is
// removed; a "copy" that is the add-on's own bytes is no original, and the
// file goes instead of being put back.
TEST_P(RootInAUsersFolderTest, AnUninstallNamesEveryFileOfTheAddOnItLeaves) {
  ASSERT_EQ(install().exit_code, 0);
  const std::string installed = read_file(manifest);
  write_file(manifest, replace_line(installed, "created hardware/tools/kestro_ports\n", ""));
  RunResult r = uninstall();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("left     hardware/tools/kestro_ports (Kestrokit placed it, but its backup has no "
                       "record of it)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Kestrokit is not fully removed from " + ide + "/: "), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(ide + "/hardware/tools/kestro_ports"));

  fs::remove_all(ide);
  copy_tree(pristine, ide);
  ASSERT_EQ(install().exit_code, 0);
  write_file(manifest, replace_line(installed, "created hardware/tools/kestro\n",
                                    "replaced 0755 hardware/tools/kestro\n"));
  write_file(ide + "/lib/kestrokit-backup/files/hardware/tools/kestro",
             read_file(ide + "/hardware/tools/kestro"));
  r = uninstall();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(tree_differences(pristine, ide), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BothLookups, RootInAUsersFolderTest, ::testing::Values("openat2", "walk"));

// Copying a newer IDE over an installed folder is a common way to upgrade.
// The next install keeps that IDE's own files, so the uninstall gives back
// exactly the IDE that is there, and it installs again afterwards.
TEST(UpgradeInPlaceTest, TheUninstallGivesBackTheIdeThatIsThere) {
  ScratchDir scratch;
  const std::string ide = scratch / "ide", old_ide = scratch / "old", new_ide = scratch / "new";
  ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.16", ide}).exit_code, 0);
  ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.16", old_ide}).exit_code, 0);
  ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.19", new_ide}).exit_code, 0);
  ASSERT_EQ(kestrokit_as_root("openat2", {"--dir=" + ide}).exit_code, 0);
  // What the folder is after the copy, had the add-on never been there.
  ASSERT_EQ(run_program({"/bin/cp", "-a", new_ide + "/.", ide}).exit_code, 0);
  ASSERT_EQ(run_program({"/bin/cp", "-a", new_ide + "/.", old_ide}).exit_code, 0);
  RunResult r = kestrokit_as_root("openat2", {"--dir=" + ide});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_file(ide + "/lib/pde.jar"), read_file(new_ide + "/lib/pde.jar"));
  r = kestrokit_as_root("openat2", {"--uninstall", "--dir=" + ide});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(tree_differences(old_ide, ide), std::set<std::string>{});
  EXPECT_EQ(kestrokit_as_root("openat2", {"--dir=" + ide}).exit_code, 0);
}

// Some container runtimes answer EPERM for a call their profile does not
// know. The lookups walk instead, and the install and its check work.
TEST(OpenAt2RefusedTest, EpermFallsBackToTheWalk) {
  ScratchDir scratch;
  const std::string ide = scratch / "ide";
  ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.19", ide}).exit_code, 0);
  RunResult r = kestrokit_as_root("walk-eperm", {"--dir=" + ide});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  RunResult check = kestrokit_as_root("walk-eperm", {"--check", "--dir=" + ide});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_NE(check.out.find(", all as installed.\n"), std::string::npos) << check.out;
}

}  // namespace
