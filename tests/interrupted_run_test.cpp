// Installs and uninstalls killed (SIGKILL) at chosen system calls, as a
// power cut or a closed terminal stops them: running the same command again
// always finishes the job, and the uninstall then gives back the IDE exactly
// as it shipped. strace delivers the kill on entry to the n-th call of a
// kind, before the call runs, so each point is met the same way every time.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "folder_tree.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

struct KillPoint {
  const char* call;
  std::vector<int> nth;
};

class InterruptedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_program({source_path("scripts/make-sample-arduino"), "1.8.19", pristine}).exit_code, 0);
  }

  RunResult kestrokit(const std::vector<std::string>& args) {
    RunOptions o;
    o.timeout_seconds = 60;
    return run_program(kestrokit_command("openat2", args), o);
  }

  // Runs `command` (an installer with its arguments), killed on entry to
  // the n-th `call`.
  // True when the kill came (the run had that many such calls).
  bool killed_at(const std::string& call, int n, const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"/usr/bin/strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     scratch / "strace.log",
                                     "-e",
                                     "trace=" + call,
                                     "-e",
                                     "inject=" + call + ":signal=KILL:when=" + std::to_string(n)};
    argv.insert(argv.end(), command.begin(), command.end());
    RunOptions o;
    o.timeout_seconds = 60;
    const RunResult r = run_program(argv, o);
    EXPECT_FALSE(r.timed_out);
    return read_file(scratch / "strace.log").find("+++ killed by SIGKILL") != std::string::npos;
  }

  void fresh_copy(const std::string& from) {
    fs::remove_all(ide);
    ASSERT_EQ(run_program({"/bin/cp", "-a", from, ide}).exit_code, 0);
  }

  ScratchDir scratch;
  const std::string pristine = scratch / "pristine";
  const std::string ide = scratch / "ide";
};

// A first install killed anywhere: running it again installs, and the
// uninstall gives the pristine IDE back. The uninstall alone, right after
// the kill, also leaves the pristine IDE (or, when nothing but the backup
// had been begun, says the folder holds no install and leaves it as it is).
TEST_F(InterruptedRunTest, AKilledFirstInstallIsFinishedByTheNextRun) {
  const KillPoint points[] = {
      {"fsync", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"renameat", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"rename", {1, 2}},
      {"linkat", {1, 2}},
      {"write", {1, 2, 3, 4, 5, 6, 8, 13, 40, 100, 200, 300}},
      {"mkdirat", {1, 10, 30, 60}},
  };
  int kills = 0;
  for (const KillPoint& point : points) {
    for (const int n : point.nth) {
      const std::string where = std::string(point.call) + " #" + std::to_string(n);
      fresh_copy(pristine);
      if (!killed_at(point.call, n, kestrokit_command("openat2", {"--dir=" + ide}))) continue;
      ++kills;
      const std::string stopped = scratch / "stopped";
      fs::remove_all(stopped);
      ASSERT_EQ(run_program({"/bin/cp", "-a", ide, stopped}).exit_code, 0);

      RunResult undo = kestrokit({"--uninstall", "--dir=" + ide});
      if (undo.exit_code != 0) {
        EXPECT_EQ(undo.err,
                  "\"" + ide +
                      "/\" holds no Kestrokit install: lib/kestrokit.txt is missing. Nothing was changed.\n")
            << where << "\n"
            << undo.out;
        for (const std::string& path : tree_differences(pristine, ide))
          EXPECT_EQ(path.rfind("lib/kestrokit-backup", 0), 0u) << where << ": " << path;
      } else {
        EXPECT_EQ(tree_differences(pristine, ide), std::set<std::string>{}) << where << "\n" << undo.out;
      }

      fresh_copy(stopped);
      RunResult again = kestrokit({"--dir=" + ide});
      EXPECT_EQ(again.exit_code, 0) << where << ": " << again.err;
      RunResult check = kestrokit({"--check", "--dir=" + ide});
      EXPECT_EQ(check.exit_code, 0) << where << ": " << check.out;
      RunResult removed = kestrokit({"--uninstall", "--dir=" + ide});
      EXPECT_EQ(removed.exit_code, 0) << where << ": " << removed.out << removed.err;
      EXPECT_EQ(tree_differences(pristine, ide), std::set<std::string>{}) << where;
    }
  }
  EXPECT_GT(kills, 30);
}

