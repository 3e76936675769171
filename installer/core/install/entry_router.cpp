/*
 * Maps payload entries, by name and for cores/ also by content, to a Placement below the Arduino
 * folder. entry_placement holds the decision: it tries its rules from top to bottom, the first
 * match returns, and helpers settle the compiler tree, jars, cores and optional libraries. Target
 * folders come from location values of the release, looked up by key, apart from the fixed src/
 * for Java sources. install_plan and plan_collisions run that decision over the whole payload in
 * index order, so both see the same rules. Nothing here writes to the Arduino folder.
 */
#include "entry_router.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_report.h"
#include "library_select.h"
#include "locations.h"
#include "payload.h"
#include "text.h"

namespace {

// Compared with the whole entry name, so only entries at the top of the payload match. A tool left
// out of this list reaches the end of entry_placement and is not placed at all.
constexpr const char* TOOL_EXECUTABLES[] = {"kestro_reboot",       "kestro_size",       "kestro_restart",
                                            "kestro_post_compile", "kestro_gateway",    "kestro_ports",
                                            "kestro_serialmon",    "kestro_secure",     "mktinyfat",
                                            "stdout_redirect",     "precompile_helper", "kestro"};

// Path endings, tried only below the two gcc folders that is_compiler_executable names. A program
// missing here is still placed, but without its executable flag.
constexpr const char* COMPILER_EXECUTABLES[] = {"cc1",
                                                "cc1plus",
                                                "collect2",
                                                "lto1",
                                                "lto-wrapper",
                                                "fixincl",
                                                "fixinc.sh",
                                                "mkheaders",
                                                "mkinstalldirs",
                                                "gengtype",
                                                "plugin/gengtype",
                                                "liblto_plugin.so",
                                                "liblto_plugin.so.0.0.0",
                                                "install-tools/mkinstalldirs",
                                                "install-tools/fixinc.sh",
                                                "install-tools/fixincl",
                                                "install-tools/mkheaders"};

constexpr const char* OBSOLETE_MARK = "// this file no longer used";
// The 27 characters of the mark plus one more byte, which is_obsolete_marker does not compare.
constexpr unsigned OBSOLETE_MARKER_SIZE = 28;

// A location value; empty when the release defines no such key, which the
// caller reports.
std::string location(const PlanInputs& in, const char* key) {
  return location_value(in.locations, key).value_or("");
}

bool missing_location(const PlanInputs& in, const char* key, std::string* err) {
  return failure(err, "No install location %s is defined for Arduino %s.", key, in.release.c_str());
}

// The folders that the IDE itself ships: a file placed there may have
// replaced one of the IDE's, so only a kept copy can undo it.
bool is_ide_folder_key(const char* key) {
  // Jar members and Java sources never pass through here: their rules set in_ide_folder
  // themselves.
  for (const char* k : {"KEYWORDS_SUBDIR", "VERSION_SUBDIR", "EXAMPLES_SUBDIR"})
    if (std::strcmp(key, k) == 0) return true;
  return false;
}

// Fills `out` only once the location is known, so a failure leaves its kind at NONE. The two path
// parts are joined as they are, so the location value must end in "/": "hardware/tools/" and
// "kestro_ports" give "hardware/tools/kestro_ports".
bool file_to(const PlanInputs& in, Placement& out, const char* key, const char* relative, int entry,
             bool executable, std::string* err) {
  std::string dir = location(in, key);
  if (dir.empty()) return missing_location(in, key, err);
  out.kind = Placement::Kind::FILE;
  out.path = dir + relative;
  out.source = entry;
  out.executable = executable;
  out.in_ide_folder = is_ide_folder_key(key);
  return true;
}

bool is_tool_executable(const char* name) {
  for (const char* t : TOOL_EXECUTABLES)
    if (std::strcmp(name, t) == 0) return true;
  return false;
}

// Decides from the path alone, in two steps: whatever lies in one of the four bin folders is
// executable, while below the gcc folders, which also hold other files, only the listed endings
// are.
bool is_compiler_executable(const char* path) {
  for (const char* prefix : {"arm/bin/", "arm/arm-none-eabi/bin/", "avrkestro/bin/", "avrkestro/avr/bin/"})
    if (after_prefix(path, prefix)) return true;
  if (!after_prefix(path, "arm/lib/gcc/arm-none-eabi/") &&
      !after_prefix(path, "avrkestro/libexec/gcc/avr/4.8.1/"))
    return false;
  for (const char* suffix : COMPILER_EXECUTABLES)
    if (ends_with(path, suffix)) return true;
  return false;
}

// Handles plain files and links, whose entry name reads "link --> target". A link becomes a
// regular file at the link's path, filled with the bytes of the target's entry.
bool place_compiler_tree(const PlanInputs& in, Placement& out, int index, std::string* err) {
  const char* name = payload_names[index];
  const char* arrow = std::strstr(name, " --> ");
  int source = index;
  std::string path = name;
  if (arrow) {
    const std::size_t length = static_cast<std::size_t>(arrow - name);
    // Checked before the length is narrowed to int for the message.
    if (length > LINK_PATH_MAX)
      return failure(err, "The link path of \"%.*s\" is too long.", static_cast<int>(length), name);
    path.assign(name, length);
    // Skips the five characters of " --> " to reach the target's name.
    const char* target = arrow + 5;
    source = -1;
    // Only entries before the link are searched, so a target must precede its links in the
    // payload. The whole name has to match, so a link to another link is not found and ends in the
    // error below.
    for (int i = 0; i < index && source < 0; ++i)
      if (std::strcmp(payload_names[i], target) == 0) source = i;
    if (source < 0) return failure(err, "internal file reference error!!");
  }
  // The link's own path decides the executable flag, not its target's.
  return file_to(in, out, "TOOL_SUBDIR", path.c_str(), source, is_compiler_executable(path.c_str()), err);
}

bool place_jar_class(const PlanInputs& in, Placement& out, int index, const char* rest, std::string* err) {
  if (ends_with(rest, ".class")) {
    const char* key = nullptr;
    const char* member = nullptr;
    if ((member = after_prefix(rest, "pde.jar/")))
      key = "ARDUINO_JAR_FILE1";
    else if ((member = after_prefix(rest, "arduino-core.jar/")))
      key = "ARDUINO_JAR_FILE2";
    // A class for some other jar is skipped without an error.
    if (!key) return true;
    // Set before the lookup, so the flag stays on even when the location is missing.
    out.antivirus = true;
    std::string jar = location(in, key);
    if (jar.empty()) return missing_location(in, key, err);
    out.kind = Placement::Kind::JAR_MEMBER;
    // The location value is the path of the jar itself here, not a folder to append to.
    out.path = jar;
    out.member = member;
    out.source = index;
    out.in_ide_folder = true;
    return true;
  }
  // These entries are not placed, yet carry the flag: install_entry copies it into the run before
  // it returns for NONE.
  if (ends_with(rest, "/Info.plist") || ends_with(rest, "/JavaApplicationStub") ||
      ends_with(rest, "/CodeResources"))
    out.antivirus = true;
  return true;
}

bool is_obsolete_marker(int index) {
  return payload_sizes[index] == OBSOLETE_MARKER_SIZE &&
         std::memcmp(payload_data[index], OBSOLETE_MARK, OBSOLETE_MARKER_SIZE - 1) == 0;
}

bool place_cores(const PlanInputs& in, Placement& out, int index, const char* rest, std::string* err) {
  // Tested first, so a marker entry becomes a removal whatever its name. The source stays -1,
  // since no bytes are placed: "cores/kestro4/libc.c" only names the installed file to delete.
  if (is_obsolete_marker(index)) {
    std::string cores = location(in, "CORES_SUBDIR");
    if (cores.empty()) return missing_location(in, "CORES_SUBDIR", err);
    out.kind = Placement::Kind::REMOVE;
    out.path = cores + rest;
    return true;
  }
  // The one file allowed directly in cores/; it goes to the boards folder, beside boards.txt.
  if (std::strcmp(rest, "keywords.txt") == 0)
    return file_to(in, out, "BOARDS_SUBDIR", "keywords.txt", index, false, err);
  if (!std::strchr(rest, '/'))
    return failure(err, "The payload entry \"%s\" has no place: cores/ holds only folders.",
                   payload_names[index]);
  return file_to(in, out, "CORES_SUBDIR", rest, index, false, err);
}

bool place_library(const PlanInputs& in, Placement& out, int index, const char* rest, std::string* err) {
  const char* slash = std::strchr(rest, '/');
  if (!slash) return true;
  const std::size_t length = static_cast<std::size_t>(slash - rest);
  if (length > LIBRARY_NAME_MAX) return true;
  // The library is the first folder: "Servo/Servo.h" gives "Servo". The whole rest is still passed
  // on below, so the file keeps that folder.
  const std::string library(rest, length);
  if (!library_chosen(in.chosen, library.c_str())) return true;
  return file_to(in, out, "LIBRARY_SUBDIR", rest, index, false, err);
}

}  // namespace

