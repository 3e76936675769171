// Times kestro_post_compile against an idle loader peer that already holds
// the file: the wall time of each whole run, median of many. The 10 ms pause
// of the orderly disconnect is part of every run; the figure that counts is
// the time beyond it.
//   kestro_bench_post_compile BIN_DIR WORK_DIR [RUNS]
// Runs in a network namespace of its own when it can (as root).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "private_network.h"

extern char** environ;

namespace {

// Starts `args`; with `quiet`, its standard output goes to /dev/null.
pid_t spawn(const std::vector<std::string>& args, bool quiet = false) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: kestro_bench_post_compile BIN_DIR WORK_DIR [RUNS]\n", stderr);
    return 2;
  }
  const std::string bin = argv[1], work = argv[2];
  const int runs = argc > 3 ? std::atoi(argv[3]) : 101;
  const bool isolated = private_network();
  mkdir(work.c_str(), 0755);
  std::ofstream(work + "/Blink.ino.hex") << ":00000001FF\n";
  pid_t peer = spawn({bin + "/kestro_loader_peer", "--dir=" + work + "/", "--file=Blink.ino.hex", "--auto=1",
                      "--log=/dev/null"});
  usleep(300000);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = spawn({bin + "/kestro_post_compile", "-file=Blink.ino", "-path=" + work, "-tools=" + work});
    int status = 0;
    waitpid(pid, &status, 0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run %d failed\n", i);
      kill(peer, SIGTERM);
      return 1;
    }
  }
  kill(peer, SIGTERM);
  waitpid(peer, nullptr, 0);
  // What starting any program costs here, for scale.
  std::vector<double> bare;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(spawn({"/bin/true"}), &status, 0);
    bare.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(bare.begin(), bare.end());
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("kestro_post_compile, loader idle and holding the file (%s), median of %d runs:\n",
              isolated ? "private network" : "this machine's loopback", runs);
  std::printf("  whole run:                 %.2f ms\n", median);
  std::printf("  beyond the 10 ms pause:    %.2f ms   (target: at most 5 ms)\n", median - 10.0);
  std::printf("  of which starting a process (/bin/true, same run): %.2f ms\n", bare[bare.size() / 2]);

  // A loader that hangs up in the middle of its status reply: the run must
  // end at once with its error, not after the reply's time-outs.
  peer = spawn({bin + "/kestro_loader_peer", "--close-mid-reply", "--log=/dev/null"});
  usleep(300000);
  std::vector<double> hung_up;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(spawn({bin + "/kestro_post_compile", "-file=Blink.ino", "-path=" + work, "-tools=" + work}),
            &status, 0);
    hung_up.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  kill(peer, SIGTERM);
  waitpid(peer, nullptr, 0);
  std::sort(hung_up.begin(), hung_up.end());
  std::printf(
      "  a loader that hangs up mid-reply: the run ends after %.2f s, median of 5 "
      "(the reply's first time-out is 7.5 s)\n",
      hung_up[2]);
  return 0;
}