// The next release of the add-on (1.58: a core file changed, the Servo
// library dropped) installed over this one takes the folder over: the
// files only 1.57 placed go, the check finds all as 1.58 installs it, and
// 1.58's uninstall gives back the pristine IDE. Killed part-way, it is
// finished by running it again, or undone by 1.58's uninstall; 1.58 also
// undoes a 1.57 install, and finishes one killed part-way. 1.57 over 1.58
// is still refused.
TEST_F(InterruptedRunTest, TheNextReleaseTakesOverAnInstallEvenWhenKilledPartWay) {
  auto next = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin_path("kestro_test_next_kestrokit")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  const std::string servo = "/hardware/kestro/avr/libraries/Servo";
  const std::string installed = scratch / "installed-1.57";
  fresh_copy(pristine);
  ASSERT_EQ(kestrokit({"--dir=" + ide}).exit_code, 0);
  ASSERT_TRUE(fs::exists(ide + servo + "/Servo.cpp"));
  ASSERT_EQ(run_program({"/bin/cp", "-a", ide, installed}).exit_code, 0);

  auto undone = [&](const std::string& where) {
    const RunResult undo = run_program(next({"--uninstall", "--dir=" + ide}));
    EXPECT_EQ(undo.exit_code, 0) << where << ": " << undo.out << undo.err;
    EXPECT_EQ(tree_differences(pristine, ide), std::set<std::string>{}) << where << "\n" << undo.out;
  };
  auto taken_over = [&](const std::string& where) {
    EXPECT_EQ(read_file(ide + "/lib/kestrokit.txt"), "1.58") << where;
    EXPECT_FALSE(fs::exists(ide + servo)) << where;
    EXPECT_EQ(read_file(ide + "/hardware/kestro/avr/cores/kestro4/main.cpp"),
              read_file(source_path("staging/cores/kestro4/main.cpp")) +
                  "\n// Release 1.58: the main loop yields between passes.\n")
        << where;
    const RunResult check = run_program(next({"--check", "--dir=" + ide}));
    EXPECT_EQ(check.exit_code, 0) << where << ": " << check.out << check.err;
    EXPECT_NE(check.out.find("Kestrokit 1.58 for Arduino 1.8.19"), std::string::npos) << check.out;
    const RunResult downgrade = kestrokit({"--dir=" + ide});
    EXPECT_NE(downgrade.exit_code, 0) << where;
    EXPECT_EQ(downgrade.err.rfind("Directory \"" + ide + "/\" is not a supported Arduino\n", 0), 0u)
        << where << ": " << downgrade.err;
    undone(where);
  };
  const RunResult upgrade = run_program(next({"--dir=" + ide}));
  ASSERT_EQ(upgrade.exit_code, 0) << upgrade.out << upgrade.err;
  taken_over("upgraded");
  // 1.58 also undoes what 1.57 installed, without an upgrade first.
  fresh_copy(installed);
  undone("1.57 uninstalled by 1.58");

  const KillPoint points[] = {
      {"unlinkat", {1, 2, 3}},
      {"renameat", {1, 3, 6}},
      {"write", {1, 5, 40, 200}},
  };
  int kills = 0;
  for (const KillPoint& point : points)
    for (const int n : point.nth) {
      const std::string where = std::string(point.call) + " #" + std::to_string(n);
      fresh_copy(installed);
      if (!killed_at(point.call, n, next({"--dir=" + ide}))) continue;
      ++kills;
      const std::string stopped = scratch / "stopped";
      fs::remove_all(stopped);
      ASSERT_EQ(run_program({"/bin/cp", "-a", ide, stopped}).exit_code, 0);
      undone(where + ", uninstalled");
      fresh_copy(stopped);
      const RunResult again = run_program(next({"--dir=" + ide}));
      EXPECT_EQ(again.exit_code, 0) << where << ": " << again.out << again.err;
      taken_over(where);
    }
  EXPECT_GT(kills, 6);

  // 1.57's first install killed, and then 1.58 run instead of it.
  kills = 0;
  for (const KillPoint& point : {KillPoint{"write", {40, 100, 200}}, KillPoint{"renameat", {3}}})
    for (const int n : point.nth) {
      const std::string where = "1.57 killed at " + std::string(point.call) + " #" + std::to_string(n);
      fresh_copy(pristine);
      if (!killed_at(point.call, n, kestrokit_command("openat2", {"--dir=" + ide}))) continue;
      ++kills;
      const RunResult instead = run_program(next({"--dir=" + ide}));
      EXPECT_EQ(instead.exit_code, 0) << where << ": " << instead.out << instead.err;
      taken_over(where);
    }
  EXPECT_GT(kills, 2);
}