// The initializer of `locations` reads the member `release`, which is declared, and so
// initialized, before it. The parameter has been moved from by then.
PlanInputs::PlanInputs(std::string release_name, const LibraryList* chosen_libraries)
    : release(std::move(release_name)), chosen(chosen_libraries), locations(locations_entry(release)) {}

bool entry_placement(const PlanInputs& in, int index, Placement& out, std::string* err) {
  // Clears what an earlier call left, so a caller can reuse one Placement. Returning true without
  // setting a kind therefore means NONE.
  out = Placement{};
  if (index < 0 || index >= PAYLOAD_COUNT) return failure(err, "There is no payload entry %d.", index);
  const char* name = payload_names[index];
  // Another release's entries; the payload names no release a prefix of
  // another.
  if (std::isdigit(static_cast<unsigned char>(name[0])) && !std::string_view(name).starts_with(in.release))
    return true;
  // Skipped ahead of all the rules below, in whichever folder the entry lies.
  if (ends_with(name, ".inf")) return true;

  const std::string version_dir = in.release + "/";
  const char* in_version = after_prefix(name, version_dir.c_str());  // rest after "V/", or nullptr
  const char* rest = nullptr;

  // The IDE lists the boards once boards.txt and platform.txt are there,
  // and the version file says the add-on is installed: they come last.
  if (in_version &&
      (std::strcmp(in_version, "boards.txt") == 0 || std::strcmp(in_version, "platform.txt") == 0)) {
    // The flag does not reorder the plan. It makes install_entry wait for the queued files and
    // check the folders before it writes this one.
    out.finishes = true;
    return file_to(in, out, "BOARDS_SUBDIR", in_version, index, false, err);
  }
  if (is_tool_executable(name)) {
    out.antivirus = true;
    return file_to(in, out, "TOOL_SUBDIR", name, index, true, err);
  }
  if (std::strcmp(name, "KestroSecurity.jar") == 0)
    return file_to(in, out, "PLUGIN_SUBDIR", "KestroSecurity/tool/KestroSecurity.jar", index, false, err);
  if ((rest = after_prefix(name, "otherlibs/LINUX64/")))
    return file_to(in, out, "TOOL_SUBDIR", rest, index, false, err);
  if (std::strcmp(name, "kestrokit.txt") == 0) {
    out.finishes = true;
    return file_to(in, out, "VERSION_SUBDIR", name, index, false, err);
  }
  // Comes after the exact tool names, and hands over the full name because the tree keeps its
  // prefix below the tool folder.
  if (after_prefix(name, "arm-none-eabi/") || after_prefix(name, "arm/") || after_prefix(name, "avrkestro/"))
    return place_compiler_tree(in, out, index, err);
  // Needs no location: "1.8.19/processing/app/KestroInfo.java" becomes
  // "src/processing/app/KestroInfo.java".
  if (in_version && ends_with(name, ".java")) {
    out.kind = Placement::Kind::FILE;
    out.path = std::string("src/") + in_version;
    out.source = index;
    out.in_ide_folder = true;
    return true;
  }
  if (in_version && std::strcmp(in_version, "keywords.txt") == 0)
    return file_to(in, out, "KEYWORDS_SUBDIR", "keywords.txt", index, false, err);
  if (in_version && std::strcmp(in_version, "keywords_kestro.txt") == 0)
    return file_to(in, out, "KEYWORDS_SUBDIR", "keywords_kestro.txt", index, false, err);
  if (in_version && std::strcmp(in_version, "theme.txt") == 0)
    return file_to(in, out, "VERSION_SUBDIR", "theme/theme.txt", index, false, err);
  if (in_version && (rest = after_prefix(in_version, "LINUX64/")))
    return place_jar_class(in, out, index, rest, err);
  if ((rest = after_prefix(name, "cores/"))) return place_cores(in, out, index, rest, err);
  // Libraries of the release itself skip the choice that place_library applies. Both rules write
  // below LIBRARY_SUBDIR, so the same relative path in both would collide.
  if (in_version && (rest = after_prefix(in_version, "libraries/")))
    return file_to(in, out, "LIBRARY_SUBDIR", rest, index, false, err);
  if ((rest = after_prefix(name, "examples/")))
    return file_to(in, out, "EXAMPLES_SUBDIR", rest, index, false, err);
  if ((rest = after_prefix(name, "armlib/")))
    return file_to(in, out, "ARMLIB_SUBDIR", rest, index, false, err);
  if (in_version && (rest = after_prefix(in_version, "examples/")))
    return file_to(in, out, "EXAMPLES_SUBDIR", rest, index, false, err);
  if ((rest = after_prefix(name, "libraries/"))) return place_library(in, out, index, rest, err);
  // An entry that no rule knows, such as an icon, is left out without an error.
  return true;
}

