/*
 * Checks an ordered entry list in five independent passes that append their messages to one shared
 * list, so a single run reports problems of several kinds at once. The passes read only the
 * entries' names, sizes and link data, and open no files. The caller must sort first: the link
 * pass compares positions and the last-entry pass looks at the back of the list. As no pass stops
 * the next, each has to cope with entries that an earlier one has already reported.
 */
#include "payload_check.h"

#include <map>
#include <set>
#include <string_view>

#include "folder_path.h"  // LINK_PATH_MAX, the router's limit

namespace payload_build {

namespace {

// Starts with the slash, like VERSION_CRITERIA, so that it equals the rest of a path after its
// folder name and can be appended to that name in a message.
constexpr std::string_view LOCATIONS = "/LINUX64/locations.txt";
constexpr std::string_view LAST_ENTRY = "kestrokit.txt";

// An empty string is refused, which is what makes is_version_name reject names with a blank part,
// such as "1..9".
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "1.8.19", or a beta such as "1.9.0-beta115".
bool is_version_name(std::string_view v) {
  // For "1.9.0-beta115" the suffix is found at 5, "115" from offset 10 must be digits, and "1.9.0"
  // goes on to the three-number test.
  size_t beta = v.find("-beta");
  if (beta != std::string_view::npos) {
    if (!all_digits(v.substr(beta + 5))) return false;
    v = v.substr(0, beta);
  }
  size_t d1 = v.find('.');
  if (d1 == std::string_view::npos) return false;
  size_t d2 = v.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return false;
  return all_digits(v.substr(0, d1)) && all_digits(v.substr(d1 + 1, d2 - d1 - 1)) &&
         all_digits(v.substr(d2 + 1));
}

// Returns the first rule that the name breaks, or an empty string for a well-formed name.
std::string name_problem(std::string_view path) {
  if (path.empty()) return "name is empty";
  if (path.find(" --> ") != std::string_view::npos)
    return "name contains \" --> \", which marks link entries";
  // The unsigned type keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and
  // being taken for control characters.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return "name contains a control character";
  size_t start = 0;
  // Walks the components between slashes. A leading, trailing or doubled slash yields an empty
  // part, so "/a", "a/" and "a//b" are all refused.
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part.empty() || part == "." || part == "..")
      return "name must be a relative path without empty, \".\" or \"..\" components";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

void check_names_and_sizes(const std::vector<SourceEntry>& ordered, std::vector<std::string>& out) {
  // The views point into the entries' own paths, so the list must not change while the set is in
  // use.
  std::set<std::string_view> seen;
  for (const SourceEntry& e : ordered) {
    // The larger limit is tested first so that an oversized entry gets one message, not two.
    // 0x7FFFFFFF is the largest size that passes.
    if (e.size > 0xFFFFFFFFull)
      out.push_back(e.path + ": size " + std::to_string(e.size) + " does not fit in 32 bits");
    else if (e.size >= 0x80000000ull)
      out.push_back(e.path + ": size " + std::to_string(e.size) +
                    " is 2 GiB or more; the installer cannot write an entry that large");
    if (std::string why = name_problem(e.path); !why.empty()) out.push_back(e.path + ": " + why);
    if (!seen.insert(e.path).second) out.push_back(e.path + ": name is not unique");
  }
}

void check_links(const std::vector<SourceEntry>& ordered, std::vector<std::string>& out) {
  std::map<std::string_view, size_t> index;
  // For a repeated path, emplace keeps the first position; the repeat itself is reported by
  // check_names_and_sizes.
  for (size_t i = 0; i < ordered.size(); ++i) index.emplace(ordered[i].path, i);
  for (size_t i = 0; i < ordered.size(); ++i) {
    const SourceEntry& e = ordered[i];
    if (!e.is_link) continue;
    // The target must equal an entry's path exactly; it is not resolved relative to the link's
    // folder. A link to itself ends in the "itself a link" branch, so the position test never
    // meets equal positions.
    auto t = index.find(e.target);
    if (t == index.end())
      out.push_back(e.name() + ": link target is not an entry of the payload");
    else if (ordered[t->second].is_link)
      out.push_back(e.name() + ": link target is itself a link");
    else if (t->second > i)
      out.push_back(e.name() + ": link comes before its target (entry " + std::to_string(t->second) + ")");
  }
}

void check_last(const std::vector<SourceEntry>& ordered, std::vector<std::string>& out) {
  // Handled apart because back() on an empty list is undefined.
  if (ordered.empty()) {
    out.push_back(std::string(LAST_ENTRY) + ": missing; the payload must end with this plain file");
    return;
  }
  const SourceEntry& last = ordered.back();
  if (last.path != LAST_ENTRY || last.is_link)
    out.push_back(last.name() + ": the last entry must be the plain file " + std::string(LAST_ENTRY) +
                  " (it commits the last jar)");
}

// Works in two steps: the first loop gathers the plain files of each folder that begins with a
// digit, and the second judges the folders once all their entries are known.
void check_version_folders(const std::vector<SourceEntry>& ordered, std::vector<std::string>& out) {
  std::map<std::string, std::set<std::string>> folders;  // folder -> plain LINUX64 files
  for (const SourceEntry& e : ordered) {
    std::string_view p = e.path;
    size_t slash = p.find('/');
    // A criteria path is accepted only if it starts at the first slash and ends the name. In
    // "1.8.19/LINUX64/directory_criteria.txt" both positions are 6; in
    // "1.8.19/a/LINUX64/directory_criteria.txt" they are 6 and 8, so that one is reported.
    size_t crit = p.find(VERSION_CRITERIA);
    const bool in_version_folder = slash != std::string_view::npos && p[0] >= '0' && p[0] <= '9';
    if (crit != std::string_view::npos &&
        (!in_version_folder || crit != slash || p.size() != crit + VERSION_CRITERIA.size()))
      out.push_back(e.path + ": a criteria file outside a version folder would name a supported version");
    if (!in_version_folder) continue;
    std::string folder(p.substr(0, slash));
    // The folder is recorded before the link test, so one that holds nothing but links is still
    // checked and reported as lacking its files.
    auto& files = folders[folder];
    if (!e.is_link) files.insert(std::string(p.substr(slash)));
  }
  for (const auto& [folder, files] : folders) {
    if (!is_version_name(folder)) {
      out.push_back(folder +
                    "/: a top-level folder that begins with a digit must be a version folder "
                    "named as three numbers separated by dots");
      continue;
    }
    for (std::string_view need : {VERSION_CRITERIA, LOCATIONS})
      if (!files.count(std::string(need)))
        out.push_back(folder + std::string(need) +
                      ": missing; every version folder needs it as a plain file");
    // Compares the bare names without the slash: "1.8.1" is a prefix of "1.8.19", while "1.8.2" is
    // not. The message goes to the shorter name.
    for (const auto& other : folders)
      if (other.first != folder && other.first.compare(0, folder.size(), folder) == 0)
        out.push_back(folder + "/: version folder name is a prefix of " + other.first + "/");
  }
}

// What the installer's router can place: it writes links only in the
// toolchain trees, tools only from their own bytes, cores/ only as folders
// (and keywords.txt), and link paths of at most 511 bytes. Anything else
// would become a junk file, be skipped, or fail every install.
void check_placement(const std::vector<SourceEntry>& ordered, std::vector<std::string>& out) {
  for (const SourceEntry& e : ordered) {
    std::string_view p = e.path;
    if (e.is_link) {
      if (p.find('/') == std::string_view::npos)
        out.push_back(e.name() + ": a top-level program must be a plain file, not a link");
      else if (!p.starts_with("arm/") && !p.starts_with("arm-none-eabi/") && !p.starts_with("avrkestro/"))
        out.push_back(e.name() +
                      ": links are placed only in the toolchain trees arm/, arm-none-eabi/ and avrkestro/");
      // Tested apart from the chain above, so a misplaced link can also be reported as too long.
      if (p.size() > LINK_PATH_MAX)
        out.push_back(e.name() + ": link path is longer than " + std::to_string(LINK_PATH_MAX) + " bytes");
    }
    // The search starts at 6, just past "cores/". A second slash means that the entry lies in a
    // subfolder, which is accepted.
    if (p.starts_with("cores/") && p.find('/', 6) == std::string_view::npos && p != "cores/keywords.txt")
      out.push_back(e.path + ": cores/ holds only folders (and keywords.txt)");
  }
}

}  // namespace

std::vector<std::string> payload_check(const std::vector<SourceEntry>& ordered) {
  std::vector<std::string> out;
  check_names_and_sizes(ordered, out);
  check_links(ordered, out);
  check_last(ordered, out);
  check_version_folders(ordered, out);
  check_placement(ordered, out);
  return out;
}

}  // namespace payload_build
