#include "tool_loop.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_clock.h"
#include "unique_fd.h"

namespace {

struct Pipe {
  unique_fd read_end, write_end;
  Pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe(fds), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
};

// Two parts share one wait: each sees only what came for its own
// descriptor, in the order the parts were given, and the loop ends when
// asked after a round.
TEST(ToolLoopTest, EachPartHandlesWhatCameForItInOrder) {
  Pipe a, b;
  ASSERT_EQ(write(b.write_end.get(), "x", 1), 1);
  std::vector<std::string> seen;
  const std::vector<LoopPart> parts = {
      {[&](LoopWait& w) { w.watch(a.read_end.get(), POLLIN); },
       [&](const LoopWait& w) {
         if (w.revents(a.read_end.get()) & POLLIN) seen.push_back("a");
       }},
      {[&](LoopWait& w) { w.watch(b.read_end.get(), POLLIN); },
       [&](const LoopWait& w) {
         if (w.revents(b.read_end.get()) & POLLIN) {
           char c;
           EXPECT_EQ(read(b.read_end.get(), &c, 1), 1);
           seen.push_back("b");
           EXPECT_EQ(write(a.write_end.get(), "y", 1), 1);  // for the next round
         }
       }},
  };
  int rounds = 0;
  std::string err;
  ASSERT_TRUE(loop_run(
      parts, [&] { return ++rounds == 2; }, &err))
      << err;
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
}

// The earliest deadline any part sets ends the wait; a round without one
// and without descriptors would wait for ever, so the test gives both.
TEST(ToolLoopTest, TheEarliestDeadlineEndsTheWait) {
  Pipe quiet;
  const long long start = monotonic_ms();
  long long woke = 0;
  const std::vector<LoopPart> parts = {
      {[&](LoopWait& w) {
         w.watch(quiet.read_end.get(), POLLIN);
         w.until(start + 5000);
       },
       nullptr},
      {[&](LoopWait& w) { w.until(start + 50); }, [&](const LoopWait&) { woke = monotonic_ms(); }},
  };
  ASSERT_TRUE(loop_run(
      parts, [] { return true; }, nullptr));
  EXPECT_GE(woke - start, 50);
  EXPECT_LT(woke - start, 4000);
}

// A part that ends the tool ends its round: the parts after it neither
// wait nor handle anything more.
TEST(ToolLoopTest, APartThatEndsTheToolEndsItsRound) {
  bool stopped = false;
  std::vector<std::string> seen;
  const std::vector<LoopPart> parts = {
      {[&](LoopWait& w) { w.until(0); },
       [&](const LoopWait&) {
         seen.push_back("first");
         stopped = true;
       }},
      loop_part_unless(stopped, {[&](LoopWait&) { seen.push_back("prepare"); },
                                 [&](const LoopWait&) { seen.push_back("ready"); }}),
  };
  ASSERT_TRUE(loop_run(
      parts, [&] { return stopped; }, nullptr));
  EXPECT_EQ(seen, (std::vector<std::string>{"prepare", "first"}));
}

TEST(ToolLoopTest, AWaitKeepsOneEntryPerDescriptorAndNamesNoOther) {
  LoopWait w;
  w.watch(-1, POLLIN);  // left out
  w.watch(7, POLLIN);
  w.watch(7, POLLOUT);
  ASSERT_EQ(w.fds().size(), 1u);
  EXPECT_EQ(w.fds()[0].events, POLLIN | POLLOUT);
  w.fds()[0].revents = POLLOUT;
  EXPECT_EQ(w.revents(7), POLLOUT);
  EXPECT_EQ(w.revents(8), 0);
  EXPECT_EQ(w.revents(-1), 0);
  EXPECT_EQ(w.timeout_us(100000), -1);
  w.until(300);
  w.until(200);
  w.until(400);
  EXPECT_EQ(w.timeout_us(100000), 100000);
  w.until_us(199500);  // finer than a millisecond, and kept so
  EXPECT_EQ(w.timeout_us(100000), 99500);
  EXPECT_EQ(w.timeout_us(250000), 0);
  w.clear();
  EXPECT_TRUE(w.fds().empty());
  EXPECT_EQ(w.timeout_us(0), -1);
}

// select() cannot wait on a descriptor numbered FD_SETSIZE (1024) or
// above; a tool that has opened that many still waits on its newest.
TEST(ToolLoopTest, DescriptorsPastTheSelectLimitAreWaitedOn) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1200) GTEST_SKIP() << "the descriptor limit is below 1200";
  const rlimit raised{1200, limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  Pipe p;
  const unique_fd high_fd(dup2(p.read_end.get(), 1100));
  const int high = high_fd.get();
  ASSERT_EQ(high, 1100);
  ASSERT_EQ(write(p.write_end.get(), "z", 1), 1);
  bool came = false;
  const std::vector<LoopPart> parts = {
      {[&](LoopWait& w) { w.watch(high, POLLIN); },
       [&](const LoopWait& w) { came = (w.revents(high) & POLLIN) != 0; }},
  };
  ASSERT_TRUE(loop_run(
      parts, [] { return true; }, nullptr));
  EXPECT_TRUE(came);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(ToolLoopTest, AFailedWaitIsReported) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit small{64, limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
  std::string err;
  const std::vector<LoopPart> parts = {
      {[&](LoopWait& w) {
         // More descriptors than the process may have: poll refuses them.
         for (int fd = 0; fd <= 64; ++fd) w.watch(fd, POLLIN);
       },
       nullptr},
  };
  const bool ran = loop_run(
      parts, [] { return true; }, &err);
  setrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_FALSE(ran);
  EXPECT_EQ(err.rfind("error in poll: ", 0), 0u) << err;
}

}  // namespace
