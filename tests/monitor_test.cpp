// kestro_monitor on simulated boards, driven by a strict client of the
// IDE 2.x pluggable monitor protocol, with the client's data connection in
// the test, each test in a network of its own so that the tool's log
// deliveries never meet a real loader.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deadline.h"
#include "kestrokit_vendor.h"
#include "loader_peer_process.h"
#include "pluggable_client.h"
#include "run_program.h"
#include "unique_fd.h"
#include "usb_boards.h"
#include "usb_testbed.h"

namespace {

namespace fs = std::filesystem;

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ADD_FAILURE() << "write failed";
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { enter_private_network(); }

  // HELLO, then OPEN of the board at `port`, with the data connection
  // accepted; none when it failed.
  unique_fd open(PluggableClient& client, DataListener& data, const std::string& port) {
    EXPECT_FALSE(client.command("HELLO 1 \"test\"")["error"].boolean);
    return open_again(client, data, port);
  }

  // OPEN of the board at `port` after the HELLO, with the data connection
  // accepted; none when it failed.
  unique_fd open_again(PluggableClient& client, DataListener& data, const std::string& port) {
    client.send("OPEN 127.0.0.1:" + std::to_string(data.port()) + " " + usb_syspath(port));
    unique_fd fd = data.accept_one(10);
    EXPECT_GE(fd.get(), 0);
    const Json answer = client.next(10);
    EXPECT_EQ(answer["eventType"].text, "open");
    EXPECT_EQ(answer["message"].text, "OK");
    return fd;
  }

  UsbTestbed testbed;
};

