// kestrokit --ide2 as IDE 2.x and arduino-cli users run it: the platform
// and its tools written into a data folder with no network, laid out as
// the client's own install of the same package leaves them, checked,
// undone, and refused where it would write over a newer release, through a
// link or onto a full disk. The tests run in mount namespaces of their own
// (the udev check writes /tmp/00-kestro.rules and reads /etc/udev/rules.d).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "folder_tree.h"
#include "private_mounts.h"
#include "run_program.h"
#include "unique_fd.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t USER = 65534;  // the data folder's owner, who is not root

class PrivateMounts : public testing::Environment {
 public:
  void SetUp() override { enter_private_mounts_or_exit("the IDE 2.x install tests"); }
};
const testing::Environment* const private_mounts = testing::AddGlobalTestEnvironment(new PrivateMounts);

// The package that kestrokit was built with, as the vendor publishes it.
std::string package_dir() { return build_path("installer/package/kestrokit_ide2_files/package"); }

RunResult kestrokit(const std::vector<std::string>& args, const RunOptions& options = {}) {
  std::vector<std::string> argv{bin_path("kestrokit")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

// The test's Boards Manager client installs the package into `data`,
// offline: its downloads are already kept, as after an earlier fetch.
RunResult client_install(const std::string& data) {
  fs::create_directories(data + "/staging/packages");
  for (const auto& e : fs::directory_iterator(package_dir()))
    if (e.path().extension() == ".gz")
      fs::copy_file(e.path(), data + "/staging/packages/" + e.path().filename().string());
  return run_program({"/usr/bin/python3", source_path("tests/boards_manager_client.py"),
                      "file://" + package_dir() + "/package_kestro_index.json", data, "install",
                      "kestro:avr"});
}

const std::string PLATFORM = "packages/kestro/hardware/avr/1.57";

TEST(Ide2InstallTest, LaysOutWhatTheClientsOwnInstallDoesAndUndoesIt) {
  ScratchDir scratch;
  const std::string theirs = scratch / "client", ours = scratch / "kestrokit";
  const RunResult client = client_install(theirs);
  ASSERT_EQ(client.exit_code, 0) << client.err;
  fs::create_directories(ours);
  write_file(ours + "/library_index.json", "{}\n");  // what the data folder held stays
  const auto before = folder_tree(ours);

  const RunResult installed = kestrokit({"--ide2=" + ours});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.out,
            "Kestro boards 1.57 are installed in " + ours + " for Arduino IDE 2.x and arduino-cli.\n");
  // The rules are missing in this namespace: the udev check says how to
  // put them in place.
  EXPECT_NE(installed.err.find("ERROR in /etc/udev/rules.d/00-kestro.rules"), std::string::npos)
      << installed.err;
  EXPECT_NE(installed.err.find("sudo cp /tmp/00-kestro.rules /etc/udev/rules.d/"), std::string::npos);

  // The same files, modes and folders; the record is the one addition.
  fs::rename(ours + "/" + PLATFORM + "/installed.json", scratch / "installed.json");
  EXPECT_EQ(tree_differences(ours + "/packages", theirs + "/packages"), std::set<std::string>{});
  fs::rename(scratch / "installed.json", ours + "/" + PLATFORM + "/installed.json");
  const auto record = nlohmann::json::parse(read_file(ours + "/" + PLATFORM + "/installed.json"));
  const auto index = nlohmann::json::parse(read_file(package_dir() + "/package_kestro_index.json"));
  const auto& package = record["packages"][0];
  EXPECT_EQ(package["name"], "kestro");
  EXPECT_EQ(package["websiteUrl"], index["packages"][0]["websiteURL"]);
  EXPECT_EQ(package["Url"], "https://kestrokit.example.org/package/package_kestro_index.json");
  EXPECT_EQ(package["platforms"][0]["name"], "Kestro boards");
  EXPECT_EQ(package["platforms"][0]["checksum"], index["packages"][0]["platforms"][0]["checksum"]);
  EXPECT_EQ(package["platforms"][0]["deprecated"], false);
  EXPECT_EQ(package["tools"], index["packages"][0]["tools"]);

  const RunResult check = kestrokit({"--check", "--ide2=" + ours});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("all as installed."), std::string::npos) << check.out;
  // A check only reads: a user who cannot write there may run it too.
  fs::permissions(scratch.path(), fs::perms::others_exec, fs::perm_options::add);
  const RunResult reader =
      run_program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   bin_path("kestrokit"), "--check", "--ide2=" + ours});
  EXPECT_EQ(reader.exit_code, 0) << reader.err;
  write_file(ours + "/" + PLATFORM + "/boards.txt", "changed\n");
  const RunResult changed = kestrokit({"--check", "--ide2=" + ours});
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_NE(changed.out.find("changed: " + PLATFORM + "/boards.txt\n"), std::string::npos) << changed.out;

  const RunResult removed = kestrokit({"--uninstall", "--ide2=" + ours});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(folder_tree(ours), before);
  const RunResult again = kestrokit({"--uninstall", "--ide2=" + ours});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "\"" + ours + "\" holds no Kestro boards 1.57. Nothing was changed.\n");
}

