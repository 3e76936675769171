// kestro_ports on simulated boards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "loader_peer_process.h"
#include "run_program.h"
#include "usb_boards.h"
#include "usb_testbed.h"

namespace {

std::string serial_board(const std::string& port, const char* version = "0275",
                         const char* tty_name = "ttyACM0") {
  return usb_device(port, "16c0", "0483", version) + interface(port, 0) + tty(port, 0, tty_name);
}

std::string present_old(const std::string& port, const std::string& label, const char* pid,
                        const char* board) {
  return std::string("{\"address\":\"") + usb_syspath(port) + "\",\"boardName\":\"" + board +
         "\",\"iserial\":\"0\",\"label\":\"" + label + "\",\"online\":true,\"pid\":\"" + pid +
         "\",\"protocol\":\"Kestro\",\"vid\":\"16C0\"}";
}

std::string gone_old(const std::string& port) {
  return "{\"address\":\"" + usb_syspath(port) + "\",\"online\":false}";
}

// Each test in a network of its own, so that the tool's log flushes never
// meet a real loader.
class PortsTest : public ::testing::Test {
 protected:
  void SetUp() override { enter_private_network(); }
  UsbTestbed testbed;
};

TEST_F(PortsTest, ABoardPresentAtStartIsReportedAsItsNodesArrive) {
  testbed.add(serial_board("1-2"));
  ToolProcess ports(testbed, {bin_path("kestro_ports"), "-J"});
  ASSERT_TRUE(ports.wait_for_output("ttyACM0", 10)) << ports.out << ports.err;
  ports.pump(0.2);
  const std::vector<std::string> expected = {
      present_old("1-2", "/dev/bus/usb/001/002 (Kestro) Serial", "0483", "Kestro"),
      present_old("1-2", "/dev/bus/usb/001/002 (Kestro Iris) Serial", "0483", "Kestro Iris"),
      present_old("1-2", "/dev/ttyACM0 (Kestro Iris) Serial", "0483", "Kestro Iris"),
  };
  EXPECT_EQ(json_objects(ports.out), expected);

  ports.out.clear();
  testbed.unplug({tty_syspath("1-2", 0, "ttyACM0"), interface_syspath("1-2", 0), usb_syspath("1-2")});
  ASSERT_TRUE(ports.wait_for_output("false", 5)) << ports.err;
  EXPECT_EQ(json_objects(ports.out), std::vector<std::string>{gone_old("1-2")});
}

TEST_F(PortsTest, QuickListAndUsage) {
  RunResult none = run_program({bin_path("kestro_ports"), "-L"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
  testbed.add(serial_board("1-2"));
  testbed.add(usb_device("1-3", "0403", "6001", "0600", "bus/usb/001/003") + interface("1-3", 0) +
              tty("1-3", 0, "ttyUSB0"));  // another vendor's adapter
  RunResult r = run_program({bin_path("kestro_ports"), "-L"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, usb_syspath("1-2") + " /dev/ttyACM0 (Kestro Iris) Serial\n");

  RunResult usage = run_program({bin_path("kestro_ports"), "-x"});
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "Usage:\n  kestro_ports -L       Print quick list of ports\n"
            "  kestro_ports          Monitor ports with JSON ver -1\n"
            "  kestro_ports -J       Monitor ports with JSON ver -1\n"
            "  kestro_ports -J2      Monitor ports with JSON ver 0\n");
}

TEST_F(PortsTest, PlugAndUnplugWithTheNewerJson) {
  ToolProcess ports(testbed, {bin_path("kestro_ports"), "-J2"});
  ports.pump(0.5);
  EXPECT_EQ(ports.out, "");
  testbed.plug(serial_board("1-2", "0281"));
  ASSERT_TRUE(ports.wait_for_output("ttyACM0", 10)) << ports.out << ports.err;
  ports.pump(0.2);
  std::vector<std::string> objects = json_objects(ports.out);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(
      objects[2],
      "{\"eventType\":\"add\",\"port\":{\"address\":\"" + usb_syspath("1-2") +
          "\",\"boardName\":\"Kestro Nova\",\"identificationPrefs\":{},\"label\":\"/dev/ttyACM0 Serial\","
          "\"online\":\"true\",\"prefs\":{\"productId\":\"0483\",\"serialNumber\":\"0\",\"vendorId\":"
          "\"16C0\"},"
          "\"protocol\":\"Kestro\",\"protocolLabel\":\"Kestro Ports\"}}");
  ports.out.clear();
  const auto t0 = std::chrono::steady_clock::now();
  testbed.unplug({tty_syspath("1-2", 0, "ttyACM0"), interface_syspath("1-2", 0), usb_syspath("1-2")});
  ASSERT_TRUE(ports.wait_for_output("remove", 5)) << ports.err;
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(after, 0.75);
  EXPECT_EQ(json_objects(ports.out),
            std::vector<std::string>{"{\"eventType\":\"remove\",\"port\":{\"address\":\"" +
                                     usb_syspath("1-2") + "\",\"online\":\"false\"}}"});
}

TEST_F(PortsTest, AQuickRebootIsNeverReportedAsGone) {
  testbed.add(serial_board("1-2"));
  ToolProcess ports(testbed, {bin_path("kestro_ports")});
  ASSERT_TRUE(ports.wait_for_output("ttyACM0", 10)) << ports.err;
  ports.out.clear();
  // Into the bootloader, whose HID descriptor names model 30, and back.
  testbed.unplug({tty_syspath("1-2", 0, "ttyACM0"), interface_syspath("1-2", 0), usb_syspath("1-2")});
  testbed.plug(usb_device("1-2", "16c0", "0478", "0275") + interface("1-2", 0) +
               hid("1-2", 0, bootloader_descriptor(30)));
  ASSERT_TRUE(ports.wait_for_output("Kestro Fern", 5)) << ports.out << ports.err;
  testbed.unplug({hid_syspath("1-2", 0), interface_syspath("1-2", 0), usb_syspath("1-2")});
  testbed.plug(serial_board("1-2", "0275", "ttyACM1"));  // the testbed keeps the old node's name taken
  ASSERT_TRUE(ports.wait_for_output("ttyACM1", 5));
  ports.pump(1.2);
  const std::vector<std::string> objects = json_objects(ports.out);
  for (const std::string& o : objects) EXPECT_EQ(o.find("\"online\":false"), std::string::npos) << o;
  EXPECT_EQ(objects.front(),
            present_old("1-2", "/dev/bus/usb/001/002 (Kestro Iris) Bootloader", "0478", "Kestro Iris"));
  EXPECT_NE(ports.out.find("/dev/bus/usb/001/002 (Kestro Fern) Bootloader"), std::string::npos);
  EXPECT_EQ(objects.back(), present_old("1-2", "/dev/ttyACM1 (Kestro Iris) Serial", "0483", "Kestro Iris"));
}

TEST_F(PortsTest, SeremuBoardsAndDevicesThatAreNoBoards) {
  ToolProcess ports(testbed, {bin_path("kestro_ports")});
  ports.pump(0.3);
  testbed.plug(usb_device("1-4", "16c0", "0477", "0100", "bus/usb/001/004"));  // wakebox
  testbed.plug(usb_device("1-5", "16c0", "0476", "9999", "bus/usb/001/005"));  // hubflipper
  testbed.plug(usb_device("1-6", "0403", "6001", "0600", "bus/usb/001/006") + interface("1-6", 0) +
               tty("1-6", 0, "ttyUSB0"));
  testbed.plug(usb_device("1-3", "16c0", "0486", "0276", "bus/usb/001/003") + interface("1-3", 0) +
               interface("1-3", 1) + hid("1-3", 1, SEREMU_DESCRIPTOR, "hidraw3"));
  ASSERT_TRUE(ports.wait_for_output("hidraw3", 10)) << ports.out << ports.err;
  ports.pump(0.3);
  const std::vector<std::string> objects = json_objects(ports.out);
  for (const std::string& o : objects) EXPECT_NE(o.find(usb_syspath("1-3")), std::string::npos) << o;
  EXPECT_EQ(objects.back(),
            present_old("1-3", "/dev/hidraw3 (Kestro Garnet) RawHID", "0486", "Kestro Garnet"));
  // Their removal finds no entry: nothing is ever reported for them.
  testbed.unplug({usb_syspath("1-4"), usb_syspath("1-5")});
  ports.out.clear();
  ports.pump(1.2);
  EXPECT_EQ(ports.out, "");
}

// The memory side of the same storm is a figure of bench/usb_tools_bench.
TEST_F(PortsTest, AStormOfBoardsReportsEachGoneOnce) {
  // umockdev gives up the whole test when the tool's event queue is full,
  // which a loaded machine can cause in a storm; a queue of this network
  // namespace's own takes the whole storm.
  write_file("/proc/sys/net/unix/max_dgram_qlen", "4096");
  ToolProcess ports(testbed, {bin_path("kestro_ports"), "-J2"});
  ports.pump(0.3);
  constexpr int BOARDS = 1000;
  for (int i = 0; i < BOARDS; ++i) {
    const std::string port = "1-" + std::to_string(i + 2);
    testbed.plug(usb_device(port, "16c0", "0483", "0275"));
    testbed.unplug({usb_syspath(port)});
    if (i % 10 == 0) ports.pump(0.01);
  }
  // A loaded machine (or an unoptimised build) may take a while to work
  // through the storm: it is over when the reports stop coming.
  std::size_t seen = 0;
  for (int quiet = 0, turn = 0; quiet < 3 && turn < 60; ++turn) {
    ports.pump(0.5);
    quiet = ports.out.size() == seen ? quiet + 1 : 0;
    seen = ports.out.size();
  }
  int adds = 0, removes = 0;
  for (const std::string& o : json_objects(ports.out)) {
    if (o.find("\"eventType\":\"add\"") != std::string::npos) ++adds;
    if (o.find("\"eventType\":\"remove\"") != std::string::npos) ++removes;
  }
  // A board that went before the tool read its attributes is reported
  // neither way; every board reported present is reported gone once.
  EXPECT_GT(adds, BOARDS / 2);
  EXPECT_EQ(removes, adds);
}

}  // namespace

namespace {

// The objects byte for byte, as the IDE's JSON reader gets them: layout,
// key order and all, for both JSON versions, as a board is plugged in (one
// object as each of its nodes arrives) and unplugged.
TEST_F(PortsTest, EveryObjectByteForByte) {
  // One port per version: a testbed keeps a tty's node after it is gone.
  std::string address;
  auto old_present = [&](const std::string& label, const std::string& model) {
    return "{\n  \"address\": \"" + address + "\",\n  \"online\": true,\n  \"label\": \"" + label +
           "\",\n  \"vid\": \"16C0\",\n  \"pid\": \"0483\",\n  \"iserial\": \"0\",\n  \"boardName\": \"" +
           model + "\",\n  \"protocol\": \"Kestro\"\n}\n";
  };
  auto new_present = [&](const std::string& model, const std::string& devnode) {
    return "{\n  \"eventType\": \"add\",\n  \"port\": {\n    \"address\": \"" + address +
           "\",\n    \"protocol\": \"Kestro\",\n    \"protocolLabel\": \"Kestro Ports\",\n    \"boardName\": "
           "\"" +
           model + "\",\n    \"label\": \"" + devnode +
           " Serial\",\n    \"identificationPrefs\": {\n    },\n    \"prefs\": {\n      \"vendorId\": "
           "\"16C0\",\n"
           "      \"productId\": \"0483\",\n      \"serialNumber\": \"0\"\n    },\n    \"online\": "
           "\"true\"\n  }\n}\n";
  };
  struct Version {
    const char* option;
    std::string present;
    std::string gone;
  };
  auto version = [&](const char* option, const std::string& port) -> Version {
    address = usb_syspath(port);
    const std::string usb = "/dev/bus/usb/001/00" + port.substr(2);
    const std::string tty = "/dev/ttyACM" + port.substr(2);
    if (std::string(option) == "-J")
      return {option,
              old_present(usb + " (Kestro) Serial", "Kestro") +
                  old_present(usb + " (Kestro Iris) Serial", "Kestro Iris") +
                  old_present(tty + " (Kestro Iris) Serial", "Kestro Iris"),
              "{\n  \"address\": \"" + address + "\",\n  \"online\": false\n}\n"};
    return {option,
            new_present("Kestro", usb) + new_present("Kestro Iris", usb) + new_present("Kestro Iris", tty),
            "{\n  \"eventType\": \"remove\",\n  \"port\": {\n    \"address\": \"" + address +
                "\",\n    \"online\": \"false\"\n  }\n}\n"};
  };
  for (const auto& [option, port] : {std::pair<const char*, std::string>{"-J", "1-2"}, {"-J2", "1-3"}}) {
    const Version v = version(option, port);
    const std::string tty_name = "ttyACM" + port.substr(2);
    ToolProcess ports(testbed, {bin_path("kestro_ports"), v.option});
    ports.pump(0.3);
    // A board with a serial number: the 1.8.x format shows 0 all the same.
    testbed.plug(usb_device(port, "16c0", "0483", "0275", "bus/usb/001/00" + port.substr(2), "1234560") +
                 interface(port, 0) + tty(port, 0, tty_name));
    ASSERT_TRUE(ports.wait_for_output(tty_name, 10)) << ports.out << ports.err;
    ports.pump(0.2);
    EXPECT_EQ(ports.out, v.present) << v.option;
    ports.out.clear();
    testbed.unplug({tty_syspath(port, 0, tty_name), interface_syspath(port, 0), usb_syspath(port)});
    ASSERT_TRUE(ports.wait_for_output("false", 5)) << ports.err;
    ports.pump(0.2);
    EXPECT_EQ(ports.out, v.gone) << v.option;
  }
}

}  // namespace

namespace {

// A program that holds the loader's first port and never greets costs the
// board tools nothing: the board is shown and opened as soon as it is
// plugged in, not after the greeting's 5.5 s.
TEST_F(PortsTest, ASilentLoaderPortDelaysNoBoard) {
  SilentListener silent(3149);
  using Clock = std::chrono::steady_clock;
  {
    ToolProcess ports(testbed, {bin_path("kestro_ports"), "-J2"});
    ports.pump(0.3);
    const auto plugged = Clock::now();
    testbed.plug(serial_board("1-2"));
    ASSERT_TRUE(ports.wait_for_output("ttyACM0", 5)) << ports.err;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - plugged).count(), 2.0);
  }
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-3")});
  mon.pump(0.3);
  const auto plugged = Clock::now();
  testbed.plug(usb_device("1-3", "16c0", "0483", "0275", "bus/usb/001/003") + interface("1-3", 0) +
               tty("1-3", 0, "ttyACM1"));
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM1 Serial\n", 5)) << mon.err;
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - plugged).count(), 2.0);
}

}  // namespace
