// Tests on loopback TCP: a private network of the test's own, loader
// peers in it, and the listeners that stand for other programs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "unique_fd.h"

/// Moves the calling test process into a network namespace of its own with
/// the loopback interface up, so that the loader's fixed ports never collide
/// with another test or with a real loader. Fails the test when it cannot.
void enter_private_network();

/// True while something listens on 127.0.0.1:`port` in this namespace.
bool port_listening(int port);

/// A listener on 127.0.0.1:`port` (0: one the kernel picks) that never
/// says a word, like a stray program on the loader's first port: a connect
/// to it succeeds (the kernel's backlog takes it) and the greeting never
/// comes. `extra_flags` go to socket() (SOCK_NONBLOCK). False when it
/// could not listen, which fails the test too.
class SilentListener {
 public:
  explicit SilentListener(int port, int extra_flags = 0);
  int fd() const { return fd_.get(); }
  /// The port it listens on.
  int port() const;
  explicit operator bool() const { return static_cast<bool>(fd_); }

 private:
  unique_fd fd_;
};

/// The IDE's side of a monitor's data connection: a listener on a port
/// of the kernel's choosing (`port`, for the OPEN command) that accepts the
/// monitor's connection.
class DataListener {
 public:
  DataListener() : listener_(0) {}
  int port() const { return listener_.port(); }
  /// The monitor's connection, or none when it has not come in `seconds`.
  unique_fd accept_one(double seconds);

 private:
  SilentListener listener_;
};

/// kestro_loader_peer with the given options, started in the background;
/// killed when the object goes.
class LoaderPeer {
 public:
  explicit LoaderPeer(const std::vector<std::string>& options, bool wait_until_listening = true);
  ~LoaderPeer();
  LoaderPeer(const LoaderPeer&) = delete;
  LoaderPeer& operator=(const LoaderPeer&) = delete;

 private:
  pid_t pid_ = -1;
};
