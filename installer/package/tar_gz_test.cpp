/*
 * Archives one small set of files twice, the second time in reverse order, and requires identical
 * bytes plus a digest and size that match the reported result. The system tar then unpacks and
 * lists the first archive, so layout, contents, modes, time and owner are judged by a separate
 * implementation. The steps share one scratch folder and build on each other, so those that later
 * ones need are ASSERTs.
 */
#include "tar_gz.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// Points into the string's own buffer, so the string must stay alive and unchanged until the
// archive is written.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// GNU tar reads the archive back: one top folder, every folder, long paths
// whole, modes and bytes as given; and the same input gives the same bytes.
TEST(TarGzTest, TarReadsItBackAndTwoRunsAgree) {
  ScratchDir s;
  const std::string tool = "#!/bin/sh\necho hi\n", text = "hello\n", empty;
  // The last component alone has 122 bytes, more than the 100-byte name field of a tar header, so
  // no split at a slash makes this path fit.
  const std::string deep =
      std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(120, 'f') + ".h";
  std::vector<ArchiveFile> files = {
      {"bin/tool", bytes(tool), tool.size(), true},
      {deep, bytes(text), text.size(), false},
      {"a.txt", bytes(text), text.size(), false},
      {"empty", bytes(empty), 0, false},
  };
  ArchiveResult first, second;
  std::string err;
  ASSERT_TRUE(write_tar_gz(s / "one.tar.gz", "top", files, first, &err)) << err;
  std::reverse(files.begin(), files.end());
  ASSERT_TRUE(write_tar_gz(s / "two.tar.gz", "top", files, second, &err)) << err;
  EXPECT_EQ(read_file(s / "one.tar.gz"), read_file(s / "two.tar.gz"));
  EXPECT_EQ(first.sha256, second.sha256);
  EXPECT_EQ(first.size, fs::file_size(s / "one.tar.gz"));
  RunResult sum = run_program({"/usr/bin/sha256sum", s / "one.tar.gz"});
  EXPECT_EQ(sum.out.substr(0, 64), first.sha256);

  fs::create_directories(s / "x");
  RunResult r = run_program({"/bin/tar", "-xzf", s / "one.tar.gz", "-C", s / "x"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Comparing the whole listing also catches a stray entry unpacked beside the top folder.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(s / "x"), fs::directory_iterator()),
            std::vector<fs::path>{s / "x/top"});
  EXPECT_EQ(read_file(s / "x/top/bin/tool"), tool);
  EXPECT_EQ(read_file(s / "x/top/" + deep), text);
  EXPECT_TRUE(fs::is_regular_file(s / "x/top/empty"));
  struct stat st {};
  ASSERT_EQ(stat((s / "x/top/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((s / "x/top/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_mtime, ARCHIVE_TIME);
  RunResult list = run_program({"/bin/tar", "-tzvf", s / "one.tar.gz", "--numeric-owner"});
  EXPECT_NE(list.out.find("drwxr-xr-x 0/0"), std::string::npos) << list.out;
  // This name would show up if tar took an extended header for an ordinary member.
  EXPECT_EQ(list.out.find("PaxHeader"), std::string::npos) << list.out;

  // A file that cannot be written is a clear failure.
  EXPECT_FALSE(write_tar_gz(s / "no/such/dir.tar.gz", "top", files, first, &err));
  EXPECT_NE(err.find("no/such/dir.tar.gz"), std::string::npos) << err;
  EXPECT_FALSE(write_tar_gz(s / "no/such/dir.tar.gz", "top", files, first, nullptr));  // no reason asked for
}

}  // namespace
