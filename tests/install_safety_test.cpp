// The install as root in folders that hold links, special files, running
// programs, full disks and a second installer: nothing outside the folder
// changes, no file is left half-written, and each failure names its path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run_program.h"
#include "spawn.h"
#include "unique_fd.h"

namespace fs = std::filesystem;

namespace {

// Every regular file below `dir`, by relative path, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink())
      files[fs::relative(e.path(), dir).string()] = read_file(e.path());
  return files;
}

class InstallSafetyTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    RunResult r = run_program({source_path("scripts/make-sample-arduino"), "1.8.19", ide});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    write_file(outside + "/file", "outside\n");
    chmod((outside + "/file").c_str(), 0600);
  }

  RunResult install(const std::string& folder = "") {
    RunOptions o;
    o.timeout_seconds = 60;
    return run_program(kestrokit_command(GetParam(), {"--dir=" + (folder.empty() ? ide : folder)}), o);
  }

  void expect_outside_untouched() {
    EXPECT_EQ(snapshot(outside), (std::map<std::string, std::string>{{"file", "outside\n"}}));
    struct stat st {};
    ASSERT_EQ(stat((outside + "/file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  ScratchDir scratch;
  const std::string ide = scratch / "ide";
  const std::string outside = scratch / "outside";
};

TEST_P(InstallSafetyTest, LinksThatLeadOutAreRefusedByName) {
  struct Case {
    const char* link;    // below the folder
    const char* target;  // below `outside`, or "" for the folder itself
    const char* named;   // the path the message names
  } cases[] = {
      {"hardware/tools/kestro_ports", "file", "hardware/tools/kestro_ports"},
      {"examples", "", "examples/"},
      {"hardware/kestro/avr/cores", "", "hardware/kestro/avr/cores/"},
      {"lib/pde.jar", "pde.jar", "lib/pde.jar"},  // a real jar out there: it validates
  };
  for (const Case& c : cases) {
    SetUp();
    // The deletion marker's file, out where a linked cores/ leads.
    write_file(outside + "/kestro4/libc.c", "keep\n");
    fs::copy_file(ide + "/lib/pde.jar", outside + "/pde.jar", fs::copy_options::overwrite_existing);
    const auto before = snapshot(outside);
    const std::string link = ide + "/" + c.link;
    fs::create_directories(fs::path(link).parent_path());
    fs::remove_all(link);
    fs::create_symlink(outside + (*c.target ? "/" + std::string(c.target) : ""), link);
    RunResult r = install();
    EXPECT_EQ(r.exit_code, 1) << c.link;
    EXPECT_EQ(r.err,
              "Error: \"" + std::string(c.named) + "\" leads outside the Arduino folder through a link.\n")
        << c.link;
    EXPECT_EQ(snapshot(outside), before) << c.link;
    fs::remove_all(outside + "/kestro4");
    fs::remove(outside + "/pde.jar");
    expect_outside_untouched();
    fs::remove_all(ide);
  }
}

// A folder link that stays inside is followed; a file link that stays
// inside (to a file, a jar, or nothing) is replaced by the file, and what
// it led to stays as it was.
TEST_P(InstallSafetyTest, LinksThatStayInsideAreFollowed) {
  fs::rename(ide + "/examples", ide + "/my-examples");
  fs::create_symlink("my-examples", ide + "/examples");
  const std::string keywords = read_file(ide + "/lib/keywords.txt");
  const std::string jar = read_file(ide + "/lib/pde.jar");
  fs::rename(ide + "/lib/keywords.txt", ide + "/lib/keywords-orig.txt");
  fs::create_symlink("keywords-orig.txt", ide + "/lib/keywords.txt");
  fs::rename(ide + "/lib/pde.jar", ide + "/lib/pde-orig.jar");
  fs::create_symlink("pde-orig.jar", ide + "/lib/pde.jar");
  fs::create_directories(ide + "/hardware/tools");
  fs::create_symlink("nowhere", ide + "/hardware/tools/kestro_ports");
  RunResult r = install();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(ide + "/examples"));
  EXPECT_FALSE(fs::is_empty(ide + "/my-examples"));
  for (const char* replaced : {"lib/keywords.txt", "lib/pde.jar", "hardware/tools/kestro_ports"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ide + "/" + replaced))) << replaced;
  EXPECT_EQ(read_file(ide + "/lib/keywords-orig.txt"), keywords);
  EXPECT_EQ(read_file(ide + "/lib/pde-orig.jar"), jar);
}

TEST_P(InstallSafetyTest, AReinstallReplacesARunningToolAndLeavesNoTemporaryFiles) {
  ASSERT_EQ(install().exit_code, 0);
  const std::string tool = ide + "/hardware/tools/kestro_post_compile";
  const std::string before = read_file(tool);
  // Opening the tool for writing while it runs fails with "text file busy";
  // keep one running through the whole reinstall. It is another program
  // than the payload's, so the reinstall has to replace it.
  const std::string busy = ide + "/hardware/tools/kestro_ports";
  const std::string ports = read_file(busy);
  fs::remove(busy);
  fs::copy_file("/bin/sleep", busy);
  SpawnOptions quiet;
  quiet.output_file = ide + ".ports-output";
  const pid_t child = spawn({busy, "60"}, quiet).pid;
  // Wait for the exec through /proc, never by opening the file for writing:
  // such an open at the moment of the exec makes the exec itself fail with
  // "text file busy", and the tool would never start.
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code ec;
        return fs::read_symlink(exe, ec) == fs::path(busy);
      },
      10))
      << "the tool did not start";
  // Now that it runs, opening it for writing is refused: the case to test.
  const unique_fd fd(open(busy.c_str(), O_WRONLY | O_CLOEXEC));
  const int why = errno;
  ASSERT_LT(fd.get(), 0);
  ASSERT_EQ(why, ETXTBSY);
  RunResult r = install();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(tool), before);
  EXPECT_EQ(read_file(busy), ports);
  for (const auto& e : fs::recursive_directory_iterator(ide))
    EXPECT_EQ(e.path().filename().string().find(".kestrokit-"), std::string::npos) << e.path();
}

