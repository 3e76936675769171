#include "usb_testbed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>

#include "deadline.h"
#include "private_mounts.h"
#include "run_program.h"
#include "spawn.h"

namespace {

// umockdev keeps a socket for each udev listener, and one for its ioctls, in
// the testbed's folder, and a socket's path holds at most 107 characters:
// below a deep checkout's scratch area every bind failed and no board was
// ever seen. A program that uses testbeds gets a /tmp of its own instead (a
// tmpfs in a private mount namespace, entered before any thread starts) and
// keeps them there, wherever the checkout is.
class TestbedHome : public ::testing::Environment {
 public:
  void SetUp() override { enter_private_mounts_or_exit("the USB testbeds"); }
};
const ::testing::Environment* const testbed_home = ::testing::AddGlobalTestEnvironment(new TestbedHome);

}  // namespace

UsbTestbed::UsbTestbed() {
  // The private /tmp above, never the machine's.
  setenv("TMPDIR", "/tmp", 1);
  testbed_ = umockdev_testbed_new();
}

UsbTestbed::~UsbTestbed() {
  if (testbed_) g_object_unref(testbed_);
}

void UsbTestbed::add(const std::string& description) {
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
    ADD_FAILURE() << "testbed: " << (error ? error->message : "?");
    if (error) g_error_free(error);
  }
}

void UsbTestbed::plug(const std::string& description) {
  // Adding a device to a testbed that has listeners sends its "add" event.
  add(description);
}

void UsbTestbed::unplug(const std::vector<std::string>& syspaths) {
  for (const std::string& s : syspaths) uevent(s, "remove");
  for (const std::string& s : syspaths) umockdev_testbed_remove_device(testbed_, s.c_str());
}

void UsbTestbed::uevent(const std::string& syspath, const char* action) {
  umockdev_testbed_uevent(testbed_, syspath.c_str(), action);
}

void UsbTestbed::remove(const std::string& syspath) {
  umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

int UsbTestbed::dev_fd(const std::string& devnode) {
  return umockdev_testbed_get_dev_fd(testbed_, devnode.c_str());
}

std::string UsbTestbed::env() const {
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::string e = std::string("UMOCKDEV_DIR=") + root;
  g_free(root);
  return e;
}

ToolProcess::ToolProcess(const UsbTestbed& testbed, const std::vector<std::string>& argv) {
  (void)testbed;  // the test runs under umockdev-wrapper; the child inherits it
  Spawned child = spawn(argv);
  pid_ = child.pid;
  in_ = std::move(child.in);
  out_fd_ = std::move(child.out);
  err_fd_ = std::move(child.err);
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ToolProcess::pump_until(const std::string* wanted, bool in_err, double seconds) {
  const double deadline = seconds_now() + seconds;
  for (;;) {
    if (wanted && (in_err ? err : out).find(*wanted) != std::string::npos) return true;
    const double left = deadline - seconds_now();
    if (left <= 0) return false;
    pollfd p[2] = {{out_fd_.get(), POLLIN, 0}, {err_fd_.get(), POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left * 1000) + 1) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      if (n == 0) {
        // The stream ended; keep polling the other one until the deadline.
        (i == 0 ? out_fd_ : err_fd_).reset();
        if (!out_fd_ && !err_fd_) return wanted && (in_err ? err : out).find(*wanted) != std::string::npos;
      }
    }
  }
}

bool ToolProcess::wait_for_output(const std::string& wanted, double seconds) {
  return pump_until(&wanted, false, seconds);
}
bool ToolProcess::wait_for_error(const std::string& wanted, double seconds) {
  return pump_until(&wanted, true, seconds);
}
void ToolProcess::pump(double seconds) { pump_until(nullptr, false, seconds); }

void ToolProcess::write_stdin(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(in_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void ToolProcess::close_stdin() { in_.reset(); }

int ToolProcess::wait_exit(double seconds) {
  const double deadline = seconds_now() + seconds;
  int status = 0;
  while (seconds_now() < deadline) {
    pump(0.02);
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      pump(0.05);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  return -1;
}

std::vector<std::string> json_objects(const std::string& stream) {
  RunOptions o;
  o.input = stream;
  RunResult r = run_program({"/usr/bin/env", "python3", "-c",
                             "import json,sys\n"
                             "s=sys.stdin.read(); d=json.JSONDecoder(); i=0\n"
                             "while True:\n"
                             "    while i < len(s) and s[i].isspace(): i += 1\n"
                             "    if i >= len(s): break\n"
                             "    o, i = d.raw_decode(s, i)\n"
                             "    print(json.dumps(o, sort_keys=True, separators=(',', ':')))\n"},
                            o);
  EXPECT_EQ(r.exit_code, 0) << "not JSON: " << stream << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
