/*
 * Checks the status reply at two levels. Single lines go straight to the parser, and whole queries
 * run over a connection to a peer process whose options script its answers. In the busy tests each
 * round of the idle wait uses up one scripted busy reply, so the peer's count is set against the
 * six rounds.
 */
#include "loader_status.h"

#include <gtest/gtest.h>

#include <string>

#include "loader_connection.h"
#include "loader_log.h"
#include "loader_peer_process.h"
#include "loader_test_fixture.h"
#include "run_program.h"

namespace {

TEST(LoaderStatusTest, ReplyLines) {
  struct Case {
    const char* line;
    unsigned bit;
  } cases[] = {
      {"readable:1", 0x01},
      {"readable=1", 0x01},
      {"readable 1", 0x01},
      {"readable:-3", 0x01},
      {"readable:x", 0x00},
      {"readable", 0x00},
      {"auto: 1", 0x02},
      {"online:0", 0x04},
      {"online_count:3", 0x08},
      {"offline_count=7", 0x10},
      {"state:2 busy", 0x20},
      {"dir:", 0x40},
      {"dir:/tmp/build/", 0x40},
      {"file:Blink.ino.hex", 0x80},
      {"", 0x00},
      {"EOF", 0x00},
      {"Dir:/x", 0x00},
  };
  for (const Case& c : cases) {
    LoaderStatus s{};
    EXPECT_EQ(loader_parse_status_line(c.line, s), c.bit) << c.line;
  }
  LoaderStatus s{};
  loader_parse_status_line("online_count:3", s);
  EXPECT_EQ(s.online_count, 3u);
  // "online" is a prefix of "online_count", so this shows that the longer key left the shorter
  // one's field alone.
  EXPECT_EQ(s.online, 0);
  // 2000 characters exceed the 1024-byte field, which keeps 1023 and the terminating zero.
  loader_parse_status_line(("file:" + std::string(2000, 'f')).c_str(), s);
  EXPECT_EQ(std::string(s.file), std::string(1023, 'f'));
}

using LoaderStatusPeerTest = LoaderClientTest;

TEST_F(LoaderStatusPeerTest, QueryReadsEveryField) {
  ScratchDir s;
  // The peer reports readable as 1 only if dir and file joined name a regular file, hence the real
  // file and the slash added to --dir.
  write_file(s / "Blink.ino.hex", ":00000001FF\n");
  LoaderPeer peer(
      {"--dir=" + s.path() + "/", "--file=Blink.ino.hex", "--auto=1", "--online=1", "--crlf", "--split"});
  bool connected = false;
  std::string err;
  ASSERT_TRUE(loader_connect(loader, &connected, &err) && connected) << err;
  LoaderStatus st{};
  ASSERT_TRUE(loader_query_status(loader, &st, &err)) << err;
  EXPECT_EQ(st.readable, 1);
  EXPECT_EQ(st.automatic, 1);
  EXPECT_EQ(st.online, 1);
  EXPECT_EQ(st.state, 0);
  EXPECT_EQ(std::string(st.dir), s.path() + "/");
  EXPECT_STREQ(st.file, "Blink.ino.hex");
  bool idle = false;
  EXPECT_TRUE(loader_wait_idle(loader, &st, &idle, &err));
  EXPECT_TRUE(idle);
}

TEST_F(LoaderStatusPeerTest, ABusyLoaderStaysBusy) {
  // Six busy replies cover all six rounds. The wait still returns true because the queries
  // succeeded; only idle tells the outcome.
  LoaderPeer peer({"--busy=6"});
  bool connected = false;
  std::string err;
  ASSERT_TRUE(loader_connect(loader, &connected, &err) && connected) << err;
  bool idle = true;
  LoaderStatus st{};
  EXPECT_TRUE(loader_wait_idle(loader, &st, &idle, &err)) << err;
  EXPECT_FALSE(idle);
  EXPECT_EQ(st.state, 2);
}

TEST_F(LoaderStatusPeerTest, BusyFiveTimesThenIdle) {
  // Five rounds use up the busy replies, and the sixth and last sees state 0.
  LoaderPeer peer({"--busy=5"});
  bool connected = false;
  std::string err;
  ASSERT_TRUE(loader_connect(loader, &connected, &err) && connected) << err;
  bool idle = false;
  LoaderStatus st{};
  EXPECT_TRUE(loader_wait_idle(loader, &st, &idle, &err)) << err;
  EXPECT_TRUE(idle);
}

}  // namespace