// The settings the client can offer, what it may set, and every refusal.
TEST_F(MonitorTest, DescribeConfigureAndRefusals) {
  PluggableClient client(testbed, bin_path("kestro_monitor"));
  EXPECT_TRUE(client.command("DESCRIBE")["error"].boolean);
  EXPECT_FALSE(client.command("HELLO 1 \"test\"")["error"].boolean);
  const Json describe = client.command("DESCRIBE");
  EXPECT_EQ(describe["eventType"].text, "describe");
  const Json& description = describe["port_description"];
  EXPECT_EQ(description["protocol"].text, "kestro");
  const Json& parameters = description["configuration_parameters"];
  for (const char* name : {"baudrate", "dtr", "rts"}) {
    const Json& p = parameters[name];
    EXPECT_TRUE(p["label"].is_string()) << name;
    EXPECT_EQ(p["type"].text, "enum") << name;
    EXPECT_TRUE(p["selected"].is_string()) << name;
    ASSERT_EQ(p["value"].type, Json::Type::ARRAY) << name;
    for (const Json& v : p["value"].items) EXPECT_TRUE(v.is_string()) << name;
  }
  std::set<std::string> rates;
  for (const Json& v : parameters["baudrate"]["value"].items) rates.insert(v.text);
  for (const char* rate : {"9600", "115200", "250000", "2000000"}) EXPECT_TRUE(rates.count(rate)) << rate;

  const struct {
    const char* command;
    const char* event;
    bool error;
  } steps[] = {
      {"CONFIGURE baudrate 115200", "configure", false},
      {"CONFIGURE baudrate 12345", "configure", true},
      {"CONFIGURE dtr off", "configure", false},
      {"CONFIGURE dtr maybe", "configure", true},
      {"CONFIGURE parity none", "configure", true},
      {"CONFIGURE baudrate", "configure", true},
      {"CLOSE", "close", true},
      {"OPEN 127.0.0.1:1", "open", true},
      {"SHOUT", "command_error", true},
  };
  for (const auto& s : steps) {
    const Json answer = client.command(s.command);
    EXPECT_EQ(answer["eventType"].text, s.event) << s.command;
    EXPECT_EQ(answer["error"].boolean, s.error) << s.command;
  }
  // The new rate is what DESCRIBE offers as selected now.
  EXPECT_EQ(
      client.command("DESCRIBE")["port_description"]["configuration_parameters"]["baudrate"]["selected"].text,
      "115200");

  const Json missing = client.command("OPEN 127.0.0.1:9 " + usb_syspath("9-9"));
  EXPECT_TRUE(missing["error"].boolean);
  EXPECT_EQ(missing["message"].text, "No Kestro board at " + usb_syspath("9-9"));
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// The client starts a monitor only to read its settings: that opens no
// device, and QUIT ends it.
TEST_F(MonitorTest, StartingUpOpensNoDevice) {
  testbed.add(serial_board("1-2"));
  PluggableClient client(testbed, bin_path("kestro_monitor"));
  client.command("HELLO 1 \"test\"");
  client.command("DESCRIBE");
  const std::string fds = "/proc/" + std::to_string(client.tool.pid()) + "/fd";
  for (const auto& e : fs::directory_iterator(fds)) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    EXPECT_EQ(target.find("tty"), std::string::npos) << target;
    EXPECT_EQ(target.find("hidraw"), std::string::npos) << target;
  }
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// Raw bytes both ways, carriage returns and all; the board goes away and
// comes back at the same place while the connection stays; the client
// closing its connection gets port_closed.
TEST_F(MonitorTest, BytesBothWaysAcrossAReplug) {
  testbed.add(serial_board("1-2"));
  int board = testbed.dev_fd("/dev/ttyACM0");
  PluggableClient client(testbed, bin_path("kestro_monitor"));
  DataListener data;
  unique_fd conn = open(client, data, "1-2");
  ASSERT_GE(conn.get(), 0);
  write_all(board, std::string("hello\r\n\x00\xff", 9));
  EXPECT_EQ(read_for(conn.get(), 9, 5), std::string("hello\r\n\x00\xff", 9));
  write_all(conn.get(), "typed\r\n");
  EXPECT_EQ(read_for(board, 7, 5), "typed\r\n");

  testbed.unplug(serial_nodes("1-2"));
  // The connection stays open while the board is away.
  pollfd p{conn.get(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 500), 0);
  testbed.plug(serial_board("1-2", "ttyACM1"));
  board = testbed.dev_fd("/dev/ttyACM1");
  // The monitor has the board again once what the client sends arrives.
  // Until the monitor opens it, the board's end reads nothing (EIO).
  std::string back;
  EXPECT_TRUE(wait_until(
      [&] {
        write_all(conn.get(), "x");
        pollfd b{board, POLLIN, 0};
        char byte = 0;
        if (poll(&b, 1, 50) > 0 && read(board, &byte, 1) == 1) back = byte;
        return !back.empty();
      },
      7));
  EXPECT_EQ(back, "x");
  read_for(board, 1000, 0.2);  // the other x's
  write_all(board, "again");
  EXPECT_EQ(read_for(conn.get(), 5, 5), "again");

  conn.reset();
  EXPECT_EQ(client.next(5)["eventType"].text, "port_closed");
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// A client that sends and ends its connection at once (a pasted line and
// the monitor closed, a script that sends and exits) loses nothing: what
// it sent reaches the board, then port_closed comes.
TEST_F(MonitorTest, WhatTheClientSentBeforeItsEndReachesTheBoard) {
  testbed.add(serial_board("1-2"));
  const int board = testbed.dev_fd("/dev/ttyACM0");
  PluggableClient client(testbed, bin_path("kestro_monitor"));
  DataListener data;
  EXPECT_FALSE(client.command("HELLO 1 \"test\"")["error"].boolean);
  const struct {
    const char* how;
    std::size_t size;
  } ends[] = {{"close", 12}, {"shutdown", 12}, {"reset", 12}, {"close", 200000}};
  for (const auto& end : ends) {
    for (int round = 0; round < 10; ++round) {
      client.send("OPEN 127.0.0.1:" + std::to_string(data.port()) + " " + usb_syspath("1-2"));
      unique_fd conn = data.accept_one(10);
      ASSERT_GE(conn.get(), 0);
      ASSERT_EQ(client.next(10)["message"].text, "OK");
      std::string sent(end.size, 'x');
      sent.replace(0, 8, "round " + std::to_string(round) + ":");
      sent.back() = '\n';
      write_all(conn.get(), sent);
      const std::string how = end.how;
      if (how == "reset") {
        // A reset drops in the kernel what the monitor has not read yet:
        // it comes once the bytes are through, and ends the session at once.
        EXPECT_EQ(read_for(board, sent.size(), 5), sent) << how << " round " << round;
        linger no_linger{1, 0};
        setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
        conn.reset();
        EXPECT_EQ(client.next(5)["eventType"].text, "port_closed") << how << " round " << round;
        continue;
      }
      if (how == "shutdown") shutdown(conn.get(), SHUT_WR);
      conn.reset();
      EXPECT_EQ(read_for(board, sent.size(), 5), sent) << how << " round " << round;
      EXPECT_EQ(client.next(5)["eventType"].text, "port_closed") << how << " round " << round;
    }
  }
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// IDE 2.x ends a session by writing the user's last bytes and sending
// CLOSE at once, with its connection still open, and waits 250 ms for the
// answer. Every byte reaches the board, close is answered at once, and the
// next OPEN works while the board still takes the last session's bytes.
TEST_F(MonitorTest, EverythingSentBeforeCloseReachesTheBoard) {
  testbed.add(serial_board("1-2"));
  const int board = testbed.dev_fd("/dev/ttyACM0");
  PluggableClient client(testbed, bin_path("kestro_monitor"));
  DataListener data;
  EXPECT_FALSE(client.command("HELLO 1 \"test\"")["error"].boolean);
  double slowest_close = 0;
  // 256 KiB is more than the tty holds: most of it is still in the
  // monitor at CLOSE, whatever the timing.
  for (const std::size_t size : {std::size_t{4}, std::size_t{65536}, std::size_t{262144}}) {
    for (int round = 0; round < 10; ++round) {
      const std::string where = std::to_string(size) + " bytes, round " + std::to_string(round);
      unique_fd conn = open_again(client, data, "1-2");
      ASSERT_GE(conn.get(), 0) << where;
      std::string sent(size, 'a' + static_cast<char>(round));
      sent.replace(0, 3, std::to_string(100 + round));
      write_all(conn.get(), sent);
      const double asked = seconds_now();
      client.send("CLOSE");
      const Json closed = client.next(5);
      slowest_close = std::max(slowest_close, seconds_now() - asked);
      EXPECT_EQ(closed["eventType"].text, "close") << where;
      EXPECT_EQ(closed["message"].text, "OK") << where;
      // The next session opens before the board has taken the last one's
      // bytes.
      unique_fd next = open_again(client, data, "1-2");
      ASSERT_GE(next.get(), 0) << where;
      const std::string got = read_for(board, sent.size(), 5);
      EXPECT_EQ(got.size(), sent.size()) << where;
      EXPECT_TRUE(got == sent) << where;
      // The new session's bytes come after them.
      write_all(next.get(), "next\n");
      EXPECT_EQ(read_for(board, 5, 5), "next\n") << where;
      conn.reset();
      EXPECT_EQ(client.command("CLOSE")["message"].text, "OK") << where;
      next.reset();
    }
  }
  std::printf("slowest close answer: %.1f ms\n", slowest_close * 1000);
  EXPECT_LT(slowest_close, 1.0);
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// QUIT with a port open ends the session as CLOSE does: what the client
// sent goes to the board before the answer, which comes within the
// client's 250 ms.
TEST_F(MonitorTest, QuitWithAPortOpenDeliversItsLastBytes) {
  testbed.add(serial_board("1-2"));
  const int board = testbed.dev_fd("/dev/ttyACM0");
  for (int round = 0; round < 5; ++round) {
    PluggableClient client(testbed, bin_path("kestro_monitor"));
    DataListener data;
    unique_fd conn = open(client, data, "1-2");
    ASSERT_GE(conn.get(), 0);
    write_all(conn.get(), "bye\n");
    EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit") << round;
    EXPECT_EQ(client.tool.wait_exit(5), 0) << round;
    EXPECT_EQ(read_for(board, 4, 5), "bye\n") << round;
    conn.reset();
  }
}

// The simulated tty refuses every rate and modem line, as a port without
// them does. Set on the open port, a refused setting is an error naming it
// and the reason, and the earlier value stays the one DESCRIBE shows. Set
// before OPEN, it is taken (nothing is open to refuse it); the OPEN then
// works, and its refusal goes to standard error and the log.
TEST_F(MonitorTest, ASettingThePortRefusesIsAnError) {
  testbed.add(serial_board("1-2"));
  PluggableClient client(testbed, bin_path("kestro_monitor"));
  DataListener data;
  EXPECT_FALSE(client.command("HELLO 1 \"test\"")["error"].boolean);
  EXPECT_FALSE(client.command("CONFIGURE baudrate 115200")["error"].boolean);
  unique_fd conn = open_again(client, data, "1-2");
  ASSERT_GE(conn.get(), 0);
  EXPECT_TRUE(
      client.tool.wait_for_error("/dev/ttyACM0: The port refused baudrate 115200 (unable to read the "
                                 "settings of the port: Inappropriate ioctl for device)\n",
                                 5))
      << client.tool.err;
  const struct {
    const char* command;
    const char* name;
    const char* message;
    const char* selected;
  } refused[] = {
      {"CONFIGURE baudrate 9600", "baudrate",
       "The port refused baudrate 9600 (unable to read the settings of the port: Inappropriate ioctl for "
       "device)",
       "115200"},
      {"CONFIGURE dtr off", "dtr",
       "The port refused dtr off (unable to set dtr off: Inappropriate ioctl for device)", "on"},
      {"CONFIGURE rts off", "rts",
       "The port refused rts off (unable to set rts off: Inappropriate ioctl for device)", "on"},
  };
  for (const auto& r : refused) {
    const Json answer = client.command(r.command);
    EXPECT_EQ(answer["eventType"].text, "configure") << r.command;
    EXPECT_TRUE(answer["error"].boolean) << r.command;
    EXPECT_EQ(answer["message"].text, r.message) << r.command;
    EXPECT_EQ(
        client.command("DESCRIBE")["port_description"]["configuration_parameters"][r.name]["selected"].text,
        r.selected)
        << r.command;
  }
  // Closed, nothing refuses: the value waits for the next open.
  EXPECT_EQ(client.command("CLOSE")["message"].text, "OK");
  conn.reset();
  EXPECT_FALSE(client.command("CONFIGURE dtr off")["error"].boolean);
  EXPECT_EQ(
      client.command("DESCRIBE")["port_description"]["configuration_parameters"]["dtr"]["selected"].text,
      "off");
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// A user whom udev never gave the board, as on a machine without the rules,
// is refused its node: the OPEN's error answer names the rules file and the
// fix. Once the node is the user's, as the rules make it at the replug, the
// same monitor opens it.
TEST_F(MonitorTest, ABoardTheUserMayNotOpenNamesTheRules) {
  testbed.add(serial_board("1-2"));
  // The monitor runs as nobody, in no group. The testbed's folder and its
  // ioctl socket, made by root for root, are opened to it; the pty behind
  // the board's node stays root's alone, as udev leaves a board's node when
  // no rules give it to users.
  const std::string root = testbed.env().substr(testbed.env().find('=') + 1);
  ASSERT_EQ(chmod(root.c_str(), 0777), 0);
  ASSERT_EQ(chmod((root + "/ioctl/_default").c_str(), 0777), 0);
  const std::string pty = fs::read_symlink(root + "/dev/ttyACM0").string();
  ASSERT_EQ(chown(pty.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(pty.c_str(), 0600), 0);
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups", bin_path("kestro_monitor")};
  PluggableClient client(testbed, as_nobody);
  DataListener data;
  EXPECT_FALSE(client.command("HELLO 1 \"test\"")["error"].boolean);
  const Json refused =
      client.command("OPEN 127.0.0.1:" + std::to_string(data.port()) + " " + usb_syspath("1-2"));
  EXPECT_EQ(refused["eventType"].text, "open");
  EXPECT_TRUE(refused["error"].boolean);
  EXPECT_EQ(
      refused["message"].text,
      "Unable to open /dev/ttyACM0: Permission denied. The udev rules that let users open Kestro boards "
      "are missing or out of date: download " KESTROKIT_RULES_URL
      " and install it as /etc/udev/rules.d/00-kestro.rules (sudo cp 00-kestro.rules "
      "/etc/udev/rules.d/), then unplug the board and plug it in again.");

  ASSERT_EQ(chmod(pty.c_str(), 0666), 0);
  unique_fd conn = open_again(client, data, "1-2");
  EXPECT_GE(conn.get(), 0);
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
  conn.reset();
}

// A board that prints as soon as its port opens, as after every upload,
// keeps its first lines: what waits on the tty at OPEN reaches the client.
TEST_F(MonitorTest, TheBoardsFirstBytesAreKept) {
  testbed.add(serial_board("1-2"));
  const int board = testbed.dev_fd("/dev/ttyACM0");
  PluggableClient client(testbed, bin_path("kestro_monitor"));
  DataListener data;
  EXPECT_FALSE(client.command("HELLO 1 \"test\"")["error"].boolean);
  for (int round = 0; round < 5; ++round) {
    const std::string first = "setup done, round " + std::to_string(round) + "\n";
    write_all(board, first);
    unique_fd conn = open_again(client, data, "1-2");
    ASSERT_GE(conn.get(), 0);
    EXPECT_EQ(read_for(conn.get(), first.size(), 5), first) << round;
    EXPECT_EQ(client.command("CLOSE")["message"].text, "OK");
    conn.reset();
  }
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
}

// CPU seconds that process `pid` has used, from /proc.
double cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  stat = stat.substr(stat.rfind(')') + 2);
  std::istringstream fields(stat);
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A tty that hangs up before udev reports the board gone is a board gone:
// the monitor waits for it without spinning and resumes when it is there
// again. A client that resets its connection while the board is away and
// the ring toward it is full ends the session at once.
TEST_F(MonitorTest, AHungUpPortAndAResetClientCostNothing) {
  testbed.add(serial_board("1-2"));
  const int board = testbed.dev_fd("/dev/ttyACM0");
  PluggableClient client(testbed, bin_path("kestro_monitor"));
  DataListener data;
  unique_fd conn = open(client, data, "1-2");
  ASSERT_GE(conn.get(), 0);
  // Every opener of the tty sees it hang up, as when a board resets.
  // The testbed's node is a link to the pty that stands for the board; it
  // is hung up there, below the testbed's own handling of the node.
  const std::string root = testbed.env().substr(testbed.env().find('=') + 1);
  const fs::path pty = fs::read_symlink(root + "/dev/ttyACM0");
  RunOptions plain;
  plain.env = {"LD_PRELOAD="};
  const RunResult hangup = run_program({"/usr/bin/python3", "-c",
                                        "import fcntl, os, sys\n"
                                        "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                                        "fcntl.ioctl(fd, 0x5437)\n",  // TIOCVHANGUP
                                        pty.string()},
                                       plain);
  ASSERT_EQ(hangup.exit_code, 0) << hangup.err;
  const double before = cpu_seconds(client.tool.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(cpu_seconds(client.tool.pid()) - before, 0.5) << "the monitor spins on a hung-up port";
  read_for(board, 4096, 0.1);
  std::string back;
  EXPECT_TRUE(wait_until(
      [&] {
        write_all(conn.get(), "x");
        back = read_for(board, 1, 0.05);
        return !back.empty();
      },
      10))
      << "the monitor did not open the board again";
  EXPECT_EQ(back.find_first_not_of('x'), std::string::npos) << back;
  // Back on its board, the monitor waits again.
  const double resumed = cpu_seconds(client.tool.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpu_seconds(client.tool.pid()) - resumed, 0.3) << "the monitor spins after the board came back";

  testbed.unplug(serial_nodes("1-2"));
  // More than both rings hold, with the board away, then a reset.
  const int flags = fcntl(conn.get(), F_GETFL);
  fcntl(conn.get(), F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(65536, 'y');
  for (int i = 0; i < 200; ++i)
    if (write(conn.get(), chunk.data(), chunk.size()) <= 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  linger no_linger{1, 0};
  setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  conn.reset();
  EXPECT_EQ(client.next(2)["eventType"].text, "port_closed");
  const double after_reset = cpu_seconds(client.tool.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpu_seconds(client.tool.pid()) - after_reset, 0.3);
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// An OPEN whose connection never completes (the client's queue is full)
// holds nothing up: QUIT behind it is answered as at any other time, far
// within the client's 250 ms. CLOSE answers the OPEN first.
TEST_F(MonitorTest, AStalledOpenHoldsNoCommandUp) {
  testbed.add(serial_board("1-2"));
  // A listener that never accepts, its queue filled: further connects wait.
  const unique_fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener.get(), 0), 0);
  socklen_t length = sizeof addr;
  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &length);
  std::vector<unique_fd> fillers;
  for (int i = 0; i < 8; ++i) {
    unique_fd f(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    connect(f.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(std::move(f));
  }
  const std::string stalled =
      "OPEN 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + " " + usb_syspath("1-2");
  for (const char* then : {"CLOSE", "QUIT"}) {
    PluggableClient client(testbed, bin_path("kestro_monitor"));
    EXPECT_FALSE(client.command("HELLO 1 \"test\"")["error"].boolean);
    client.send(stalled);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double sent = seconds_now();
    client.send(then);
    const Json first = client.next(5);
    const double waited = seconds_now() - sent;
    if (std::string(then) == "QUIT") {
      EXPECT_EQ(first["eventType"].text, "quit");
      EXPECT_LT(waited, 1.0);
      EXPECT_EQ(client.tool.wait_exit(5), 0);
    } else {
      EXPECT_EQ(first["eventType"].text, "open");
      EXPECT_TRUE(first["error"].boolean);
      EXPECT_EQ(client.next(5)["eventType"].text, "close");
      EXPECT_LT(waited, 1.0);
      EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
    }
  }
}

// An emulated serial board: the zero padding of its reports is not data,
// and what the client sends goes out as 32-byte reports.
TEST_F(MonitorTest, AnEmulatedSerialBoardRelaysToo) {
  testbed.add(seremu_board("1-3"));
  const int board = testbed.dev_fd("/dev/hidraw3");
  PluggableClient client(testbed, bin_path("kestro_monitor"));
  DataListener data;
  unique_fd conn = open(client, data, "1-3");
  ASSERT_GE(conn.get(), 0);
  std::string report = "hi\r\n";
  report.resize(32, '\0');
  write_all(board, report);
  EXPECT_EQ(read_for(conn.get(), 4, 5), "hi\r\n");
  write_all(conn.get(), "x");
  EXPECT_EQ(read_for(board, 32, 5), "x" + std::string(31, '\0'));
  EXPECT_FALSE(client.command("CONFIGURE baudrate 115200")["error"].boolean);
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
  conn.reset();
}

}  // namespace
