// The Boards Manager package as an IDE 2.x user gets it: served over HTTP
// on 127.0.0.1 in a network of the test's own, installed by a client that
// follows the published rules (tests/boards_manager_client.py), and then
// used: the installed discovery finds simulated boards whose properties
// pick the right boards.txt entry, the installed monitor relays bytes,
// Debian's arduino-builder compiles Blink from the unpacked package, and
// the platform's upload recipe hands it to a stand-in loader.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "build_engine.h"
#include "loader_peer_process.h"
#include "pluggable_client.h"
#include "run_program.h"
#include "spawn.h"
#include "unique_fd.h"
#include "usb_boards.h"
#include "usb_testbed.h"

namespace {

namespace fs = std::filesystem;

constexpr int HTTP_PORT = 8765;
const std::string URL = "http://127.0.0.1:" + std::to_string(HTTP_PORT) + "/";

// OUT need not be there: the build makes it.
RunResult build_package(const std::string& out) {
  return run_program({bin_path("kestro_package_build"), "--staging=" + source_path("staging"), "--out=" + out,
                      "--url=" + URL, "--email=support@kestrokit.example.org",
                      "--program=kestro_discovery=" + bin_path("kestro_discovery"),
                      "--program=kestro_monitor=" + bin_path("kestro_monitor")});
}

std::map<std::string, std::string> properties(const std::string& text) {
  std::map<std::string, std::string> p;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, lf - at);
    at = lf + 1;
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    p[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return p;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The boards whose upload_port.N set matches every KEY of the port's
// properties (without regard to case), as the client identifies a board.
std::vector<std::string> identified(const std::map<std::string, std::string>& boards, const Json& port) {
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> sets;  // board, N, key
  for (const auto& [key, value] : boards) {
    const std::size_t at = key.find(".upload_port.");
    if (at == std::string::npos) continue;
    const std::string rest = key.substr(at + 13);
    const std::size_t dot = rest.find('.');
    if (dot == std::string::npos) continue;
    sets[key.substr(0, at)][rest.substr(0, dot)][rest.substr(dot + 1)] = value;
  }
  std::vector<std::string> found;
  for (const auto& [board, numbered] : sets)
    for (const auto& [n, keys] : numbered) {
      const bool all = std::all_of(keys.begin(), keys.end(), [&](const auto& kv) {
        return lower(port["properties"][kv.first].text) == lower(kv.second);
      });
      if (all) {
        found.push_back(board);
        break;
      }
    }
  return found;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class BoardsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enter_private_network();
    RunResult built = build_package(served);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    SpawnOptions quiet;
    quiet.output_file = scratch / "http.log";
    http = spawn({"/usr/bin/python3", "-m", "http.server", std::to_string(HTTP_PORT), "--bind", "127.0.0.1",
                  "--directory", served},
                 quiet);
    ASSERT_TRUE(wait_until([] { return port_listening(HTTP_PORT); }, 5));
  }
  void TearDown() override {
    kill(http.pid, SIGKILL);
    waitpid(http.pid, nullptr, 0);
  }
  // The test's client, with its data (packages/ and its kept downloads)
  // in `data`.
  RunResult client(const std::string& data, const std::string& command, const std::string& platform) {
    return run_program({"/usr/bin/python3", source_path("tests/boards_manager_client.py"),
                        URL + "package_kestro_index.json", data, command, platform});
  }
  RunResult install() { return client(data, "install", "kestro:avr"); }
  // The paths the server was asked for since the log held `from` bytes,
  // sorted, and the log's size now.
  std::vector<std::string> requests_since(std::size_t& from) {
    const std::string log = read_file(scratch / "http.log");
    std::vector<std::string> paths;
    std::size_t at = from;
    while ((at = log.find("\"GET /", at)) != std::string::npos) {
      at += 5;
      paths.push_back(log.substr(at, log.find(' ', at) - at));
    }
    from = log.size();
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // The vendor publishes 1.58 over the served index, which it extends.
  void publish_next_release() {
    const RunResult previous = run_program(
        {"/usr/bin/python3", "-c",
         "import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1]).read())",
         URL + "package_kestro_index.json"});
    ASSERT_EQ(previous.exit_code, 0) << previous.err;
    write_file(scratch / "previous_index.json", previous.out);
    const std::string release = scratch / "release-1.58";
    const RunResult built = run_program(
        {bin_path("kestro_test_next_package_build"), "--staging=" + build_path("next-release/staging"),
         "--out=" + release, "--url=" + URL, "--email=support@kestrokit.example.org",
         "--program=kestro_discovery=" + bin_path("kestro_discovery"),
         "--program=kestro_monitor=" + bin_path("kestro_monitor"),
         "--previous=" + scratch / "previous_index.json"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    // Only the new platform is new; the build names what must stay served.
    EXPECT_NE(built.out.find("keep on the server (named by the index, not in " + release +
                             "): kestro-avr-1.57.tar.gz\n"),
              std::string::npos)
        << built.out;
    for (const auto& e : fs::directory_iterator(release))
      fs::copy_file(e.path(), served + "/" + e.path().filename().string(),
                    fs::copy_options::overwrite_existing);
  }

  ScratchDir scratch;
  const std::string served = scratch / "served";
  const std::string data = scratch / "client";
  const std::string packages = data + "/packages";
  Spawned http;
  UsbTestbed testbed;
};

TEST_F(BoardsManagerTest, InstalledAsTheClientDoesItFindsMonitorsAndUploads) {
  RunResult r = install();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string platform = packages + "/kestro/hardware/avr/1.57";
  const std::string tools = packages + "/kestro/tools/";
  for (const char* tool : {"kestro_discovery", "kestro_monitor", "kestro_tools", "arm", "avrkestro"})
    EXPECT_TRUE(fs::is_directory(tools + tool + "/1.57")) << tool;
  EXPECT_TRUE(fs::exists(platform + "/cores/kestro4/main.cpp"));
  EXPECT_TRUE(fs::exists(tools + "arm/1.57/bin/arm-none-eabi-gcc"));
  const auto boards = properties(read_file(platform + "/boards.txt"));
  const std::string platform_text = read_file(platform + "/platform.txt");
  const auto platform_keys = properties(platform_text);
  EXPECT_EQ(platform_keys.at("pluggable_discovery.required.0"), "kestro:kestro_discovery");

  // Two boards of two models, each identified as its own boards.txt entry.
  testbed.add(usb_device("1-2", "16c0", "0483", "0281") + interface("1-2", 0) + tty("1-2", 0, "ttyACM0"));
  testbed.add(usb_device("1-3", "16c0", "0483", "0275", "bus/usb/001/003") + interface("1-3", 0) +
              tty("1-3", 0, "ttyACM1"));
  PluggableClient discovery(testbed, tools + "kestro_discovery/1.57/kestro_discovery");
  discovery.command("HELLO 1 \"boards manager test\"");
  discovery.command("START_SYNC");
  std::map<std::string, Json> ports;
  discovery.wait_event(
      [&](const Json& e) {
        ports[e["port"]["address"].text] = e["port"];
        return ports.size() == 2;
      },
      5);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(identified(boards, ports[usb_syspath("1-2")]), std::vector<std::string>{"kestro41"});
  EXPECT_EQ(identified(boards, ports[usb_syspath("1-3")]), std::vector<std::string>{"kestro32"});
  discovery.command("QUIT");

  // The installed monitor relays bytes both ways.
  {
    const int board = testbed.dev_fd("/dev/ttyACM0");
    PluggableClient monitor(testbed, tools + "kestro_monitor/1.57/kestro_monitor");
    EXPECT_FALSE(monitor.command("HELLO 1 \"boards manager test\"")["error"].boolean);
    const Json description = monitor.command("DESCRIBE");
    EXPECT_EQ(description["port_description"]["protocol"].text, ports[usb_syspath("1-2")]["protocol"].text);
    DataListener data;
    monitor.send("OPEN 127.0.0.1:" + std::to_string(data.port()) + " " + usb_syspath("1-2"));
    const unique_fd conn = data.accept_one(10);
    ASSERT_TRUE(conn);
    EXPECT_EQ(monitor.next(10)["message"].text, "OK");
    ASSERT_EQ(write(board, "ping\n", 5), 5);
    char buf[16] = {};
    std::size_t got = 0;
    for (int i = 0; i < 100 && got < 5; ++i) {
      pollfd p{conn.get(), POLLIN, 0};
      if (poll(&p, 1, 50) > 0)
        got += static_cast<std::size_t>(std::max<ssize_t>(0, read(conn.get(), buf + got, 5 - got)));
    }
    EXPECT_EQ(std::string(buf, got), "ping\n");
    monitor.command("QUIT");
  }

  // Verify: the build engine compiles Blink from the unpacked package (its
  // tools found as packages/kestro/tools/NAME/1.57), and the post-build
  // hook hands it to the loader.
  const std::string build = scratch / "build";
  const std::string sketch = scratch / "Blink/Blink.ino";
  write_file(sketch, read_file(source_path("staging/1.8.19/examples/01.Basics/Blink/Blink.ino")));
  LoaderPeer loader({"--transcript=" + scratch / "loader.log"});
  const std::string handed = "dir:" + build + "/\nfile:Blink.ino.hex\n";
  auto times_handed = [&] {
    const std::string heard = read_file(scratch / "loader.log");
    size_t n = 0;
    for (size_t at = heard.find(handed); at != std::string::npos; at = heard.find(handed, at + 1)) ++n;
    return n;
  };
  const RunResult verify =
      arduino_builder_compile({{packages}, {packages}, ""}, "kestro:avr:kestro41", sketch, build);
  ASSERT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_EQ(
      first_missing_in_order(verify.out, {tools + "arm/1.57/bin/arm-none-eabi-g++\" -c",
                                          tools + "arm/1.57/bin/arm-none-eabi-objcopy\" -O ihex",
                                          tools + "kestro_tools/1.57/kestro_post_compile\"", "Sketch uses "}),
      "")
      << verify.out;
  EXPECT_EQ(intel_hex_fault(read_file(build + "/Blink.ino.hex")), "");
  EXPECT_TRUE(wait_until([&] { return times_handed() == 1; }, 5)) << read_file(scratch / "loader.log");

  // Upload: the upload recipe, filled as the client fills it, runs the
  // installed kestro_post_compile, which passes the port on to kestro_reboot.
  const Json& port = ports[usb_syspath("1-2")];
  std::string recipe = platform_keys.at("tools.kestroloader.upload.pattern");
  recipe = replace_all(recipe, "{cmd.path}", platform_keys.at("tools.kestroloader.cmd.path"));
  recipe = replace_all(recipe, "{runtime.tools.kestro_tools.path}", tools + "kestro_tools/1.57");
  recipe = replace_all(recipe, "{build.project_name}", "Blink.ino");
  recipe = replace_all(recipe, "{build.path}", build);
  recipe = replace_all(recipe, "{build.board}", boards.at("kestro41.build.board"));
  recipe = replace_all(recipe, "{upload.port.address}", port["address"].text);
  recipe = replace_all(recipe, "{upload.port.label}", port["label"].text);
  recipe = replace_all(recipe, "{upload.port.protocol}", port["protocol"].text);
  EXPECT_EQ(recipe.find('{'), std::string::npos) << recipe;
  RunResult upload = run_program({"/bin/sh", "-c", recipe});
  EXPECT_EQ(upload.exit_code, 0) << upload.out << upload.err;
  // The loader holds that sketch since the Verify, so the upload only
  // reboots the board into it.
  EXPECT_TRUE(wait_until(
      [&] { return read_file(scratch / "loader.log").find("Running kestro_reboot") != std::string::npos; },
      5))
      << read_file(scratch / "loader.log");
  EXPECT_EQ(times_handed(), 1u);
  EXPECT_EQ(read_file(tools + "kestro_tools/1.57/kestro_reboot.args"),
            tools + "kestro_tools/1.57/kestro_reboot\n-board=KESTRO41\n-port=" + port["address"].text +
                "\n-portlabel=" + port["label"].text + "\n-portprotocol=kestro\n");
}

// An archive changed on its way (one byte of it) is refused by its
// checksum, and nothing of it is unpacked.
TEST_F(BoardsManagerTest, ACorruptedArchiveIsRefused) {
  const std::string archive = served + "/kestro-avr-1.57.tar.gz";
  std::string bytes = read_file(archive);
  ASSERT_GT(bytes.size(), 100u);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  write_file(archive, bytes);
  RunResult r = install();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "boards manager: kestro-avr-1.57.tar.gz: checksum mismatch\n");
  EXPECT_FALSE(fs::exists(packages + "/kestro/hardware"));
}

// Releases over time, as a user lives through them. 1.57 is published and
// installed; 1.58 (one core file changed) is published with the served
// 1.57 index as its history; the upgrade fetches the new platform alone,
// its tools being 1.57's; going back to 1.57 takes what the client kept;
// and a fresh client installs 1.57 from the new index. The server's log
// shows what each step asked for.
TEST_F(BoardsManagerTest, AnUpgradeFetchesOnlyWhatChangedAndTheWayBackStaysOpen) {
  const std::string index_url = URL + "package_kestro_index.json";
  const std::string platforms = packages + "/kestro/hardware/avr/";
  const std::string tools = packages + "/kestro/tools/";
  const std::vector<std::string> tool_names = {"arm", "avrkestro", "kestro_discovery", "kestro_monitor",
                                               "kestro_tools"};
  const std::string sample_main = read_file(source_path("staging/cores/kestro4/main.cpp"));
  std::size_t log_at = 0;
  RunResult r = client(data, "install", "kestro:avr@1.57");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(requests_since(log_at).size(), 2 + tool_names.size());
  const std::string first_index = read_file(served + "/package_kestro_index.json");

  publish_next_release();
  write_file(scratch / "first_index.json", first_index);
  // 1.57's entry as it was; 1.58 depending on the tools 1.57 published.
  const RunResult kept = run_program(
      {"/usr/bin/python3", "-c",
       "import json, sys\n"
       "old, new = (json.load(open(f))['packages'][0] for f in sys.argv[1:])\n"
       "print(old['platforms'][0] == new['platforms'][0], [p['version'] for p in new['platforms']],\n"
       "      sorted({d['version'] for d in new['platforms'][1]['toolsDependencies']}))",
       scratch / "first_index.json", served + "/package_kestro_index.json"});
  EXPECT_EQ(kept.out, "True ['1.57', '1.58'] ['1.57']\n") << kept.err;
  requests_since(log_at);

  // The upgrade: the index and the 1.58 platform, nothing else.
  r = client(data, "upgrade", "kestro:avr");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(requests_since(log_at),
            (std::vector<std::string>{"/kestro-avr-1.58.tar.gz", "/package_kestro_index.json"}));
  EXPECT_FALSE(fs::exists(platforms + "1.57"));
  EXPECT_EQ(read_file(platforms + "1.58/cores/kestro4/main.cpp"),
            sample_main + "\n// Release 1.58: the main loop yields between passes.\n");
  for (const std::string& tool : tool_names) EXPECT_TRUE(fs::is_directory(tools + tool + "/1.57")) << tool;

  // Back to 1.57: from the client's own downloads.
  r = client(data, "install", "kestro:avr@1.57");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(requests_since(log_at), std::vector<std::string>{"/package_kestro_index.json"});
  EXPECT_FALSE(fs::exists(platforms + "1.58"));
  EXPECT_EQ(read_file(platforms + "1.57/cores/kestro4/main.cpp"), sample_main);

  // A fresh client finds every archive of 1.57 still listed and served.
  const std::string fresh = scratch / "fresh";
  r = client(fresh, "install", "kestro:avr@1.57");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> expected = {"/kestro-avr-1.57.tar.gz", "/package_kestro_index.json"};
  for (const std::string& tool : tool_names) expected.push_back("/" + tool + "-1.57-x86_64-linux-gnu.tar.gz");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(requests_since(log_at), expected);
  EXPECT_EQ(read_file(fresh + "/packages/kestro/hardware/avr/1.57/boards.txt"),
            read_file(platforms + "1.57/boards.txt"));
}

// kestrokit --ide2 laid 1.57 out offline, with no index and no download:
// the client upgrades it as its own install, fetching the new platform
// alone.
TEST_F(BoardsManagerTest, AnOfflineInstallUpgradesAsTheClientsOwn) {
  const RunResult installed = run_program({bin_path("kestrokit"), "--ide2=" + data});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  publish_next_release();
  std::size_t log_at = 0;
  requests_since(log_at);
  RunResult r = client(data, "upgrade", "kestro:avr");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(requests_since(log_at),
            (std::vector<std::string>{"/kestro-avr-1.58.tar.gz", "/package_kestro_index.json"}));
  EXPECT_FALSE(fs::exists(packages + "/kestro/hardware/avr/1.57"));
  EXPECT_TRUE(fs::is_regular_file(packages + "/kestro/hardware/avr/1.58/boards.txt"));
  // The 1.57 tools that kestrokit placed are the ones 1.58 depends on.
  for (const char* tool : {"arm", "avrkestro", "kestro_discovery", "kestro_monitor", "kestro_tools"}) {
    EXPECT_TRUE(fs::is_directory(packages + "/kestro/tools/" + tool + "/1.57")) << tool;
    EXPECT_FALSE(fs::exists(packages + "/kestro/tools/" + tool + "/1.58")) << tool;
  }
}

// The same tree and settings give the same archives and index, byte for
// byte, wherever they are written.
TEST(PackageBuildTest, TwoBuildsAreTheSameByteForByte) {
  ScratchDir scratch;
  const RunResult one = build_package(scratch / "one/made/here");
  ASSERT_EQ(one.exit_code, 0) << one.err;
  ASSERT_EQ(build_package(scratch / "two").exit_code, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(scratch / "one/made/here"))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), 7u);
  for (const std::string& name : names)
    EXPECT_EQ(read_file(scratch / "one/made/here/" + name), read_file(scratch / "two/" + name)) << name;
}

// The build writes and replaces its own files in OUT and nothing else
// (older releases' archives, other indexes, notes stay); on a full disk it
// leaves no broken archive or index there; two files of one name in one
// archive are refused.
TEST(PackageBuildTest, OutKeepsWhatIsNotThisBuildsAndNeverHalfOfIt) {
  ScratchDir scratch;
  const std::string out = scratch / "out";
  const std::map<std::string, std::string> others = {{"kestro-avr-1.56.tar.gz", "an older release\n"},
                                                     {"package_other_index.json", "{\"packages\": []}\n"},
                                                     {"NOTES.txt", "a note\n"}};
  for (const auto& [name, bytes] : others) write_file(out + "/" + name, bytes);
  write_file(out + "/kestro-avr-1.57.tar.gz", "stale");
  ASSERT_EQ(build_package(out).exit_code, 0);
  for (const auto& [name, bytes] : others) EXPECT_EQ(read_file(out + "/" + name), bytes) << name;
  EXPECT_NE(read_file(out + "/kestro-avr-1.57.tar.gz"), "stale");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    ++files;
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }
  EXPECT_EQ(files, 7u + others.size());

