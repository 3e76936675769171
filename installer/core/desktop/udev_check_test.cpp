// These tests run in a mount namespace of their own, with tmpfs over
// /etc/udev/rules.d and /tmp (see the environment at the end).
#include "udev_check.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "payload.h"
#include "private_mounts.h"
#include "run_program.h"

namespace {

// Spelled out here instead of taken from the header's constants, so a change to those paths shows
// up as a failing test.
const std::string TEMP_COPY = "/tmp/00-kestro.rules";
const std::string INSTALLED = "/etc/udev/rules.d/00-kestro.rules";
// Any uid but the test's own would do; the racer's setpriv call below repeats the number as text.
constexpr uid_t SOMEONE_ELSE = 65534;

// Works only with a payload that carries the rules file, because the index found is used as it is.
std::string reference() {
  const int i = payload_find("00-kestro.rules");
  return std::string(reinterpret_cast<const char*>(payload_data[i]), payload_sizes[i]);
}

// Folds the verdict and the text into one string, so that a single comparison covers both.
std::string check() {
  std::string problem;
  return udev_check(&problem) ? "(passes)" : problem;
}

// The text expected when the reference copy is in place in /tmp, ready for the command it names.
std::string copy_advice(const std::string& reason) {
  return "ERROR in /etc/udev/rules.d/00-kestro.rules\n\n" + reason +
         "\n\nTo fix this problem, run this command in a terminal:\n  sudo cp /tmp/00-kestro.rules "
         "/etc/udev/rules.d/";
}

// The text expected when the reference copy could not be put in /tmp, so no "sudo cp" may be
// offered.
std::string download_advice(const std::string& reason) {
  return "ERROR in /etc/udev/rules.d/00-kestro.rules\n\n" + reason +
         "\n\nPlease download this file from\n    " KESTROKIT_RULES_URL
         "\nand copy it to "
         "/etc/udev/rules.d/";
}

const std::string MISSING =
    "The file does not seem to exist, or directory permissions are blocking this installer from accessing "
    "/etc/udev/rules.d";

// Both folders start empty; the tests that loop over cases call SetUp again themselves, since
// googletest runs it once per test only.
class UdevCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    empty_folder("/tmp");
    empty_folder("/etc/udev/rules.d");
  }
};

TEST_F(UdevCheckTest, WhatIsWrongWithTheInstalledFile) {
  std::string changed = reference();
  // Flipping one bit keeps the size the same, so this case gets past the size comparison and
  // reaches the one of the bytes.
  changed[changed.size() / 2] ^= 1;
  const struct {
    const char* what;
    std::function<void()> install;
    std::string result;
  } cases[] = {
      {"missing", [] {}, copy_advice(MISSING)},
      {"one byte changed", [&] { write_file(INSTALLED, changed); },
       copy_advice("The file does not match the known-good data")},
      {"an extra line", [] { write_file(INSTALLED, reference() + "# mine\n"); },
       copy_advice("The file does not match known-good data, wrong size")},
      {"a directory", [] { mkdir(INSTALLED.c_str(), 0755); },
       copy_advice("00-kestro.rules is not a regular file")},
      {"a link to a missing file", [] { symlink("/etc/udev/rules.d/gone", INSTALLED.c_str()); },
       copy_advice(MISSING)},
      {"identical", [] { write_file(INSTALLED, reference()); }, "(passes)"},
      {"a link to an identical file",
       [] {
         write_file("/etc/udev/rules.d/real.rules", reference());
         symlink("real.rules", INSTALLED.c_str());
       },
       "(passes)"},
  };
  // Every case that fails must also leave a correct copy in /tmp, because the advice tells the
  // user to copy that file.
  for (const auto& c : cases) {
    SetUp();
    c.install();
    EXPECT_EQ(check(), c.result) << c.what;
    if (c.result != "(passes)") {
      EXPECT_EQ(read_file(TEMP_COPY), reference()) << c.what;
    }
  }
}