// An uninstall killed anywhere, the removal of its own backup included, is
// finished by running it again.
TEST_F(InterruptedRunTest, AKilledUninstallIsFinishedByTheNextRun) {
  const std::string installed = scratch / "installed";
  fresh_copy(pristine);
  ASSERT_EQ(kestrokit({"--dir=" + ide}).exit_code, 0);
  fs::rename(ide, installed);
  const KillPoint points[] = {
      {"unlinkat", {1, 2, 10, 40, 80, 120, 135, 138, 140, 141, 142, 143, 144}},
      {"renameat", {1, 2, 3, 4, 5, 6}},
      {"fsync", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"write", {1, 3, 5}},
  };
  int kills = 0;
  for (const KillPoint& point : points) {
    for (const int n : point.nth) {
      const std::string where = std::string(point.call) + " #" + std::to_string(n);
      fresh_copy(installed);
      if (!killed_at(point.call, n, kestrokit_command("openat2", {"--uninstall", "--dir=" + ide}))) continue;
      ++kills;
      RunResult again = kestrokit({"--uninstall", "--dir=" + ide});
      EXPECT_EQ(again.exit_code, 0) << where << ": " << again.out << again.err;
      EXPECT_EQ(tree_differences(pristine, ide), std::set<std::string>{}) << where;
    }
  }
  EXPECT_GT(kills, 25);
}

// The backup's removal stops part-way (a copy the run may not remove): the
// version file and the manifest are gone already, and the next run still
// knows that only the rest of the backup is left to remove.
TEST_F(InterruptedRunTest, ABackupRemovalThatStoppedIsFinishedByTheNextRun) {
  fresh_copy(pristine);
  ASSERT_EQ(kestrokit({"--dir=" + ide}).exit_code, 0);
  RunOptions o;
  o.env = {"IDE=" + ide};
  const std::string script =
      "mount --bind \"$IDE/lib/kestrokit-backup/files/lib/theme\" "
      "\"$IDE/lib/kestrokit-backup/files/lib/theme\" && "
      "mount -o remount,ro,bind \"$IDE/lib/kestrokit-backup/files/lib/theme\" && exec \"$@\" --uninstall "
      "\"--dir=$IDE\"";
  std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh"};
  for (const std::string& a : kestrokit_command("openat2", {})) argv.push_back(a);
  RunResult stopped = run_program(argv, o);
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_EQ(stopped.err, "Error: Unable to delete \"lib/kestrokit-backup/\".\n");
  EXPECT_FALSE(fs::exists(ide + "/lib/kestrokit.txt"));
  EXPECT_FALSE(fs::exists(ide + "/lib/kestrokit-backup/manifest.txt"));

  RunResult again = kestrokit({"--uninstall", "--dir=" + ide});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "Kestrokit is removed from " + ide + "/: the rest of its backup is gone now.\n");
  EXPECT_EQ(tree_differences(pristine, ide), std::set<std::string>{});
}

}  // namespace
