// kestro_serialmon on simulated boards: a tty board and an emulated-serial
// (seremu) board, each test in a network of its own so that the tool's log
// flushes never meet a real loader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "deadline.h"
#include "loader_peer_process.h"
#include "run_program.h"
#include "usb_boards.h"
#include "usb_testbed.h"

namespace {

namespace fs = std::filesystem;

class SerialmonTest : public ::testing::Test {
 protected:
  void SetUp() override { enter_private_network(); }
  UsbTestbed testbed;
};

TEST_F(SerialmonTest, TtyRelayBothWaysWithoutCarriageReturns) {
  testbed.add(serial_board("1-2"));
  const int board = testbed.dev_fd("/dev/ttyACM0");
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-2")});
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM0 Serial\n", 10)) << mon.err;
  ASSERT_EQ(write(board, "a\r\nb\r\n", 6), 6);
  ASSERT_TRUE(mon.wait_for_output("a\nb\n", 5)) << mon.out;
  EXPECT_EQ(mon.out, "a\nb\n");
  mon.write_stdin("typed\r\n");
  EXPECT_EQ(read_for(board, 7, 5, AtEnd::KEEP_WAITING), "typed\r\n");
}

// Two megabytes from the board while nobody reads the monitor's standard
// output: a short write to it must keep the rest of the ring for later.
TEST_F(SerialmonTest, ASlowReaderLosesNothing) {
  testbed.add(serial_board("1-2"));
  const int board = testbed.dev_fd("/dev/ttyACM0");
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-2")});
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM0 Serial\n", 10)) << mon.err;
  // Two megabytes while nobody reads standard output: its pipe fills, the
  // monitor's writes to it come up short, and the ring must keep the rest.
  std::string sent;
  for (int i = 0; sent.size() < 2 * 1024 * 1024; ++i) sent += "line " + std::to_string(i) + "\n";
  fcntl(board, F_SETFL, fcntl(board, F_GETFL) | O_NONBLOCK);
  size_t done = 0;
  const double deadline = seconds_now() + 20;
  while (done < sent.size() && seconds_now() < deadline) {
    pollfd p{board, POLLOUT, 0};
    poll(&p, 1, 50);
    ssize_t n = write(board, sent.data() + done, std::min<size_t>(4096, sent.size() - done));
    if (n > 0) done += static_cast<size_t>(n);
  }
  ASSERT_EQ(done, sent.size());
  ASSERT_TRUE(mon.wait_for_output(sent.substr(sent.size() - 20), 20)) << mon.err << mon.out.size();
  EXPECT_EQ(mon.out.size(), sent.size());
  EXPECT_TRUE(mon.out == sent) << mon.out.substr(0, 200) << "\n...\n" << mon.out.substr(mon.out.size() - 100);
}

TEST_F(SerialmonTest, FollowsTheBoardAcrossReconnectionAtItsLocation) {
  testbed.add(serial_board("1-2"));
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-2")});
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM0 Serial\n", 10)) << mon.err;
  // Its nodes go first, so at the device's own removal the record's node is
  // the USB device's.
  testbed.unplug({tty_syspath("1-2", 0, "ttyACM0"), interface_syspath("1-2", 0), usb_syspath("1-2")});
  ASSERT_TRUE(mon.wait_for_error("Disconnect /dev/bus/usb/001/002\n", 5)) << mon.err;
  mon.write_stdin("typed while away");
  mon.pump(0.3);
  // A board at another USB port is not ours.
  testbed.plug(serial_board("1-3", "ttyACM2"));
  mon.pump(0.5);
  EXPECT_EQ(mon.err.find("ttyACM2"), std::string::npos) << mon.err;
  // The board comes back where it was (the testbed names its tty anew).
  testbed.plug(serial_board("1-2", "ttyACM1"));
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM1 Serial\n", 5)) << mon.err;
  EXPECT_EQ(read_for(testbed.dev_fd("/dev/ttyACM1"), 16, 5, AtEnd::KEEP_WAITING), "typed while away");
  EXPECT_EQ(mon.err,
            "Opened /dev/ttyACM0 Serial\nDisconnect /dev/bus/usb/001/002\nOpened /dev/ttyACM1 Serial\n");
}

// The IDE 1.8.x monitor shows what the board sends once it is open: bytes
// that waited on the tty before are dropped.
TEST_F(SerialmonTest, WhatWaitedOnTheTtyBeforeTheOpenIsDropped) {
  testbed.add(serial_board("1-2"));
  const int board = testbed.dev_fd("/dev/ttyACM0");
  ASSERT_EQ(write(board, "old\n", 4), 4);
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-2")});
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM0 Serial\n", 10)) << mon.err;
  ASSERT_EQ(write(board, "new\n", 4), 4);
  ASSERT_TRUE(mon.wait_for_output("new\n", 5)) << mon.out;
  EXPECT_EQ(mon.out, "new\n");
}

TEST_F(SerialmonTest, SeremuReportsAreThirtyTwoBytesPaddedAndPaced) {
  testbed.add(seremu_board("1-3"));
  const int board = testbed.dev_fd("/dev/hidraw3");
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-3")});
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/hidraw3 RawHID\n", 10)) << mon.err;

  std::string report = "hi\r\nthere\n";
  report.resize(32, '\0');
  ASSERT_EQ(write(board, report.data(), 32), 32);
  ASSERT_TRUE(mon.wait_for_output("there\n", 5)) << mon.out;
  EXPECT_EQ(mon.out, "hi\nthere\n");

  const std::string typed = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 bytes
  EXPECT_EQ(read_for(board, 1, 0.2, AtEnd::KEEP_WAITING), "");           // nothing before anything is typed
  mon.write_stdin(typed);
  std::string expected = typed + std::string(24, '\0');
  EXPECT_EQ(read_for(board, 64, 5, AtEnd::KEEP_WAITING), expected);

  // Thirteen reports cannot all arrive sooner than twelve gaps of 1.9 ms
  // after the bytes were typed.
  const std::string many(13 * 32, 'x');
  const double typed_at = seconds_now();
  double last_arrival = 0;
  mon.write_stdin(many);
  EXPECT_EQ(read_for(board, many.size(), 5, AtEnd::KEEP_WAITING, &last_arrival), many);
  EXPECT_GE(last_arrival - typed_at, 12 * 0.0019);
}

TEST_F(SerialmonTest, TheEndOfStandardInputEndsTheTool) {
  testbed.add(serial_board("1-2"));
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-2")});
  ASSERT_TRUE(mon.wait_for_error("Opened", 10)) << mon.err;
  mon.close_stdin();
  EXPECT_EQ(mon.wait_exit(5), 1);
  EXPECT_EQ(mon.err, "Opened /dev/ttyACM0 Serial\nstdin reading all zero\n");
}

TEST_F(SerialmonTest, UsageAndAHidrawNodeOnTheWrongInterface) {
  RunResult r = run_program({bin_path("kestro_serialmon"), "-v"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Usage: kestro_serialmon [-v] <syspath>\n");
  // RawHID carries its emulated serial port on interface 1, not 0.
  testbed.add(usb_device("1-4", "16c0", "0486", "0276", "bus/usb/001/004") + interface("1-4", 0) +
              hid("1-4", 0, SEREMU_DESCRIPTOR, "hidraw4"));
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), "-v", usb_syspath("1-4")});
  ASSERT_TRUE(mon.wait_for_error("opps, hidraw on interface 0\n", 10)) << mon.err;
  EXPECT_EQ(mon.err.find("Opened"), std::string::npos);
}