TEST_F(UdevCheckTest, TheCheckPassesOnceTheUserHasCopiedTheFile) {
  // Under this mask a file created with mode 0644 would end up as 0600, so the 0644 expected below
  // has to be set apart from the creation.
  const mode_t old_mask = umask(077);
  EXPECT_EQ(check(), copy_advice(MISSING));
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(lstat(TEMP_COPY.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // readable by all whatever the umask
  EXPECT_EQ(st.st_uid, geteuid());
  // The command that the text gives.
  ASSERT_EQ(run_program({"/bin/cp", TEMP_COPY, "/etc/udev/rules.d/"}).exit_code, 0);
  EXPECT_EQ(check(), "(passes)");
  // Our own stale copy is replaced by a fresh one.
  write_file(TEMP_COPY, "stale");
  // The mode is wrong as well as the text, so the rewrite has to put both right.
  chmod(TEMP_COPY.c_str(), 0666);
  unlink(INSTALLED.c_str());
  EXPECT_EQ(check(), copy_advice(MISSING));
  EXPECT_EQ(read_file(TEMP_COPY), reference());
  ASSERT_EQ(lstat(TEMP_COPY.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// In each case the name in /tmp is taken by something that is not this user's own regular file.
// The check must then leave it as it is and fall back to the download advice.
TEST_F(UdevCheckTest, SomethingPlantedInTmpIsNeitherFollowedNorReused) {
  const std::string victim = "/etc/udev/rules.d/99-victim.rules";
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to another file", [&] { symlink(victim.c_str(), TEMP_COPY.c_str()); }},
      {"a dangling link", [] { symlink("/etc/udev/rules.d/new.rules", TEMP_COPY.c_str()); }},
      {"another user's file",
       [] {
         write_file(TEMP_COPY, "RUN+=\"/bin/evil\"\n");
         // Anyone may read and write this file, so its owner is the only thing that can make the
         // check refuse it.
         chmod(TEMP_COPY.c_str(), 0666);
         ASSERT_EQ(chown(TEMP_COPY.c_str(), SOMEONE_ELSE, SOMEONE_ELSE), 0);
       }},
      {"a folder", [] { mkdir(TEMP_COPY.c_str(), 0777); }},
      {"a FIFO, which must not block the check", [] { mkfifo(TEMP_COPY.c_str(), 0666); }},
  };
  for (const auto& c : cases) {
    SetUp();
    write_file(victim, "victim\n");
    c.plant();
    struct stat before {};
    // lstat describes a link itself and not its target; the same inode afterwards shows that the
    // planted entry was neither removed nor replaced.
    lstat(TEMP_COPY.c_str(), &before);
    // (The test itself must not open a FIFO for reading either.)
    const bool fifo = S_ISFIFO(before.st_mode);
    const std::string planted = fifo ? "" : read_file(TEMP_COPY);
    EXPECT_EQ(check(), download_advice(MISSING)) << c.what;
    EXPECT_EQ(read_file(victim), "victim\n") << c.what;
    if (!fifo) {
      EXPECT_EQ(read_file(TEMP_COPY), planted) << c.what;
    }
    struct stat after {};
    lstat(TEMP_COPY.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    struct stat none {};
    // Had the dangling link been followed when creating the copy, its target would now exist.
    EXPECT_NE(stat("/etc/udev/rules.d/new.rules", &none), 0) << c.what;
  }
}

TEST_F(UdevCheckTest, OurCopyKeepsItsNameAgainstARacerOfAnotherUser) {
  // Our copy is there but wrong (an older add-on's, say): it is rewritten
  // through the same inode, never unlinked, so the name is never free.
  write_file(INSTALLED, "wrong\n");
  write_file(TEMP_COPY, "old rules\n");
  struct stat before {};
  ASSERT_EQ(lstat(TEMP_COPY.c_str(), &before), 0);
  // Another user tries to create the name as fast as they can while the
  // page's check repeats, as it does every 0.3 s.
  write_file("/tmp/racer.sh",
             "end=$(( $(date +%s) + 2 )); while [ $(date +%s) -lt $end ]; do "
             "(set -C; echo 'RUN+=\"/bin/evil\"' >/tmp/00-kestro.rules) 2>/dev/null && echo won; done; "
             "echo done");
  RunResult racer;
  std::atomic<bool> finished{false};
  std::thread racing([&] {
    // The thread alone writes the result, and it is read only after join; the atomic flag does no
    // more than end the loop of checks.
    racer = run_program(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "/tmp/racer.sh"});
    finished = true;
  });
  int checks = 0;
  for (; !finished; ++checks) {
    // The installed file stays wrong throughout, so each round goes through the temporary copy
    // again and must give the same advice.
    EXPECT_EQ(check(), copy_advice("The file does not match known-good data, wrong size"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  racing.join();
  // Shows that the checks really ran alongside the racer and that it did not end at once.
  EXPECT_GT(checks, 10);
  // A single "won" would stand before "done" and make this fail.
  EXPECT_EQ(racer.out, "done\n") << racer.err;
  EXPECT_EQ(read_file(TEMP_COPY), reference());
  struct stat after {};
  ASSERT_EQ(lstat(TEMP_COPY.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
}

TEST_F(UdevCheckTest, AReadOnlyTmpGivesTheDownloadAdvice) {
  write_file(INSTALLED, "wrong\n");
  // Remounting keeps the tmpfs and its contents but makes every write to /tmp fail, so no
  // reference copy can be made.
  ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_EQ(check(), download_advice("The file does not match known-good data, wrong size"));
  // The next test has to empty /tmp, so it must be writable again; the EXPECT above does not stop
  // the test, and this line is reached even when it fails.
  ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT, nullptr), 0);
}

class PrivateMounts : public testing::Environment {
 public:
  void SetUp() override { enter_private_mounts_or_exit("the udev check and preferences tests"); }
};

// Registered while globals are initialised, so the mounts are in place before the first test
// touches /etc or /tmp. Googletest takes ownership of the object; it must not be deleted here.
const testing::Environment* const private_mounts = testing::AddGlobalTestEnvironment(new PrivateMounts);

}  // namespace
