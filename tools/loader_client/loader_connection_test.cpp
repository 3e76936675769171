#include "loader_connection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "loader_log.h"
#include "loader_peer_process.h"
#include "loader_test_fixture.h"
#include "run_program.h"
#include "unique_fd.h"

namespace {

using LoaderConnectionTest = LoaderClientTest;

// loader_connect that must find a loader.
bool connects(LoaderClient& loader) {
  bool connected = false;
  std::string err;
  EXPECT_TRUE(loader_connect(loader, &connected, &err)) << err;
  return connected;
}

bool command_ok(LoaderClient& loader, const char* text) {
  std::string err;
  return loader_send_command(loader, text, &err) && loader_wait_ok(loader, REPLY_TIMEOUT_MS, &err);
}

TEST_F(LoaderConnectionTest, NoLoaderListening) {
  EXPECT_FALSE(connects(loader));
  EXPECT_FALSE(loader_connected(loader));
  std::string err;
  EXPECT_FALSE(loader_send_command(loader, "status\n", &err));
  EXPECT_EQ(err, "Not connected to Kestro Loader");
  EXPECT_FALSE(loader_wait_ok(loader, REPLY_TIMEOUT_MS, &err));
  EXPECT_EQ(loader_log_count(loader.log), 0);    // a send while not connected logs nothing
  EXPECT_TRUE(loader_disconnect(loader, &err));  // does nothing
}

TEST_F(LoaderConnectionTest, GreetingsAndVersions) {
  struct Case {
    std::vector<std::string> peer;
    bool connects;
    const char* text;
    bool at_least_1_42;
  } cases[] = {
      {{"--version=1.57", "--crlf"}, true, "1.57", true},
      {{"--version=1.5"}, true, "1.05", false},
      {{"--version=2.0"}, true, "2.00", true},
      {{"--version=1.41"}, true, "1.41", false},
      {{"--version=1.42 and more"}, true, "1.42", true},
      {{"--greeting=Kestro Loader v1.57"}, false, nullptr, false},
      {{"--greeting=Other Loader 1.57"}, false, nullptr, false},
      {{"--greeting=Kestro Loader 99999999999.1"}, false, nullptr, false},  // would read as -1
      {{"--greeting=Kestro Loader 1.2147483648"}, false, nullptr, false},
      {{"--greeting=Kestro Loader 1.2147483647"}, true, "1.2147483647", true},
  };
  for (const Case& c : cases) {
    LoaderClient loader;
    LoaderPeer peer(c.peer);
    EXPECT_EQ(connects(loader), c.connects) << c.peer[0];
    if (!c.connects) {
      EXPECT_FALSE(loader_connected(loader));
      continue;
    }
    EXPECT_EQ(loader_version_text(loader), c.text);
    EXPECT_EQ(loader_version_at_least(loader, 1, 42), c.at_least_1_42) << c.peer[0];
  }
  LoaderClient fresh;
  LoaderPeer peer({"--version=1.5"});
  ASSERT_TRUE(connects(fresh));
  EXPECT_TRUE(loader_version_at_least(fresh, 1, 5));
}

TEST_F(LoaderConnectionTest, APeerThatNeverGreetsIsNotTheLoader) {
  LoaderPeer peer({"--no-greeting"});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(connects(loader));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(waited, 5.4);  // one greeting time-out; the other two ports refuse at once
  EXPECT_FALSE(loader_connected(loader));
}

// Something else on 3149 (another program's server) greets with lines of its
// own; the loader listens on the next port. None of the stranger's bytes may
// be taken for the loader's greeting.
TEST_F(LoaderConnectionTest, AStrangerOnTheFirstPortDoesNotHideTheLoader) {
  const SilentListener listener(LOADER_PORTS[0]);
  ASSERT_TRUE(listener);
  std::thread stranger([&listener] {
    const unique_fd c(accept(listener.fd(), nullptr, nullptr));
    const std::string banner = "Stranger 2.0\r\nKestro Loader 0.1 (not really)\n" + std::string(5000, 'z');
    (void)!write(c.get(), banner.data(), banner.size());
    usleep(500000);
  });
  LoaderPeer peer({"--version=1.57"});  // takes 25981, the next free port
  ASSERT_TRUE(wait_until([] { return port_listening(25981); }, 5));
  EXPECT_TRUE(connects(loader));
  EXPECT_EQ(loader_version_text(loader), "1.57");
  EXPECT_TRUE(command_ok(loader, "comment: hello\n"));
  stranger.join();
}

// kestro_ports and kestro_serialmon wait on a listener that never greets
// once per run, not at every flush of their log.
TEST_F(LoaderConnectionTest, InTheBackgroundASilentPortIsTriedOnce) {
  // A listener on 3149 that never accepts nor greets: every connection the
  // client makes to it waits in its queue, so the queue counts the tries.
  const SilentListener silent(LOADER_PORTS[0], SOCK_NONBLOCK);
  ASSERT_TRUE(silent);
  auto tries = [&silent] {
    int n = 0;
    while (unique_fd(accept(silent.fd(), nullptr, nullptr))) ++n;
    return n;
  };
  LoaderPeer peer({});  // 25981
  ASSERT_TRUE(wait_until([] { return port_listening(25981); }, 5));
  loader_set_background(loader, true);
  std::string err;
  ASSERT_TRUE(connects(loader));  // after one greeting time-out on 3149
  EXPECT_EQ(tries(), 1);
  loader_close(loader, &err);
  ASSERT_TRUE(connects(loader));
  loader_close(loader, &err);
  ASSERT_TRUE(connects(loader));
  EXPECT_EQ(tries(), 0);  // 3149 given up: straight to the loader
  loader_set_background(loader, false);
}

TEST_F(LoaderConnectionTest, RepliesOkOrNot) {
  LoaderPeer peer({"--crlf", "--refuse=auto:on", "--split"});
  ASSERT_TRUE(connects(loader));
  EXPECT_TRUE(command_ok(loader, "comment: hello\n"));  // "Ok\r\n", sent in two segments
  std::string err;
  EXPECT_TRUE(loader_send_command(loader, "auto:on\n", &err));
  EXPECT_FALSE(loader_wait_ok(loader, REPLY_TIMEOUT_MS, &err));
  EXPECT_EQ(err, "Kestro Loader replied \"Error\"");
  EXPECT_TRUE(command_ok(loader, "auto:off\n"));
}

TEST_F(LoaderConnectionTest, ASilentLoaderTimesOutAndDoesNotHang) {
  LoaderPeer peer({"--slow=20000"});
  ASSERT_TRUE(connects(loader));
  std::string err;
  ASSERT_TRUE(loader_send_command(loader, "comment: anyone?\n", &err)) << err;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(loader_wait_ok(loader, REPLY_TIMEOUT_MS, &err));
  EXPECT_EQ(err, "No reply from Kestro Loader in time");
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(waited, 6.3);
}

TEST_F(LoaderConnectionTest, ASendToAGoneLoaderFailsWithoutSigpipe) {
  {
    LoaderPeer peer({});
    ASSERT_TRUE(connects(loader));
  }
  signal(SIGPIPE, SIG_DFL);  // the default would end this process
  bool all_sent = true;
  std::string err;
  for (int i = 0; i < 50 && all_sent; ++i) {
    all_sent = loader_send_command(loader, "comment: still there?\n", &err);
    usleep(2000);
  }
  EXPECT_FALSE(all_sent);
  EXPECT_FALSE(loader_wait_ok(loader, REPLY_TIMEOUT_MS, &err));
}

// loader_read_line over a socket pair, with the far end in the test's hands.
class ReadLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    loader_link_adopt(loader.session.link, unique_fd(fds[0]));
    peer.reset(fds[1]);
  }
  void peer_sends(const std::string& bytes) {
    ASSERT_EQ(write(peer.get(), bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  bool read_line(char* line, std::size_t capacity, int timeout_ms) {
    std::string err;
    return loader_read_line(loader, line, capacity, timeout_ms, &err);
  }
  unique_fd peer;
  LoaderClient loader;
};

TEST_F(ReadLineTest, LinesAreCutAndSplitAsReceived) {
  char line[1024];
  peer_sends("first\r\nsecond\n");
  ASSERT_TRUE(read_line(line, sizeof line, 1000));
  EXPECT_STREQ(line, "first");
  ASSERT_TRUE(read_line(line, sizeof line, 0));  // already buffered: no wait
  EXPECT_STREQ(line, "second");

  peer_sends(std::string(3000, 'x') + "\nafter\n");
  ASSERT_TRUE(read_line(line, sizeof line, 1000));
  EXPECT_EQ(std::string(line), std::string(1023, 'x'));
  ASSERT_TRUE(read_line(line, sizeof line, 1000));
  EXPECT_STREQ(line, "after");

  peer_sends("par");
  EXPECT_FALSE(read_line(line, sizeof line, 100));  // partial line kept
  peer_sends("tial\n");
  ASSERT_TRUE(read_line(line, sizeof line, 1000));
  EXPECT_STREQ(line, "partial");
}

TEST_F(ReadLineTest, ALineLongerThanTheBufferIsDroppedAndReadingGoesOn) {
  char line[80];
  peer_sends(std::string(5000, 'y') + "\nnext\n");
  ASSERT_TRUE(read_line(line, sizeof line, 3000));
  EXPECT_STREQ(line, "next");
  peer.reset();
  EXPECT_FALSE(read_line(line, sizeof line, 3000));  // closed: at once
}

TEST_F(ReadLineTest, DrainDiscardsEverythingWaiting) {
  // A late "Ok" and the cut-off end of an earlier reply must not answer the
  // next command.
  char line[80];
  peer_sends("kept\nOk\npartial");
  ASSERT_TRUE(read_line(line, sizeof line, 1000));  // buffers the rest too
  EXPECT_STREQ(line, "kept");
  peer_sends("stale bytes");
  loader_drain(loader);
  peer_sends("fresh\n");
  ASSERT_TRUE(read_line(line, sizeof line, 1000));
  EXPECT_STREQ(line, "fresh");
}

TEST_F(ReadLineTest, ADrippingPeerCannotHoldTheRead) {
  // One byte every 50 ms, never a line end: each wait is short, but the
  // read as a whole ends. (Before, it waited as long as the drip went on.)
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    while (!stop) {
      (void)!write(peer.get(), "d", 1);
      usleep(50000);
    }
  });
  char line[80];
  EXPECT_FALSE(read_line(line, sizeof line, 300));
  stop = true;
  drip.join();
}

}  // namespace