// Reinstalls killed between a create and its rename leave temporary files;
// the next complete install takes those of its own shape from the folders
// it writes into, and nothing else.
TEST_P(InstallSafetyTest, ACompleteInstallClearsTheTemporaryFilesOfKilledRuns) {
  ASSERT_EQ(install().exit_code, 0);
  const std::vector<std::string> stale = {"hardware/tools/.kestrokit-123-456",
                                          "hardware/kestro/avr/cores/kestro3/.kestrokit-7-8",
                                          "lib/.kestrokit-9-10.aB3dEf"};  // libzip's shape for a jar
  const std::vector<std::string> kept = {"hardware/tools/.kestrokit-notours", "lib/.kestrokit-1-2/mine",
                                         "examples/.kestrokit-11-12"};  // a folder the install skips
  for (const std::string& path : stale) write_file(ide + "/" + path, "half written");
  for (const std::string& path : kept) write_file(ide + "/" + path, "the user's");
  RunResult r = install();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& path : stale) EXPECT_FALSE(fs::exists(ide + "/" + path)) << path;
  for (const std::string& path : kept) EXPECT_EQ(read_file(ide + "/" + path), "the user's") << path;
}

// A file that holds what the install would write is left as it is (the
// same file, not a copy); anything else in its place is replaced whole.
TEST_P(InstallSafetyTest, AReinstallLeavesWhatHoldsItsBytesAndReplacesTheRest) {
  ASSERT_EQ(install().exit_code, 0);
  const std::string same = ide + "/hardware/kestro/avr/cores/kestro4/main.cpp";
  const std::string changed = ide + "/hardware/tools/kestro_post_compile";
  const std::string mode = ide + "/hardware/tools/kestro_ports";
  const std::string linked = ide + "/hardware/kestro/avr/boards.txt";
  const std::string changed_bytes = read_file(changed), linked_bytes = read_file(linked);
  auto inode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };
  const ino_t same_inode = inode(same);
  std::string flipped = changed_bytes;
  flipped.back() = static_cast<char>(flipped.back() ^ 1);  // the same size, one bit off
  write_file(changed, flipped);
  chmod(changed.c_str(), 0755);
  chmod(mode.c_str(), 0700);
  ASSERT_EQ(link(linked.c_str(), (scratch / "second-name").c_str()), 0);
  RunResult r = install();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(inode(same), same_inode);
  EXPECT_EQ(read_file(changed), changed_bytes);
  struct stat st {};
  ASSERT_EQ(stat(mode.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // A file with a second name is not ours alone: it gets a name of its own.
  EXPECT_EQ(read_file(linked), linked_bytes);
  EXPECT_NE(inode(linked), inode(scratch / "second-name"));
}

TEST_P(InstallSafetyTest, AFullDiskKeepsEveryInstalledFileByteForByte) {
  ASSERT_EQ(install().exit_code, 0);
  const auto installed = snapshot(ide);
  // The same folder on a small tmpfs, filled up to 64 KiB short: the
  // reinstall runs out of space part-way.
  RunOptions o;
  o.env = {"IDE=" + ide};
  const std::string script =
      "set -e; size=$(( $(du -sk \"$IDE\" | cut -f1) + 2048 )); cp -a \"$IDE\" \"$IDE.keep\";"
      "mount -t tmpfs -o size=${size}k tmpfs \"$IDE\"; cp -a \"$IDE.keep/.\" \"$IDE\"; rm -rf \"$IDE.keep\";"
      "free=$(df -k --output=avail \"$IDE\" | tail -1);"
      "dd if=/dev/zero of=\"$IDE/filler\" bs=1k count=$(( free - 64 )) 2>/dev/null; set +e;"
      "\"$@\" \"--dir=$IDE\"; echo \"status $?\"; rm \"$IDE/filler\";"
      "cp -a \"$IDE/.\" \"$IDE.after\"";
  std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh"};
  for (const std::string& a : kestrokit_command(GetParam(), {})) argv.push_back(a);
  RunResult r = run_program(argv, o);
  EXPECT_NE(r.out.find("status 1\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(snapshot(ide + ".after"), installed);
  fs::remove_all(ide + ".after");
}

TEST_P(InstallSafetyTest, ASecondInstallIntoTheSameFolderFailsAtOnce) {
  unique_fd fd(open(ide.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(flock(fd.get(), LOCK_EX), 0);  // as the first install holds it
  RunResult r = install();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: Another install into \"" + ide + "/\" is running. Please wait for it to finish.\n");
  EXPECT_FALSE(fs::exists(ide + "/hardware"));
  fd.reset();
  EXPECT_EQ(install().exit_code, 0);
}

TEST_P(InstallSafetyTest, FifosAreNeitherWaitedForNorRead) {
  struct Case {
    const char* fifo;
    int exit_code;
  } cases[] = {{"lib/version.txt", 1}, {"arduino", 1}, {"lib/kestrokit.txt", 0}};
  for (const Case& c : cases) {
    SetUp();
    fs::remove(ide + "/" + c.fifo);
    ASSERT_EQ(mkfifo((ide + "/" + c.fifo).c_str(), 0644), 0);
    RunResult r = install();
    EXPECT_FALSE(r.timed_out) << c.fifo;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.fifo << r.err;
    fs::remove_all(ide);
  }
}

TEST_P(InstallSafetyTest, APathTooLongFailsByNameInsteadOfBeingCut) {
  // A folder whose path leaves room for "hardware/tools/kestro" but not for
  // "hardware/tools/kestro_post_compile" below the 4096-byte limit.
  const std::size_t want = 4096 - std::string("/hardware/tools/kestro_post_compile").size();
  const std::string folder = path_of_length(scratch.path(), want);
  // Made where it fits, then moved there: the IDE's own example lies deeper
  // than the tools.
  fs::create_directories(fs::path(folder).parent_path());
  fs::rename(ide, folder);
  RunResult r = install(folder);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: The path of \"hardware/tools/kestro_post_compile\" is too long.\n");
  EXPECT_TRUE(fs::exists(folder + "/hardware/tools/kestro_ports"));
  EXPECT_FALSE(fs::exists(folder + "/hardware/tools/kestro_post_"));
}

// Every case on both lookups, so that neither drifts from the other.
INSTANTIATE_TEST_SUITE_P(BothLookups, InstallSafetyTest, ::testing::Values("openat2", "walk"));

}  // namespace