TEST_F(SerialmonTest, ARebindOfOnlyTheTtyOpensTheNewNode) {
  // The USB device stays; its tty goes and comes back (a driver rebind),
  // under a new name in this testbed.
  testbed.add(serial_board("1-2"));
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-2")});
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM0 Serial\n", 10)) << mon.err;
  testbed.unplug({tty_syspath("1-2", 0, "ttyACM0")});
  testbed.plug(tty("1-2", 0, "ttyACM3"));
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM3 Serial\n", 5)) << mon.err;
  mon.write_stdin("after the rebind");
  EXPECT_EQ(read_for(testbed.dev_fd("/dev/ttyACM3"), 16, 5, AtEnd::KEEP_WAITING), "after the rebind");
}

// The tool shares its standard streams with the shell that started it: the
// non-blocking flag it sets must be gone after it ends, however it ends.
TEST_F(SerialmonTest, TheStreamsAreBlockingAgainAfterASignal) {
  for (const char* sig : {"TERM", "INT", "HUP"}) {
    const std::string script =
        "nb() { echo $(( 0$(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$1) & 04000 )); }\n"
        "'" +
        bin_path("kestro_serialmon") + "' '" + usb_syspath("9-9") +
        "' <&3 2>/dev/null &\n"
        "pid=$!\n"
        "for i in $(seq 100); do [ \"$(nb 3)\" != 0 ] && break; sleep 0.05; done\n"
        "echo \"while running: $(nb 3) $(nb 1)\"\n"
        "kill -" +
        std::string(sig) +
        " $pid; wait $pid\n"
        "echo \"after: $(nb 3) $(nb 1)\"\n";
    // Standard input a FIFO that the shell keeps open as descriptor 3,
    // standard output the test's pipe: both shared with the tool.
    ScratchDir s;
    RunResult r =
        run_program({"/bin/sh", "-c", "mkfifo '" + s / "in" + "'; exec 3<>'" + s / "in" + "'; " + script});
    EXPECT_NE(r.out.find("while running: 2048 2048\n"), std::string::npos) << sig << ": " << r.out << r.err;
    EXPECT_NE(r.out.find("after: 0 0\n"), std::string::npos) << sig << ": " << r.out << r.err;
  }
}