// Where --ide2 alone installs: the data folder of IDE 2.x's arduino-cli
// settings, or ~/.arduino15; bad settings change nothing.
TEST(Ide2InstallTest, FindsTheDataFolderAsTheClientDoes) {
  ScratchDir scratch;
  struct Case {
    const char* yaml;  // nullptr: no settings file
    std::string installed_in, error;
  };
  const std::string home = scratch / "home";
  const std::string yaml_file = home + "/.arduinoIDE/arduino-cli.yaml";
  const Case cases[] = {
      {nullptr, home + "/.arduino15", ""},
      {"directories:\n  data: DATA\n  user: /x\n", scratch / "elsewhere", ""},
      {"directories:\n  data: relative/place\n", "",
       "Error: \"" + yaml_file + "\", line 2: directories.data \"relative/place\" is not an absolute path\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(home);
    fs::remove_all(scratch / "elsewhere");
    fs::create_directories(home);
    if (c.yaml) {
      std::string text = c.yaml;
      if (const std::size_t at = text.find("DATA"); at != std::string::npos)
        text.replace(at, 4, scratch / "elsewhere");
      fs::create_directories(home + "/.arduinoIDE");
      write_file(yaml_file, text);
    }
    const auto before = folder_tree(scratch.path());
    RunOptions as_user;
    as_user.env = {"HOME=" + home};
    const RunResult r = kestrokit({"--ide2"}, as_user);
    if (c.error.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(fs::is_regular_file(c.installed_in + "/" + PLATFORM + "/boards.txt")) << c.installed_in;
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(folder_tree(scratch.path()), before);
    }
  }
}

// The record of a release `version` of `architecture` whose tools are
// `tools` ("name":"version" pairs).
std::string record_of(const std::string& architecture, const std::string& version,
                      const std::vector<std::pair<std::string, std::string>>& tools) {
  nlohmann::json dependencies = nlohmann::json::array();
  for (const auto& [name, tool_version] : tools)
    dependencies.push_back({{"packager", "kestro"}, {"name", name}, {"version", tool_version}});
  return nlohmann::json{
      {"packages",
       {{{"name", "kestro"},
         {"platforms",
          {{{"architecture", architecture}, {"version", version}, {"toolsDependencies", dependencies}}}},
         {"tools", nlohmann::json::array()}}}}}
      .dump();
}

// An install over an earlier release replaces it and the tools only it
// needed, as the client's upgrade does; a newer release is refused. What
// is no release (a copy put aside, a file) stays, as the client leaves it.
TEST(Ide2InstallTest, ReplacesAnOlderReleaseAndRefusesANewerOne) {
  ScratchDir scratch;
  const std::string data = scratch / "data";
  const std::string avr = data + "/packages/kestro/hardware/avr";
  write_file(avr + "/1.56/installed.json",
             record_of("avr", "1.56", {{"arm", "1.56"}, {"kestro_monitor", "1.56"}}));
  fs::create_directories(data + "/packages/kestro/tools/arm/1.56");
  fs::create_directories(data + "/packages/kestro/tools/kestro_monitor/1.56");
  fs::create_directories(data + "/packages/other/tools/arm/1.56");  // another package's tool stays
  // Another architecture's release needs the old monitor still.
  write_file(data + "/packages/kestro/hardware/sam/1.0/installed.json",
             record_of("sam", "1.0", {{"kestro_monitor", "1.56"}}));
  write_file(avr + "/1.56.orig/boards.txt", "the user's copy\n");
  write_file(avr + "/1.50", "a file\n");
  write_file(avr + "/2.0", "a file\n");
  RunResult r = kestrokit({"--ide2=" + data});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(avr + "/1.56"));
  EXPECT_FALSE(fs::exists(data + "/packages/kestro/tools/arm/1.56"));
  EXPECT_TRUE(fs::exists(data + "/packages/kestro/tools/kestro_monitor/1.56"));
  EXPECT_TRUE(fs::exists(data + "/packages/other/tools/arm/1.56"));
  EXPECT_EQ(read_file(avr + "/1.56.orig/boards.txt"), "the user's copy\n");
  EXPECT_EQ(read_file(avr + "/1.50"), "a file\n");
  EXPECT_EQ(read_file(avr + "/2.0"), "a file\n");

  fs::create_directories(data + "/packages/kestro/hardware/avr/1.60.1");
  const auto before = folder_tree(data);
  r = kestrokit({"--ide2=" + data});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Kestro boards 1.60.1 are installed in " + data + "/ !!!\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("This installer can not be used to downgrade"), std::string::npos);
  EXPECT_EQ(folder_tree(data), before);
}

