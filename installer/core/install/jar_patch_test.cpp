#include "jar_patch.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>

#include "confined.h"
#include "error_report.h"
#include "payload.h"
#include "run_program.h"

namespace {

// A jar with one member, written by libzip.
void make_jar(const std::string& path) {
  write_file(path, "");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  static const char bytes[] = "old class";
  zip_source_t* s = zip_source_buffer(z, bytes, sizeof bytes - 1, 0);
  ASSERT_GE(zip_file_add(z, "a/Old.class", s, 0), 0);
  ASSERT_EQ(zip_close(z), 0);
}

TEST(JarPatchTest, AFailedRunLeavesTheJarByteForByte) {
  ScratchDir s;
  const std::string folder = s.path() + "/";
  make_jar(s / "lib/pde.jar");
  const std::string before = read_file(s / "lib/pde.jar");
  const int entry = payload_find("kestro");
  ASSERT_GE(entry, 0);
  ConfinedFolder confined;
  ASSERT_EQ(confined_begin(folder.c_str(), confined), Fault::NONE);
  // Two classes staged, the third refused: the run stops and ends, and
  // none of them may reach the jar.
  JarPatch jar;
  std::string err;
  const std::string too_long(JAR_LOCATION_MAX + 1, 'j');
  EXPECT_TRUE(jar_stage_class(jar, confined, "a/Old.class", entry, "lib/pde.jar", nullptr, &err)) << err;
  EXPECT_TRUE(jar_stage_class(jar, confined, "a/New.class", entry, "lib/pde.jar", nullptr, &err)) << err;
  EXPECT_FALSE(jar_stage_class(jar, confined, "a/Third.class", entry, too_long, nullptr, &err));
  EXPECT_EQ(err, "The jar location \"" + too_long + "\" is too long.");
  jar_discard(jar);                    // as the run's end does after any failure
  EXPECT_TRUE(jar_commit(jar, &err));  // nothing left open
  EXPECT_EQ(read_file(s / "lib/pde.jar"), before);
  // Without the fault the same run rewrites the jar.
  EXPECT_TRUE(jar_stage_class(jar, confined, "a/New.class", entry, "lib/pde.jar", nullptr, &err)) << err;
  EXPECT_TRUE(jar_commit(jar, &err)) << err;
  EXPECT_NE(read_file(s / "lib/pde.jar"), before);
}

}  // namespace
