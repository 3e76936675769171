// What another process does to the folder between the steps of one install
// run, done here between the calls: a file swapped after its copy was kept,
// a file made where the backup found none, a folder moved away while the
// run writes into it. No process can hit those moments on purpose.
#include "install_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "payload.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

class InstallRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(ide);
    RunResult r = run_program({source_path("scripts/make-sample-arduino"), "1.8.19", ide});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Replaces `path` below the folder with a new file (a new inode), as an
  // editor that saves through a rename does.
  void swap_in(const std::string& path, const std::string& bytes) {
    write_file(ide + "/" + path + ".new", bytes);
    fs::rename(ide + "/" + path + ".new", ide + "/" + path);
  }

  // The index of the first entry that says an install is done.
  static int first_finishing(const PlanInputs& plan) {
    for (int i = 0; i < PAYLOAD_COUNT; ++i) {
      Placement p;
      if (entry_placement(plan, i, p, nullptr) && p.finishes) return i;
    }
    return -1;
  }

  // Every entry from `from` on, then the commit; false with `err` at the
  // first failure.
  static bool run_from(InstallRun& run, int from, std::string* err) {
    for (int i = from; i < PAYLOAD_COUNT; ++i)
      if (!install_entry(run, i, err)) return false;
    return install_commit(run, err);
  }

  ScratchDir scratch;
  const std::string ide = scratch / "ide";
  const std::string folder = ide + "/";
};

// Whatever stands at a path when the install gets there must be what the
// backup found: the IDE's file whose copy it kept, its jar, or nothing. A
// file swapped in after that is the user's newer one, and it stays.
TEST_F(InstallRunTest, WhatChangedAfterTheBackupIsNotWrittenOver) {
  const struct {
    const char* path;
    bool made_first;  // a file of the user's there before the install
  } cases[] = {
      {"lib/keywords.txt", false},                         // the IDE's, written by the pool
      {"lib/pde.jar", false},                              // the IDE's, patched
      {"hardware/kestro/avr/cores/kestro4/libc.c", true},  // deleted as obsolete
      {"hardware/tools/kestro_ports", false},              // where the backup found nothing
      {"hardware/kestro/avr/boards.txt", false},           // a file that finishes the install
  };
  const PlanInputs plan{"1.8.19", nullptr};
  for (const auto& c : cases) {
    SetUp();
    if (c.made_first) write_file(ide + "/" + c.path, "the user's own\n");
    InstallRun run;
    std::string err;
    ASSERT_TRUE(install_begin(run, folder.c_str(), plan, &err)) << err;
    fs::create_directories(fs::path(ide + "/" + c.path).parent_path());
    swap_in(c.path, "the user's newer one\n");
    EXPECT_FALSE(run_from(run, 0, &err)) << c.path;
    install_end(run);
    EXPECT_EQ(err,
              "\"" + std::string(c.path) +
                  "\" changed after Kestrokit kept what was there for --uninstall; it was left as it is. "
                  "Run the install again.");
    EXPECT_EQ(read_file(ide + "/" + c.path), "the user's newer one\n") << c.path;
    EXPECT_FALSE(fs::exists(ide + "/lib/kestrokit.txt")) << c.path;
  }
}

// A writer's kept descriptor follows its folder when the folder's owner
// moves it out: the files go with it. The install then must not say it is
// done, whatever stands in the folder's place now.
TEST_F(InstallRunTest, AFolderMovedAwayDuringTheRunStopsItBeforeItIsDone) {
  const std::string away = scratch / "away";
  const struct {
    const char* situation;
    bool link;  // a link to where the folder went, outside; otherwise an empty folder
  } cases[] = {{"an empty folder in its place", false}, {"a link to it outside", true}};
  const PlanInputs plan{"1.8.19", nullptr};
  const int finishing = first_finishing(plan);
  ASSERT_GT(finishing, 0);
  for (const auto& c : cases) {
    SetUp();
    fs::remove_all(away);
    InstallRun run;
    std::string err;
    ASSERT_TRUE(install_begin(run, folder.c_str(), plan, &err)) << err;
    for (int i = 0; i < finishing; ++i) ASSERT_TRUE(install_entry(run, i, &err)) << err;
    // Everything queued is written before the move.
    ASSERT_TRUE(install_commit(run, &err)) << err;
    fs::rename(ide + "/hardware/tools", away);
    if (c.link)
      fs::create_directory_symlink(away, ide + "/hardware/tools");
    else
      fs::create_directory(ide + "/hardware/tools");
    EXPECT_FALSE(run_from(run, finishing, &err)) << c.situation;
    install_end(run);
    EXPECT_EQ(err, "Unable to finish the install: \"" + folder +
                       "hardware/tools/\" was moved or replaced while Kestrokit wrote into it. Run the "
                       "install again.")
        << c.situation;
    EXPECT_FALSE(fs::exists(ide + "/lib/kestrokit.txt")) << c.situation;
    EXPECT_FALSE(fs::exists(ide + "/hardware/kestro/avr/boards.txt")) << c.situation;
  }
}

}  // namespace