  // A disk with room for some archives, not all: nothing new lands.
  const std::string full = scratch / "full";
  fs::create_directories(full);
  const std::string command =
      "mount -t tmpfs -o size=256k tmpfs \"$1\" && printf 'a note\\n' >\"$1/NOTES.txt\" && "
      "\"$2\" --staging=\"$3\" --out=\"$1\" --url=http://127.0.0.1/ --email=a@b.example "
      "--program=kestro_discovery=\"$4\" --program=kestro_monitor=\"$5\"; echo \"status $?\"; ls -A \"$1\"";
  RunResult r = run_program({"/usr/bin/unshare", "-m", "/bin/sh", "-c", command, "sh", full,
                             bin_path("kestro_package_build"), source_path("staging"),
                             bin_path("kestro_discovery"), bin_path("kestro_monitor")});
  EXPECT_EQ(r.out, "status 1\nNOTES.txt\n") << r.err;
  EXPECT_NE(r.err.find("kestro_package_build: "), std::string::npos) << r.err;

  const std::string twice = scratch / "twice";
  fs::create_directories(twice);
  r = run_program({bin_path("kestro_package_build"), "--staging=" + source_path("staging"), "--out=" + twice,
                   "--url=" + URL, "--email=a@b.example",
                   "--program=kestro_discovery=" + bin_path("kestro_discovery"),
                   "--program=kestro_discovery=" + bin_path("kestro_monitor"),
                   "--program=kestro_monitor=" + bin_path("kestro_monitor")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("kestro_package_build: tool kestro_discovery: two files are named kestro_discovery"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(twice));
}

// A tree whose boards cannot be identified, or whose platform needs a tool
// that no archive holds, is refused by file and rule, and nothing is written.
TEST(PackageBuildTest, BrokenTextsAreRefusedByFileAndRule) {
  struct Case {
    const char* file;
    std::string from, to;
    std::string error;
  } cases[] = {
      {"boards.txt", "kestro32.upload_port.0.vid=0x16c0\nkestro32.upload_port.0.boardName=Kestro Iris\n", "",
       "kestro_package_build: ide2/boards.txt: board kestro32 has no upload_port identification"},
      {"platform.txt", "kestro:kestro_monitor", "kestro:kestro_monitor2",
       "kestro_package_build: ide2/platform.txt: pluggable_monitor.required.kestro=kestro:kestro_monitor2 "
       "names no "
       "tool archive of package kestro\n"},
  };
  for (const Case& k : cases) {
    ScratchDir scratch;
    const std::string tree = scratch / "tree";
    fs::create_directories(tree);
    fs::copy(source_path("staging/ide2"), tree + "/ide2");
    std::string text = read_file(tree + "/ide2/" + k.file);
    ASSERT_NE(text.find(k.from), std::string::npos) << k.from;
    text.replace(text.find(k.from), k.from.size(), k.to);
    write_file(tree + "/ide2/" + k.file, text);
    fs::create_directories(scratch / "out");
    RunResult r = run_program({bin_path("kestro_package_build"), "--staging=" + tree,
                               "--out=" + scratch / "out", "--url=" + URL, "--email=a@b.example",
                               "--program=kestro_discovery=" + bin_path("kestro_discovery"),
                               "--program=kestro_monitor=" + bin_path("kestro_monitor")});
    EXPECT_EQ(r.exit_code, 1) << k.file;
    EXPECT_EQ(r.err.rfind(k.error, 0), 0u) << r.err;
    EXPECT_TRUE(fs::is_empty(scratch / "out")) << k.file;
  }
}

}  // namespace
