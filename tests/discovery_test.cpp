// kestro_discovery on simulated boards, driven by a strict client of the
// IDE 2.x pluggable discovery protocol, each test in a network of its own
// so that the tool's log deliveries never meet a real loader.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "deadline.h"
#include "loader_peer_process.h"
#include "pluggable_client.h"
#include "run_program.h"
#include "usb_boards.h"
#include "usb_testbed.h"

namespace {

// An add or remove event for the port at `address`.
auto event_for(const std::string& type, const std::string& address) {
  return [=](const Json& e) { return e["eventType"].text == type && e["port"]["address"].text == address; };
}

int count_events(const PluggableClient& c, const std::string& type, const std::string& address) {
  int n = 0;
  for (const Json& e : c.events) n += event_for(type, address)(e) ? 1 : 0;
  return n;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { enter_private_network(); }
  UsbTestbed testbed;
};

// Every command in every state: the right answer or an error answer, and
// never silence.
TEST_F(DiscoveryTest, EveryCommandInEveryStateIsAnswered) {
  testbed.add(serial_board("1-2"));
  PluggableClient client(testbed, bin_path("kestro_discovery"));
  const struct {
    const char* command;
    const char* event;
    bool error;
  } steps[] = {
      {"START", "start", true},
      {"HELLO 0 \"x\"", "hello", true},
      {"HELLO 1 \"test 1.0\"", "hello", false},
      {"HELLO 1 \"again\"", "hello", true},
      {"LIST", "list", true},
      {"STOP", "stop", true},
      {"START", "start", false},
      {"LIST", "list", false},
      {"START", "start", true},
      {"START_SYNC", "start_sync", true},
      {"STOP", "stop", false},
      {"START_SYNC", "start_sync", false},
      {"LIST", "list", true},
      {"START", "start", true},
      {"FROBNICATE now", "command_error", true},
      {"STOP", "stop", false},
      {"STOP", "stop", true},
  };
  for (const auto& s : steps) {
    const Json answer = client.command(s.command);
    EXPECT_EQ(answer["eventType"].text, s.event) << s.command;
    EXPECT_EQ(answer["error"].boolean, s.error) << s.command;
    if (!s.error) {
      EXPECT_EQ(answer["message"].text, std::string(s.event) == "list" ? "" : "OK") << s.command;
    }
    if (std::string(s.command).rfind("HELLO 1", 0) == 0 && !s.error) {
      EXPECT_EQ(answer["protocolVersion"].number, 1) << s.command;
    }
    if (std::string(s.command) == "LIST" && !s.error) {
      ASSERT_EQ(answer["ports"].items.size(), 1u);
      const Json& port = answer["ports"].items[0];
      EXPECT_EQ(port_problem(port), "");
      EXPECT_EQ(port["address"].text, usb_syspath("1-2"));
      EXPECT_EQ(port["protocol"].text, "kestro");
      EXPECT_EQ(port["label"].text, "/dev/ttyACM0 Serial");
      EXPECT_EQ(port["properties"]["vid"].text, "0x16c0");
      EXPECT_EQ(port["properties"]["pid"].text, "0x0483");
      EXPECT_EQ(port["properties"]["boardName"].text, "Kestro Iris");
    }
  }
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// A command line longer than 4096 bytes, however many reads it takes, gets
// one error answer and none of it runs; one of 4096 bytes is a command.
TEST_F(DiscoveryTest, AnOverLongLineIsAnsweredOnceAndDroppedWhole) {
  for (const char* program : {"kestro_discovery", "kestro_monitor"}) {
    PluggableClient client(testbed, bin_path(program));
    const std::string hello = "HELLO 1 \"";
    const std::string longest = hello + std::string(4096 - hello.size() - 1, 'a') + "\"";
    ASSERT_EQ(longest.size(), 4096u);
    const Json accepted = client.command(longest);
    EXPECT_EQ(accepted["eventType"].text, "hello") << program;
    EXPECT_FALSE(accepted["error"].boolean) << program;
    const struct {
      std::string line;
      std::size_t piece;  // written in pieces of this size
    } cases[] = {
        {std::string(4097, 'b'), 4097},
        {std::string(8192, 'c') + "QUIT", 1000},  // its tail is no command
        {std::string(10 << 20, 'd'), 1 << 20},
    };
    for (const auto& c : cases) {
      const std::string whole = c.line + "\n";
      for (std::size_t at = 0; at < whole.size(); at += c.piece)
        client.tool.write_stdin(whole.substr(at, c.piece));
      const Json answer = client.next(10);
      EXPECT_EQ(answer["eventType"].text, "command_error") << program << " " << c.line.size();
      EXPECT_TRUE(answer["error"].boolean) << program;
      EXPECT_EQ(client.next(0.3).type, Json::Type::NUL) << program << ": a second answer to one line";
    }
    EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit") << program;
    EXPECT_EQ(client.tool.wait_exit(5), 0) << program;
  }
}

// arduino-cli drops the adds it decodes before it has consumed the answer
// to START_SYNC. A client that reads the answer 20 ms late still gets every
// present board, every time, and no board twice as a remove.
TEST_F(DiscoveryTest, TheBurstReachesALateClientEveryTime) {
  std::set<std::string> boards;
  for (int i = 2; i <= 6; ++i) {
    const std::string port = "1-" + std::to_string(i);
    testbed.add(serial_board(port, "ttyACM" + std::to_string(i), "bus/usb/001/00" + std::to_string(i)));
    boards.insert(usb_syspath(port));
  }
  for (int start = 0; start < 2; ++start) {
    PluggableClient client(testbed, bin_path("kestro_discovery"));
    EXPECT_FALSE(client.command("HELLO 1 \"late\"")["error"].boolean);
    for (int round = 0; round < 10; ++round) {
      client.events.clear();
      const Json answer = client.command("START_SYNC", 0.02);
      EXPECT_EQ(answer["eventType"].text, "start_sync");
      std::set<std::string> seen;
      client.wait_event(
          [&](const Json& e) {
            seen.insert(e["port"]["address"].text);
            return seen == boards;
          },
          3);
      EXPECT_EQ(seen, boards) << "round " << round;
      for (const Json& e : client.events) EXPECT_EQ(e["eventType"].text, "add");
      EXPECT_FALSE(client.command("STOP")["error"].boolean);
    }
    EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  }
}

// An unplug is one remove, with its protocol, once the debounce has run
// out; a replug is an add. A board rebooting into its bootloader at the
// same place is never reported gone in between.
TEST_F(DiscoveryTest, UnplugReplugAndAReboot) {
  testbed.add(serial_board("1-2"));
  const std::string address = usb_syspath("1-2");
  PluggableClient client(testbed, bin_path("kestro_discovery"));
  client.command("HELLO 1 \"test\"");
  client.command("START_SYNC");
  ASSERT_TRUE(client.wait_event(event_for("add", address), 3));

  testbed.unplug(serial_nodes("1-2"));
  ASSERT_TRUE(client.wait_event(event_for("remove", address), 3));
  client.pump(1);
  EXPECT_EQ(count_events(client, "remove", address), 1);
  for (const Json& e : client.events)
    if (e["eventType"].text == "remove") {
      EXPECT_EQ(e["port"]["protocol"].text, "kestro");
    }

  // umockdev makes a tty's node once per name: the board comes back as the
  // next one, as a kernel may number it.
  client.events.clear();
  testbed.plug(serial_board("1-2", "ttyACM1"));
  ASSERT_TRUE(client.wait_event(
      [&](const Json& e) {
        return event_for("add", address)(e) && e["port"]["label"].text == "/dev/ttyACM1 Serial";
      },
      3));
  // One add for the port as the client sees it, however many udev events
  // the board's nodes made.
  client.pump(0.3);
  int same = 0;
  for (const Json& e : client.events) same += e["port"]["label"].text == "/dev/ttyACM1 Serial" ? 1 : 0;
  EXPECT_EQ(same, 1);

  // The program asks for the bootloader: the serial board goes, and a
  // bootloader comes at the same place a moment later.
  client.events.clear();
  testbed.unplug(serial_nodes("1-2", "ttyACM1"));
  testbed.plug(usb_device("1-2", "16c0", "0478", "0105", "bus/usb/001/003") + interface("1-2", 0) +
               hid("1-2", 0, bootloader_descriptor(36), "hidraw0"));
  ASSERT_TRUE(client.wait_event(
      [&](const Json& e) {
        return event_for("add", address)(e) && e["port"]["properties"]["pid"].text == "0x0478";
      },
      3));
  client.pump(1.2);
  EXPECT_EQ(count_events(client, "remove", address), 0);
}

// A plug brings the board's USB device, interface and tty within
// milliseconds; the client's port list shows one add, which already
// carries the tty's label and the model.
TEST_F(DiscoveryTest, APlugIsOneAddWithItsFinalNames) {
  PluggableClient client(testbed, bin_path("kestro_discovery"));
  client.command("HELLO 1 \"test\"");
  client.command("START_SYNC");
  client.pump(0.3);
  testbed.plug(serial_board("1-5", "ttyACM5", "bus/usb/001/005"));
  ASSERT_TRUE(client.wait_event(event_for("add", usb_syspath("1-5")), 3));
  client.pump(0.5);
  EXPECT_EQ(count_events(client, "add", usb_syspath("1-5")), 1);
  for (const Json& e : client.events) {
    EXPECT_EQ(e["port"]["label"].text, "/dev/ttyACM5 Serial");
    EXPECT_EQ(e["port"]["properties"]["boardName"].text, "Kestro Iris");
  }
}

// Two boards of one model are told apart by their serial numbers, which
// the client keeps as their hardware ids to find each again after an
// upload: the same number in the bootloader, where the board writes it in
// hexadecimal. A board without one is told by its USB location.
TEST_F(DiscoveryTest, EachBoardKeepsItsOwnIdentity) {
  testbed.add(serial_board("1-2", "ttyACM0", "bus/usb/001/002", "1234560"));
  testbed.add(serial_board("1-3", "ttyACM1", "bus/usb/001/003", "7654320"));
  testbed.add(serial_board("1-4", "ttyACM2", "bus/usb/001/004"));
  PluggableClient client(testbed, bin_path("kestro_discovery"));
  client.command("HELLO 1 \"test\"");
  client.command("START_SYNC");
  const struct {
    std::string port, hardware_id, serial;
  } boards[] = {{"1-2", "123456", "123456"}, {"1-3", "765432", "765432"}, {"1-4", usb_syspath("1-4"), "0"}};
  for (const auto& b : boards) {
    ASSERT_TRUE(client.wait_event(event_for("add", usb_syspath(b.port)), 3)) << b.port;
    for (const Json& e : client.events)
      if (event_for("add", usb_syspath(b.port))(e)) {
        EXPECT_EQ(e["port"]["hardwareId"].text, b.hardware_id) << b.port;
        EXPECT_EQ(e["port"]["properties"]["serialNumber"].text, b.serial) << b.port;
      }
  }
  client.events.clear();
  testbed.unplug(serial_nodes("1-2"));
  testbed.plug(usb_device("1-2", "16c0", "0478", "0105", "bus/usb/001/005", "0001E240") +
               interface("1-2", 0) + hid("1-2", 0, bootloader_descriptor(36), "hidraw0"));
  ASSERT_TRUE(client.wait_event(
      [&](const Json& e) {
        return event_for("add", usb_syspath("1-2"))(e) && e["port"]["properties"]["pid"].text == "0x0478";
      },
      3));
  for (const Json& e : client.events)
    if (event_for("add", usb_syspath("1-2"))(e)) {
      EXPECT_EQ(e["port"]["hardwareId"].text, "123456");
    }
}

// A board without a tty, on its emulated serial interface, is a Kestro port
// like any other.
TEST_F(DiscoveryTest, AnEmulatedSerialBoardIsAKestroPort) {
  testbed.add(seremu_board("1-3"));
  PluggableClient client(testbed, bin_path("kestro_discovery"));
  client.command("HELLO 1 \"test\"");
  client.command("START_SYNC");
  ASSERT_TRUE(client.wait_event(event_for("add", usb_syspath("1-3")), 3));
  const Json& port = client.events.back()["port"];
  EXPECT_EQ(port["protocol"].text, "kestro");
  EXPECT_EQ(port["label"].text, "/dev/hidraw3 RawHID");
  EXPECT_EQ(port["properties"]["pid"].text, "0x0486");
  client.tool.close_stdin();
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// A listener on the loader's first port that accepts and never greets: the
// tool keeps its connection attempt in its own event loop, so the answers
// and a board plugged in meanwhile are not held up by the greeting's wait.
TEST_F(DiscoveryTest, ASilentLoaderPortHoldsNothingUp) {
  SilentListener silent(3149);
  PluggableClient client(testbed, bin_path("kestro_discovery"));
  EXPECT_FALSE(client.command("HELLO 1 \"test\"")["error"].boolean);
  EXPECT_FALSE(client.command("START_SYNC")["error"].boolean);
  const double plugged = seconds_now();
  testbed.plug(serial_board("1-2"));
  ASSERT_TRUE(client.wait_event(event_for("add", usb_syspath("1-2")), 5));
  // Well before the greeting's 5.5 s: nothing waited on the listener.
  EXPECT_LT(seconds_now() - plugged, 3.0);
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
  EXPECT_EQ(client.tool.wait_exit(5), 0);
}

// The diagnostics go to the Kestro Loader the way the other tools send
// them: a log batch of records with the tool's code (6, as for any tool
// without a code of its own).
TEST_F(DiscoveryTest, TheLogReachesTheLoader) {
  ScratchDir scratch;
  const std::string log = scratch / "peer.log";
  LoaderPeer peer({"--log=" + log});
  testbed.add(serial_board("1-2"));
  PluggableClient client(testbed, bin_path("kestro_discovery"));
  client.command("HELLO 1 \"test\"");
  client.command("START_SYNC");
  ASSERT_TRUE(client.wait_event(event_for("add", usb_syspath("1-2")), 3));
  std::string text;
  wait_until(
      [&] {
        text = read_file(log);
        return text.find("usb_add: /dev/ttyACM0") != std::string::npos;
      },
      3);
  EXPECT_NE(text.find(" 6 Begin, version=1.57\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" 6 usb_add: /dev/ttyACM0 (Kestro Iris) Serial\n"), std::string::npos) << text;
  EXPECT_EQ(client.command("QUIT")["eventType"].text, "quit");
}

}  // namespace
