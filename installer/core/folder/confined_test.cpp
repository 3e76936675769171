// The cached lookup that --check reads thousands of files through must give
// exactly what the whole lookup gives, links and missing levels included.
#include "confined.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

struct Opened {
  bool open = false;
  ino_t inode = 0;
  Fault why = Fault::NONE;
};

bool operator==(const Opened& a, const Opened& b) {
  return a.open == b.open && a.inode == b.inode && a.why == b.why;
}

Opened describe(int fd, Fault why) {
  Opened o;
  o.open = fd >= 0;
  o.why = o.open ? Fault::NONE : why;
  struct stat st {};
  if (o.open && fstat(fd, &st) == 0) o.inode = st.st_ino;
  if (fd >= 0) close(fd);
  return o;
}

TEST(ConfinedTest, TheCachedLookupGivesWhatTheWholeLookupGives) {
  ScratchDir s;
  const std::string ide = s / "ide";
  write_file(ide + "/a/b/file", "x");
  write_file(ide + "/a/b/other", "y");
  write_file(ide + "/top", "t");
  write_file(s / "outside/file", "secret");
  fs::create_symlink("b/file", ide + "/a/b/inside");  // stays inside
  fs::create_symlink("../../top", ide + "/a/b/up");   // inside, by ".."
  fs::create_symlink(s / "outside/file", ide + "/a/b/out");
  fs::create_symlink(s / "outside", ide + "/a/linked");
  fs::create_symlink("../../../outside/file", ide + "/a/b/climbs");
  const char* paths[] = {"a/b/file",   "a/b/other",   "a/b/inside",    "a/b/up",    "a/b/out",
                         "a/b/climbs", "a/b/missing", "a/linked/file", "gone/file", "top",
                         "a/b/..",     "a/b/.",       "a/b",           "a/b/file/x"};
  for (const bool walk : {false, true}) {
    ConfinedFolder folder;
    ASSERT_EQ(confined_begin((ide + "/").c_str(), folder), Fault::NONE);
    folder.walk = walk;  // as on kernels without openat2
    FolderCache cache;
    for (int round = 0; round < 2; ++round) {  // the second round finds each folder cached
      for (const char* path : paths) {
        Fault whole_why = Fault::NONE, cached_why = Fault::NONE;
        const Opened whole =
            describe(confined_open(folder, path, O_RDONLY | O_NONBLOCK, 0, &whole_why), whole_why);
        const Opened cached = describe(
            confined_open_cached(folder, cache, path, O_RDONLY | O_NONBLOCK, &cached_why), cached_why);
        EXPECT_TRUE(cached == whole) << path << " walk " << walk << " round " << round;
      }
    }
    Fault why = Fault::NONE;
    EXPECT_LT(confined_open_cached(folder, cache, "a/b/out", O_RDONLY, &why), 0);
    EXPECT_EQ(why, Fault::LEADS_OUT);
  }
}

// A kept descriptor follows its folder wherever it goes. What was held is
// checked against the paths as they are now: a folder moved out with an
// empty one or a link out in its place is named, one that a link inside
// still reaches is not, and a path held as two folders in turn is named.
TEST(ConfinedTest, FoldersMovedSinceTheyWereHeldAreNamed) {
  ScratchDir s;
  const std::string ide = s / "ide";
  for (const char* dir : {"a/b", "c", "d", "e", "f"}) fs::create_directories(ide + "/" + dir);
  fs::create_directories(s / "outside");
  for (const bool walk : {false, true}) {
    ConfinedFolder folder;
    ASSERT_EQ(confined_begin((ide + "/").c_str(), folder), Fault::NONE);
    folder.walk = walk;
    std::string failed;
    for (const char* dir : {"a/b", "c", "d", "e", "f"})
      ASSERT_GE(confined_directory(folder, dir, failed, nullptr), 0) << dir;
    FolderCache cache;
    unique_fd seen(confined_open_cached(folder, cache, "d/missing", O_RDONLY));
    fs::rename(ide + "/a/b", s / "away");
    fs::create_directory(ide + "/a/b");
    fs::rename(ide + "/c", ide + "/c2");
    fs::create_directory_symlink("c2", ide + "/c");
    fs::rename(ide + "/e", s / "e-away");
    fs::create_directory_symlink(s / "outside", ide + "/e");
    fs::rename(ide + "/f", s / "f-away");
    fs::create_directory(ide + "/f");
    ASSERT_GE(confined_directory(folder, "f", failed, nullptr), 0);  // the new one, held too
    std::vector<HeldFolder> held = folder.held;
    held.insert(held.end(), cache.held.begin(), cache.held.end());
    EXPECT_EQ(confined_moved_folders(folder, held), (std::vector<std::string>{"a/b", "e", "f"})) << walk;
    // Put back as it was for the other lookup.
    confined_end(folder);
    fs::remove(ide + "/a/b");
    fs::rename(s / "away", ide + "/a/b");
    fs::remove(ide + "/c");
    fs::rename(ide + "/c2", ide + "/c");
    fs::remove(ide + "/e");
    fs::rename(s / "e-away", ide + "/e");
    fs::remove(ide + "/f");
    fs::rename(s / "f-away", ide + "/f");
  }
}

}  // namespace