// Stops at the first failure, leaving the placements made so far in `plan`. Positions in `plan`
// are not payload indexes, because NONE entries are dropped.
bool install_plan(const PlanInputs& in, std::vector<Placement>& plan, std::string* err) {
  plan.clear();
  for (int i = 0; i < PAYLOAD_COUNT; ++i) {
    Placement p;
    if (!entry_placement(in, i, p, err)) return false;
    if (p.kind != Placement::Kind::NONE) plan.push_back(std::move(p));
  }
  return true;
}

// The kind is tested first because a REMOVE placement has source -1, which must not index
// payload_names. The result points into `plan` and is valid only while that vector is unchanged.
const Placement* plan_version_file(const std::vector<Placement>& plan) {
  for (const Placement& p : plan)
    if (p.kind == Placement::Kind::FILE && std::strcmp(payload_names[p.source], "kestrokit.txt") == 0)
      return &p;
  return nullptr;
}

std::vector<std::string> payload_releases() {
  constexpr std::string_view tail = "/LINUX64/locations.txt";
  std::vector<std::string> releases;
  for (int i = 0; i < PAYLOAD_COUNT; ++i) {
    const std::string_view name = payload_names[i];
    // The strict size test keeps the subtraction from wrapping and demands a nonempty release
    // name. For "1.8.19/LINUX64/locations.txt", 28 characters less the tail's 22 leave "1.8.19".
    if (name.size() > tail.size() && name.substr(name.size() - tail.size()) == tail)
      releases.emplace_back(name.substr(0, name.size() - tail.size()));
  }
  return releases;
}

// Returns true even when collisions were found; the caller has to look at the vector.
bool plan_collisions(const PlanInputs& in, std::vector<std::string>& collisions, std::string* err) {
  collisions.clear();
  std::map<std::string, int> first;  // path -> the entry placed there first
  auto entry_name = [](int i) {
    const std::string_view name = payload_names[i];
    // Shows a link by its own path. Without an arrow, find gives npos and the whole name is kept.
    return std::string(name.substr(0, name.find(" --> ")));
  };
  for (int i = 0; i < PAYLOAD_COUNT; ++i) {
    Placement p;
    if (!entry_placement(in, i, p, err)) return false;
    // Many classes share the path of one jar, so comparing jar members by path would report false
    // collisions.
    if (p.kind != Placement::Kind::FILE) continue;
    // emplace keeps the existing value when the path is taken, so three entries at one path give
    // two messages, both naming the first entry.
    const auto [at, fresh] = first.emplace(p.path, i);
    if (!fresh)
      collisions.push_back("\"" + entry_name(at->second) + "\" and \"" + entry_name(i) + "\" both go to \"" +
                           p.path + "\" for Arduino " + in.release);
  }
  return true;
}
