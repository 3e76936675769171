/*
 * Starts from a small payload that passes, breaks it in one way per table row, and looks for the
 * message that names the entry and the rule. Some rows instead make a harmless change and expect
 * silence, which pins the limits from both sides. The edits address entries by position, so a
 * change to the order or length of the sound tree means going through the rows again. No files are
 * needed, as the check works on the entries alone.
 */
#include "payload_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace payload_build {
namespace {

// The source stays empty because payload_check never reads contents. The default size of 1 is an
// arbitrary small value within the limits.
SourceEntry file(const std::string& path, unsigned long long size = 1) {
  SourceEntry e;
  e.path = path;
  e.size = size;
  return e;
}

// The target is an entry path, written in full from the top of the tree, as check_links looks it
// up.
SourceEntry link(const std::string& path, const std::string& target) {
  SourceEntry e = file(path, 0);
  e.is_link = true;
  e.target = target;
  return e;
}

// Already in install order, since payload_check does not sort. The rows rely on these positions: 0
// a top-level program, 1 a toolchain file, 2 the link to it, 3 and 4 the two files of the version
// folder, and 5 the closing file.
std::vector<SourceEntry> sound_tree() {
  return {file("kestro"),
          file("arm/bin/as"),
          link("arm/bin/gas", "arm/bin/as"),
          file("1.8.19/LINUX64/directory_criteria.txt"),
          file("1.8.19/LINUX64/locations.txt"),
          file("kestrokit.txt", 4)};
}

// Gives an empty string exactly when there are no messages, so one comparison covers the passing
// case and a failure prints them all.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

TEST(PayloadCheckTest, SoundTreePasses) { EXPECT_EQ(joined(payload_check(sound_tree())), ""); }

TEST(PayloadCheckTest, EachBrokenRuleNamesTheEntryAndTheRule) {
  // The limits come in pairs. A link path of "arm/" plus 507 letters has 511 bytes and passes, and
  // one letter more is refused. Positions in messages count from zero, so after the swap of
  // entries 1 and 2 the target is reported as entry 2.
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to this plain function pointer, which also
    // fixes the type behind their auto parameter.
    void (*edit)(std::vector<SourceEntry>&);
    // Part of the expected output, or null when the edited tree must still pass.
    const char* message;
  } cases[] = {
      {"size over 32 bits", [](auto& t) { t[1].size = 0x100000000ull; },
       "arm/bin/as: size 4294967296 does not fit in 32 bits"},
      {"2 GiB", [](auto& t) { t[1].size = 0x80000000ull; },
       "arm/bin/as: size 2147483648 is 2 GiB or more; the installer cannot write an entry that large"},
      {"just under 2 GiB fits", [](auto& t) { t[1].size = 0x7FFFFFFFull; }, nullptr},
      {"link outside the toolchains",
       [](auto& t) { t.insert(t.begin() + 3, link("examples/x.ino", "kestro")); },
       "examples/x.ino --> kestro: links are placed only in the toolchain trees"},
      {"top-level program a link", [](auto& t) { t.insert(t.begin() + 3, link("kestro_reboot", "kestro")); },
       "kestro_reboot --> kestro: a top-level program must be a plain file, not a link"},
      {"file directly under cores/", [](auto& t) { t.insert(t.begin() + 3, file("cores/readme.txt")); },
       "cores/readme.txt: cores/ holds only folders (and keywords.txt)"},
      {"cores/keywords.txt is placed", [](auto& t) { t.insert(t.begin() + 3, file("cores/keywords.txt")); },
       nullptr},
      {"link path of 511 bytes", [](auto& t) { t[2].path = "arm/" + std::string(507, 'g'); }, nullptr},
      {"link path of 512 bytes", [](auto& t) { t[2].path = "arm/" + std::string(508, 'g'); },
       "link path is longer than 511 bytes"},
      {"dot component", [](auto& t) { t[1].path = "arm/./as"; },
       "arm/./as: name must be a relative path without empty, \".\" or \"..\" components"},
      {"absolute name", [](auto& t) { t[0].path = "/kestro"; }, "/kestro: name must be a relative path"},
      {"arrow in a name", [](auto& t) { t[0].path = "a --> b"; },
       "a --> b: name contains \" --> \", which marks link entries"},
      {"control character", [](auto& t) { t[0].path = "bad\nname"; }, "name contains a control character"},
      {"duplicate", [](auto& t) { t[0].path = "arm/bin/as"; }, "arm/bin/as: name is not unique"},
      {"link before target", [](auto& t) { std::swap(t[1], t[2]); },
       "arm/bin/gas --> arm/bin/as: link comes before its target (entry 2)"},
      {"dangling link", [](auto& t) { t[2].target = "arm/bin/ld"; },
       "arm/bin/gas --> arm/bin/ld: link target is not an entry of the payload"},
      {"last entry a link", [](auto& t) { t.back() = link("kestrokit.txt", "kestro"); },
       "kestrokit.txt --> kestro: the last entry must be the plain file kestrokit.txt"},
      {"last entry missing", [](auto& t) { t.pop_back(); },
       "1.8.19/LINUX64/locations.txt: the last entry must be the plain file kestrokit.txt"},
      {"criteria missing", [](auto& t) { t.erase(t.begin() + 3); },
       "1.8.19/LINUX64/directory_criteria.txt: missing; every version folder needs it"},
      {"locations missing", [](auto& t) { t.erase(t.begin() + 4); },
       "1.8.19/LINUX64/locations.txt: missing; every version folder needs it"},
      {"version prefix",
       [](auto& t) {
         // Both required files are added so that the new folder is complete and the prefix rule is
         // the only one broken.
         t.insert(t.begin() + 3,
                  {file("1.8.1/LINUX64/directory_criteria.txt"), file("1.8.1/LINUX64/locations.txt")});
       },
       "1.8.1/: version folder name is a prefix of 1.8.19/"},
      {"version not three numbers",
       [](auto& t) {
         // Both files move together; otherwise 1.8.19 would remain as a second, incomplete folder
         // and add messages of its own.
         t[3].path = "1.8/LINUX64/directory_criteria.txt";
         t[4].path = "1.8/LINUX64/locations.txt";
       },
       "1.8/: a top-level folder that begins with a digit must be a version folder"},
      {"digit folder installed", [](auto& t) { t.insert(t.begin() + 1, file("7zip/bin/7z")); },
       "7zip/: a top-level folder that begins with a digit must be a version folder"},
      {"beta version folder",
       [](auto& t) {
         // Moving both files matters more here, because this row expects no message at all.
         t[3].path = "1.9.0-beta115/LINUX64/directory_criteria.txt";
         t[4].path = "1.9.0-beta115/LINUX64/locations.txt";
       },
       nullptr},
      {"criteria outside a version folder",
       [](auto& t) { t.insert(t.begin() + 1, file("x/LINUX64/directory_criteria.txt")); },
       "x/LINUX64/directory_criteria.txt: a criteria file outside a version folder"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each row keeps one edit from leaking into the next.
    std::vector<SourceEntry> tree = sound_tree();
    c.edit(tree);
    // The edited tree is deliberately not sorted again: sorting would put a swapped link back
    // behind its target and hide that error.
    std::string got = joined(payload_check(tree));
    // A null message demands complete silence, while a given one only has to appear somewhere, so
    // an edit may break further rules too.
    if (!c.message)
      EXPECT_EQ(got, "") << c.what;
    else
      EXPECT_NE(got.find(c.message), std::string::npos) << c.what << ":\n" << got;
  }
}

}  // namespace
}  // namespace payload_build
