/*
 * Gathers, for each path, what this payload and the add-on's earlier releases put there, and then
 * tells whether a file or a string of bytes matches. placed_paths has to fill the table first;
 * holds_placed and bytes_placed just read it. Current placements are compared with the payload's
 * own bytes, earlier ones by SHA-256, because the record keeps digests and no contents. A jar is
 * matched against one release's members as a whole set, so a mix of two releases does not pass.
 */
#include "placed_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "confined.h"
#include "file_io.h"
#include "folder_compare.h"
#include "handles.h"
#include "payload.h"
#include "placement_record.h"
#include "sha256.h"

// On failure `out` may be partly filled and must not be used. The jar lists hold pointers into
// out.plans, so the plans must stay unchanged for as long as `at` is used.
bool placed_paths(const std::vector<std::string>& releases, PlacedPaths& out, std::string* err) {
  out = PlacedPaths{};
  out.plans.resize(releases.size());
  for (std::size_t r = 0; r < releases.size(); ++r) {
    if (!install_plan(PlanInputs{releases[r], nullptr}, out.plans[r], err)) return false;
    std::map<std::string, std::vector<const Placement*>> jars;
    for (const Placement& p : out.plans[r]) {
      // The entry is made for every kind of placement, so a path that is just removed is known
      // too, with no sources and no jars.
      PlacedPaths::At& at = out.at[p.path];
      if (p.kind == Placement::Kind::FILE) {
        at.file = true;
        if (std::find(at.sources.begin(), at.sources.end(), p.source) == at.sources.end())
          at.sources.push_back(p.source);
      }
      if (p.kind == Placement::Kind::JAR_MEMBER) jars[p.path].push_back(&p);
    }
    // Moved over once per release, which keeps each release's members a list of their own. A list
    // exists only if a member was added, so it is never empty.
    for (auto& [path, members] : jars) out.at[path].jars.push_back(std::move(members));
  }
  EarlierPlacements earlier;
  if (!placement_record_parse(payload_earlier_placements(), earlier, err)) return false;
  for (auto& [path, was] : earlier.at) {
    // try_emplace inserts only where no plan of this payload named the path, so its second result
    // is exactly what earlier_only means.
    const auto [it, only_earlier] = out.at.try_emplace(path);
    PlacedPaths::At& at = it->second;
    at.earlier_only = only_earlier;
    at.file = at.file || was.file;
    at.earlier_sha256 = std::move(was.sha256);
    at.earlier_jars = std::move(was.jars);
  }
  return true;
}

namespace {

// True when the file at `path` holds bytes whose SHA-256 is one of `sums`.
bool holds_earlier(const ConfinedFolder& folder, const std::string& path,
                   const std::vector<std::string>& sums) {
  if (sums.empty()) return false;
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; the S_ISREG test then turns it
  // away before anything is read.
  unique_fd fd(confined_open(folder, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat st {};
  std::string bytes;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !read_all(fd.get(), bytes)) return false;
  return std::find(sums.begin(), sums.end(), sha256_hex(bytes.data(), bytes.size())) != sums.end();
}

}  // namespace

bool holds_placed(const ConfinedFolder& folder, const PlacedPaths& placed, const std::string& path,
                  bool allow_short) {
  const auto it = placed.at.find(path);
  if (it == placed.at.end()) return false;
  // With allow_short, a shorter file is compared again with just as much of the payload as it
  // holds: 40 bytes on disk against an entry of 100 are checked against its first 40.
  for (const int source : it->second.sources) {
    struct stat st {};
    const Compare c = compare_file(folder, path, payload_data[source], payload_sizes[source], &st);
    if (c == Compare::SAME) return true;
    if (allow_short && c == Compare::DIFFERENT && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) < payload_sizes[source] &&
        compare_file(folder, path, payload_data[source], static_cast<std::size_t>(st.st_size)) ==
            Compare::SAME)
      return true;
  }
  if (holds_earlier(folder, path, it->second.earlier_sha256)) return true;
  if (it->second.jars.empty() && it->second.earlier_jars.empty()) return false;
  bool missing = false;
  unique_zip jar = open_jar_confined(folder, path, missing);
  // With a name held twice, a lookup by name could check one copy while a reader of the jar uses
  // the other.
  if (!jar || jar_names_repeat(jar.get())) return false;
  // One release must match in full. If release A places X1 and Y1 and release B places X2 and Y2,
  // a jar with X1 and Y2 fails both. Members that no release lists are not looked at, as the IDE's
  // own classes are in there too.
  const bool now = std::any_of(it->second.jars.begin(), it->second.jars.end(), [&](const auto& members) {
    return std::all_of(members.begin(), members.end(), [&](const Placement* m) {
      return compare_member(jar.get(), m->member.c_str(), payload_data[m->source],
                            payload_sizes[m->source]) == Compare::SAME;
    });
  });
  return now || std::any_of(it->second.earlier_jars.begin(), it->second.earlier_jars.end(),
                            [&](const auto& members) {
                              return std::all_of(members.begin(), members.end(), [&](const auto& member) {
                                std::string bytes;
                                return read_member(jar.get(), member.first.c_str(), bytes) &&
                                       sha256_hex(bytes.data(), bytes.size()) == member.second;
                              });
                            });
}

bool bytes_placed(const PlacedPaths& placed, const std::string& path, const std::string& bytes,
                  bool allow_short) {
  const auto it = placed.at.find(path);
  if (it == placed.at.end()) return false;
  const bool now = std::any_of(it->second.sources.begin(), it->second.sources.end(), [&](int source) {
    const std::size_t size = payload_sizes[source];
    // The length is settled before memcmp, which keeps the comparison within the payload entry. An
    // empty string is refused as a start because comparing zero bytes would match any entry.
    const bool length_fits = bytes.size() == size || (allow_short && !bytes.empty() && bytes.size() < size);
    return length_fits && std::memcmp(bytes.data(), payload_data[source], bytes.size()) == 0;
  });
  const std::vector<std::string>& sums = it->second.earlier_sha256;
  // allow_short has no effect here: a digest covers the whole file, so a cut-off file from an
  // earlier release cannot be recognised.
  return now || (!sums.empty() &&
                 std::find(sums.begin(), sums.end(), sha256_hex(bytes.data(), bytes.size())) != sums.end());
}