TEST_F(SerialmonTest, AClosedStandardOutputEndsTheTool) {
  testbed.add(serial_board("1-2"));
  ScratchDir s;
  RunResult r;
  std::thread tool([&] {
    // Standard output goes to a reader that takes 1 byte and leaves. The
    // shell waits for the whole pipeline, the tool too, so the tool's
    // error file is complete when cat reads it.
    r = run_program({"/bin/sh", "-c",
                     "mkfifo '" + s / "in" + "'; exec 3<>'" + s / "in" + "'; '" +
                         bin_path("kestro_serialmon") + "' '" + usb_syspath("1-2") + "' <&3 2>'" + s / "err" +
                         "' | head -c 1 >/dev/null; cat '" + s / "err" + "'"});
  });
  const int board = testbed.dev_fd("/dev/ttyACM0");
  wait_until([&] { return read_file(s / "err").find("Opened") != std::string::npos; }, 5);
  for (int i = 0; i < 200 && r.exit_code < 0; ++i) {
    (void)!write(board, "board data\n", 11);
    usleep(20000);
  }
  tool.join();
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.out.find("Unable to write to standard output (Broken pipe), ending\n"), std::string::npos)
      << r.out;
}

TEST_F(SerialmonTest, ReplugsLeaveNoDescriptorBehind) {
  testbed.add(serial_board("1-2", "ttyACM0"));
  ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-2")});
  ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM0 Serial\n", 10)) << mon.err;
  const std::string fds = "/proc/" + std::to_string(mon.pid()) + "/fd";
  auto count = [&] { return std::distance(fs::directory_iterator(fds), fs::directory_iterator{}); };
  const auto before = count();
  std::string name = "ttyACM0";
  for (int i = 1; i <= 100; ++i) {
    testbed.unplug({tty_syspath("1-2", 0, name), interface_syspath("1-2", 0), usb_syspath("1-2")});
    name = "ttyACM" + std::to_string(i);
    testbed.plug(serial_board("1-2", name.c_str()));
    ASSERT_TRUE(mon.wait_for_error("Opened /dev/" + name + " Serial\n", 5)) << i;
  }
  // The loader session may hold a socket for a moment while it tries to hand
  // over the log; a descriptor left behind stays.
  EXPECT_TRUE(wait_until([&] { return count() == before; }, 5))
      << count() << " descriptors, " << before << " before the replugs";
}

}  // namespace

