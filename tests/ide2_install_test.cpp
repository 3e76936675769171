// kestrokit --ide2 as IDE 2.x and arduino-cli users run it: the platform
// and its tools written into a data folder with no network, laid out as
// the client's own install of the same package leaves them, checked,
// undone, and refused where it would write over a newer release, through a
// link or onto a full disk. The tests run in mount namespaces of their own
// (the udev check writes /tmp/00-kestro.rules and reads /etc/udev/rules.d).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "folder_tree.h"
#include "private_mounts.h"
#include "run_program.h"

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

// An install over an earlier release replaces it and the tools only it
// needed, as the client's upgrade does; a newer release is refused.
TEST(Ide2InstallTest, ReplacesAnOlderReleaseAndRefusesANewerOne) {
  ScratchDir scratch;
  const std::string data = scratch / "data";
  const std::string old_record =
      R"({"packages":[{"name":"kestro","platforms":[{"architecture":"avr","version":"1.56",)"
      R"("toolsDependencies":[{"packager":"kestro","name":"arm","version":"1.56"},)"
      R"({"packager":"kestro","name":"kestro_monitor","version":"1.56"}]}],"tools":[]}]})";
  fs::create_directories(data + "/packages/kestro/hardware/avr/1.56");
  write_file(data + "/packages/kestro/hardware/avr/1.56/installed.json", old_record);
  fs::create_directories(data + "/packages/kestro/tools/arm/1.56");
  fs::create_directories(data + "/packages/kestro/tools/kestro_monitor/1.56");
  fs::create_directories(data + "/packages/other/tools/arm/1.56");  // another package's tool stays
  RunResult r = kestrokit({"--ide2=" + data});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(data + "/packages/kestro/hardware/avr/1.56"));
  EXPECT_FALSE(fs::exists(data + "/packages/kestro/tools/arm/1.56"));
  EXPECT_FALSE(fs::exists(data + "/packages/kestro/tools/kestro_monitor/1.56"));
  EXPECT_TRUE(fs::exists(data + "/packages/other/tools/arm/1.56"));

  fs::create_directories(data + "/packages/kestro/hardware/avr/1.60.1");
  const auto before = folder_tree(data);
  r = kestrokit({"--ide2=" + data});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Kestro boards 1.60.1 are installed in " + data + "/ !!!\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("This installer can not be used to downgrade"), std::string::npos);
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

  // The first install fits; the second, with a large file in the way,
  // does not.
  const std::string full = scratch / "full";
  fs::create_directories(full);
  ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64m"), 0);
  r = kestrokit({"--ide2=" + full});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  write_file(full + "/" + PLATFORM + "/boards.txt", "changed by the user\n");
  std::string filler(fs::space(full).available - 64 * 1024, 'x');
  write_file(full + "/filler", filler);
  before = folder_tree(full);
  r = kestrokit({"--ide2=" + full});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: Unable to write"), std::string::npos) << r.err;
  EXPECT_EQ(folder_tree(full), before);
  umount(full.c_str());
}

}  // namespace
