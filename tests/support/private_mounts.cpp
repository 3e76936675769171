#include "private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "run_program.h"
#include "unique_fd.h"

namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool below_tmp(const std::string& path) { return path.rfind("/tmp/", 0) == 0; }

// Folders that stay the real ones inside the private /tmp (see below).
const std::vector<std::string> kept_trees = {KESTROKIT_SOURCE_DIR, KESTROKIT_BUILD_DIR};

bool holds_kept_tree(const std::filesystem::path& p) {
  const std::string prefix = p.string() + "/";
  for (const std::string& tree : kept_trees)
    if (tree == p.string() || tree.rfind(prefix, 0) == 0) return true;
  return false;
}

// A checkout or build folder under /tmp must stay visible through the fresh
// /tmp: the tests run programs from it and read fixtures. A descriptor taken
// before any tmpfs goes up still reaches the hidden folder, and a bind mount
// from /proc/self/fd/N puts it back at its own path.
struct KeptTree {
  std::string path;
  unique_fd fd;
};

std::string keep_trees(std::vector<KeptTree>& kept) {
  for (const std::string& path : kept_trees) {
    if (!below_tmp(path)) continue;
    unique_fd fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return failed(("opening " + path).c_str());
    kept.push_back({path, std::move(fd)});
  }
  return {};
}

std::string bind_back(std::vector<KeptTree>& kept) {
  std::string problem;
  for (KeptTree& k : kept) {
    if (problem.empty()) {
      std::error_code ignored;
      std::filesystem::create_directories(k.path, ignored);
      const std::string source = "/proc/self/fd/" + std::to_string(k.fd.get());
      if (mount(source.c_str(), k.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        problem = failed(("binding " + k.path + " back").c_str());
    }
    k.fd.reset();
  }
  return problem;
}

}  // namespace

std::string enter_private_mounts(bool own_network) {
  if (unshare(CLONE_NEWNS | (own_network ? CLONE_NEWNET : 0)) != 0) return failed("unshare (run as root)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making / private");
  std::vector<KeptTree> kept;
  if (std::string problem = keep_trees(kept); !problem.empty()) return problem;
  if (own_network) {
    RunResult r = run_program({"/usr/sbin/ip", "link", "set", "lo", "up"});
    if (r.exit_code != 0) return "ip link set lo up: " + r.err;
  }
  struct stat st {};
  if (stat("/etc/udev/rules.d", &st) != 0) {
    // The overlay's layers live on a tmpfs over /tmp, which the fresh /tmp
    // below then hides; the namespace drops both at its end.
    const char* layers = "/tmp";
    if (mount("layers", layers, "tmpfs", 0, "size=4m") != 0) return failed("tmpfs for the /etc overlay");
    const std::string upper = std::string(layers) + "/upper", work = std::string(layers) + "/work";
    mkdir(upper.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) return failed("overlay over /etc");
    std::filesystem::create_directories("/etc/udev/rules.d");
  }
  if (mount("rules", "/etc/udev/rules.d", "tmpfs", 0, "size=1m,mode=0755") != 0)
    return failed("tmpfs over /etc/udev/rules.d");
  if (mount("tmp", "/tmp", "tmpfs", 0, "size=64m,mode=1777") != 0) return failed("tmpfs over /tmp");
  return bind_back(kept);
}

void enter_private_mounts_or_exit(const char* who, bool own_network) {
  const std::string problem = enter_private_mounts(own_network);
  if (problem.empty()) return;
  std::fprintf(stderr, "%s need private namespaces (run as root): %s\n", who, problem.c_str());
  std::exit(1);
}

void empty_folder(const std::string& path) {
  // The kept trees are the real checkout and build: never emptied with it.
  for (const auto& e : std::filesystem::directory_iterator(path))
    if (!holds_kept_tree(e.path())) std::filesystem::remove_all(e.path());
}