namespace {

// What the tool writes on standard error in each situation, and the record
// that its log hands the loader when a board goes.
TEST_F(SerialmonTest, EveryTextInItsSituation) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-v"}}) {
    std::vector<std::string> argv{bin_path("kestro_serialmon")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_program(argv);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: kestro_serialmon [-v] <syspath>\n");
  }
  // Each board on a port of its own, in the one testbed that a process has.
  auto device = [](const std::string& port, const char* node) {
    return usb_device(port, "16c0", "0483", "0275", node) + interface(port, 0) +
           "P: /devices/pci0000:00/usb1/" + port + "/" + port + ":1.0/tty/ttyACM" + port.substr(2) + "\n";
  };
  const struct {
    const char* what;
    std::string port;
    std::string board;
    std::string err;
  } cases[] = {
      {"a serial board", "1-2", serial_board("1-2"), "Opened /dev/ttyACM0 Serial\n"},
      {"an emulated serial port", "1-3",
       usb_device("1-3", "16c0", "0486", "0276", "bus/usb/001/003") + interface("1-3", 0) +
           interface("1-3", 1) + hid("1-3", 1, SEREMU_DESCRIPTOR, "hidraw3"),
       "Opened /dev/hidraw3 RawHID\n"},
      {"a tty node that is no terminal", "1-4",
       device("1-4", "bus/usb/001/004") + "N: ttyACM4=41\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyACM4\n\n",
       "Opened /dev/ttyACM4 Serial\nUnable to get settings for /dev/ttyACM4\n"},
      {"a tty without its node", "1-5",
       device("1-5", "bus/usb/001/005") + "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyACM5\n\n",
       "Unable to open /dev/ttyACM5\n"},
  };
  for (const auto& c : cases) {
    testbed.add(c.board);
    ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath(c.port)});
    EXPECT_TRUE(mon.wait_for_error(c.err, 10)) << c.what << ": " << mon.err;
    mon.pump(0.2);
    EXPECT_EQ(mon.err, c.err) << c.what;
  }

  const std::string transcript = ScratchDir().path() + ".transcript";
  {
    LoaderPeer peer({"--transcript=" + transcript});
    ToolProcess mon(testbed, {bin_path("kestro_serialmon"), usb_syspath("1-2")});
    ASSERT_TRUE(mon.wait_for_error("Opened /dev/ttyACM0 Serial\n", 10)) << mon.err;
    testbed.unplug({tty_syspath("1-2", 0, "ttyACM0"), interface_syspath("1-2", 0), usb_syspath("1-2")});
    ASSERT_TRUE(mon.wait_for_error("Disconnect", 10)) << mon.err;
    mon.pump(0.3);
    EXPECT_EQ(mon.err, "Opened /dev/ttyACM0 Serial\nDisconnect /dev/bus/usb/001/002\n");
    // The log reaches the loader from the tool's loop, a moment later.
    wait_until([&] { return read_file(transcript).find("Disconnected") != std::string::npos; }, 5);
  }
  const std::string heard = read_file(transcript);
  std::remove(transcript.c_str());
  const std::string disconnected = "Disconnected /dev/bus/usb/001/002\n";
  // Code 5 is the monitor's, in every record of its batches.
  EXPECT_EQ(heard.find("record code=5 len=20 text=Begin, version=1.57\n"), heard.find("record ")) << heard;
  EXPECT_NE(heard.find("record code=5 len=" + std::to_string(disconnected.size()) + " text=" + disconnected),
            std::string::npos)
      << heard;
}

}  // namespace