// After the client upgraded the boards to 1.58, which still needs the 1.57
// tools, an uninstall of 1.57 finds no 1.57 and takes none of 1.58's tools.
TEST(Ide2InstallTest, UninstallLeavesWhatAnotherReleaseNeeds) {
  ScratchDir scratch;
  const std::string data = scratch / "data";
  ASSERT_EQ(kestrokit({"--ide2=" + data}).exit_code, 0);
  const std::string avr = data + "/packages/kestro/hardware/avr";
  fs::rename(avr + "/1.57", avr + "/1.58");
  auto record = nlohmann::json::parse(read_file(avr + "/1.58/installed.json"));
  record["packages"][0]["platforms"][0]["version"] = "1.58";
  write_file(avr + "/1.58/installed.json", record.dump());
  const auto before = folder_tree(data);
  const RunResult r = kestrokit({"--uninstall", "--ide2=" + data});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\"" + data + "\" holds no Kestro boards 1.57. Nothing was changed.\n");
  EXPECT_EQ(folder_tree(data), before);
}

// Root installing into a user's data folder leaves that user's files.
TEST(Ide2InstallTest, RootInstallsAsTheDataFoldersOwner) {
  ScratchDir scratch;
  const std::string data = scratch / "data";
  fs::create_directories(data);
  ASSERT_EQ(chown(data.c_str(), USER, USER), 0);
  const RunResult r = kestrokit({"--ide2=" + data});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::size_t entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    struct stat st {};
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, USER) << e.path();
    EXPECT_EQ(st.st_gid, USER) << e.path();
    ++entries;
  }
  EXPECT_GT(entries, 20U);
}

