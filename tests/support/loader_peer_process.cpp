/*
 * Sets up loopback TCP for tests: a network namespace with lo up, a loader peer as a child
 * process, and listeners on 127.0.0.1. enter_private_network has to come before the peers and
 * listeners, because a socket or child belongs to the namespace that is current when it is
 * created. DataListener builds on SilentListener and adds only the accepting.
 */
#include "loader_peer_process.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "run_program.h"
#include "spawn.h"

void enter_private_network() {
  ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) needs root: " << std::strerror(errno);
  const unique_fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(fd.get(), 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  ASSERT_EQ(ioctl(fd.get(), SIOCGIFFLAGS, &ifr), 0);
  // A new namespace starts with lo down. The flags were read first so that IFF_UP is added to them
  // and the others stay as they are.
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ASSERT_EQ(ioctl(fd.get(), SIOCSIFFLAGS, &ifr), 0);
}

bool port_listening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::string line;
  // State 0A is LISTEN. Asking for it keeps a mere connection on the same port from counting.
  while (std::getline(tcp, line))
    if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
  return false;
}

LoaderPeer::LoaderPeer(const std::vector<std::string>& options, bool wait_until_listening) {
  std::vector<std::string> argv{bin_path("kestro_loader_peer")};
  argv.insert(argv.end(), options.begin(), options.end());
  // With no options at all the peer acts as the sample loader and keeps a
  // log beside itself; a test peer never does.
  if (options.empty()) argv.emplace_back("--log=/dev/null");
  SpawnOptions streams;
  streams.inherit_streams = true;
  pid_ = spawn(argv, streams).pid;
  if (!wait_until_listening) return;
  wait_until([] { return port_listening(3149) || port_listening(25981) || port_listening(6837); }, 5);
}

LoaderPeer::~LoaderPeer() {
  // kill with -1 would signal every process the test may signal, so an unset pid must stop here.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Reaping the child also means that it has ended, and let go of its ports, before the next peer
  // starts.
  waitpid(pid_, nullptr, 0);
}

SilentListener::SilentListener(int port, int extra_flags)
    : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | extra_flags, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<unsigned short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const bool bound = bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  EXPECT_TRUE(bound) << "cannot bind 127.0.0.1:" << port << ": " << std::strerror(errno);
  const bool listening = bound && listen(fd_.get(), 16) == 0;
  EXPECT_TRUE(listening) << "cannot listen on 127.0.0.1:" << port;
  // Dropping the descriptor is what makes the object test false after a failed bind or listen.
  if (!listening) fd_.reset();
}

int SilentListener::port() const {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  // Asking the socket gives the real port even when the constructor was passed 0.
  if (getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  return ntohs(addr.sin_port);
}

unique_fd DataListener::accept_one(double seconds) {
  pollfd p{listener_.fd(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return unique_fd();
  return unique_fd(accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}