// A link that leads out of the data folder is never written through, and
// a disk that fills up leaves the data folder as it was, with the release
// installed before it whole.
TEST(Ide2InstallTest, ALinkOutOrAFullDiskChangesNothing) {
  ScratchDir scratch;
  const std::string data = scratch / "data", outside = scratch / "outside";
  fs::create_directories(data + "/packages");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, data + "/packages/kestro");
  auto before = folder_tree(scratch.path());
  RunResult r = kestrokit({"--ide2=" + data});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: \"" + data + "/packages/kestro\" leads outside the data folder through a link.\n");
  EXPECT_EQ(folder_tree(scratch.path()), before);

  // A disk too small for a first install keeps no folders of it.
  const std::string small = scratch / "small";
  fs::create_directories(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m"), 0);
  write_file(small + "/library_index.json", "{}\n");
  before = folder_tree(small);
  r = kestrokit({"--ide2=" + small});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(folder_tree(small), before);
  umount(small.c_str());

  // The first install fits; the second, with a large file in the way,
  // does not.
  const std::string full = scratch / "full";
  fs::create_directories(full);
  // Room for the install of any build, the sanitizer build's larger
  // programs too; the filler below takes all but 64 KiB of it.
  ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=512m"), 0);
  r = kestrokit({"--ide2=" + full});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  write_file(full + "/" + PLATFORM + "/boards.txt", "changed by the user\n");
  {
    // Reserved, not written: the disk fills without the test holding it.
    const unique_fd filler(open((full + "/filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_TRUE(filler);
    ASSERT_EQ(posix_fallocate(filler.get(), 0, static_cast<off_t>(fs::space(full).available - 64 * 1024)), 0);
  }
  before = folder_tree(full);
  r = kestrokit({"--ide2=" + full});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: Unable to write"), std::string::npos) << r.err;
  EXPECT_EQ(folder_tree(full), before);
  umount(full.c_str());
}

// An upgrade killed (SIGKILL, by strace on entry to the n-th rename) at any
// rename leaves the old release whole or the new one whole, each with its
// tools; running it again finishes it and leaves nothing of the killed run.
TEST(Ide2InstallTest, AnUpgradeKilledAtAnyRenameLeavesOneWholeRelease) {
  ScratchDir scratch;
  const std::string data = scratch / "data", kestro = data + "/packages/kestro";
  int kills = 0;
  for (int n = 1;; ++n) {
    fs::remove_all(data);
    write_file(kestro + "/hardware/avr/1.56/installed.json",
               record_of("avr", "1.56", {{"arm", "1.56"}, {"kestro_monitor", "1.56"}}));
    write_file(kestro + "/tools/arm/1.56/bin", "old arm\n");
    write_file(kestro + "/tools/kestro_monitor/1.56/kestro_monitor", "old monitor\n");
    // LeakSanitizer cannot run under a tracer: the run that strace lets
    // finish would end in its fatal error, not with the install's status.
    RunOptions traced;
    traced.env = {"ASAN_OPTIONS=detect_leaks=0"};
    const RunResult killed = run_program(
        {"/usr/bin/strace", "-f", "-qq", "-o", scratch / "strace.log", "-e", "trace=renameat", "-e",
         "inject=renameat:signal=KILL:when=" + std::to_string(n), bin_path("kestrokit"), "--ide2=" + data},
        traced);
    if (read_file(scratch / "strace.log").find("+++ killed by SIGKILL") == std::string::npos) {
      EXPECT_EQ(killed.exit_code, 0) << killed.err;
      break;
    }
    ++kills;
    const std::string where = "killed at rename #" + std::to_string(n);
    const bool old_whole = fs::exists(kestro + "/hardware/avr/1.56/installed.json") &&
                           read_file(kestro + "/tools/arm/1.56/bin") == "old arm\n" &&
                           read_file(kestro + "/tools/kestro_monitor/1.56/kestro_monitor") == "old monitor\n";
    const bool new_whole = kestrokit({"--check", "--ide2=" + data}).exit_code == 0;
    EXPECT_TRUE(old_whole || new_whole) << where;
    const RunResult again = kestrokit({"--ide2=" + data});
    EXPECT_EQ(again.exit_code, 0) << where << again.err;
    EXPECT_EQ(kestrokit({"--check", "--ide2=" + data}).exit_code, 0) << where;
    EXPECT_EQ(std::set<std::string>({"hardware", "tools"}), [&] {
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(kestro)) names.insert(e.path().filename());
      return names;
    }()) << where;
    EXPECT_FALSE(fs::exists(kestro + "/hardware/avr/1.56")) << where;
    EXPECT_FALSE(fs::exists(kestro + "/tools/arm/1.56")) << where;
    EXPECT_FALSE(fs::exists(kestro + "/tools/kestro_monitor/1.56")) << where;
  }
  EXPECT_GT(kills, 6);
}

// Root making a missing data folder in its owner's home, where the owner
// swaps the level made first for a link out while root makes the next: root
// makes nothing outside and gives nothing there away.
TEST(Ide2InstallTest, ALevelSwappedForALinkWhileTheDataFolderIsMadeLeadsNowhere) {
  ScratchDir scratch;
  const std::string home = scratch / "home", outside = scratch / "outside";
  fs::create_directories(home);
  fs::create_directories(outside);
  ASSERT_EQ(chown(home.c_str(), USER, USER), 0);
  // strace holds the first level's mkdir open for a second: time enough.
  std::thread owner([&] {
    if (!wait_until([&] { return fs::is_directory(fs::symlink_status(home + "/a")); }, 30)) return;
    fs::rename(home + "/a", home + "/a.away");
    fs::create_directory_symlink(outside, home + "/a");
  });
  const RunResult r = run_program(
      {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=mkdir,mkdirat", "-e",
       "inject=mkdir,mkdirat:delay_exit=1000000:when=1", bin_path("kestrokit"), "--ide2=" + home + "/a/b"});
  owner.join();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(folder_tree(outside), (std::map<std::string, std::string>{}));
}

}  // namespace
