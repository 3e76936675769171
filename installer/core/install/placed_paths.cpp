#include "placed_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "folder_compare.h"
#include "payload.h"

bool placed_paths(const std::vector<std::string>& releases, PlacedPaths& out, std::string* err) {
  out = PlacedPaths{};
  out.plans.resize(releases.size());
  for (std::size_t r = 0; r < releases.size(); ++r) {
    if (!install_plan(PlanInputs{releases[r], nullptr}, out.plans[r], err)) return false;
    std::map<std::string, std::vector<const Placement*>> jars;
    for (const Placement& p : out.plans[r]) {
      PlacedPaths::At& at = out.at[p.path];
      if (p.kind == Placement::Kind::FILE) {
        at.file = true;
        if (std::find(at.sources.begin(), at.sources.end(), p.source) == at.sources.end())
          at.sources.push_back(p.source);
      }
      if (p.kind == Placement::Kind::JAR_MEMBER) jars[p.path].push_back(&p);
    }
    for (auto& [path, members] : jars) out.at[path].jars.push_back(std::move(members));
  }
  return true;
}

bool holds_placed(const ConfinedFolder& folder, const PlacedPaths& placed, const std::string& path,
                  bool allow_short) {
  const auto it = placed.at.find(path);
  if (it == placed.at.end()) return false;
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
  if (it->second.jars.empty()) return false;
  bool missing = false;
  unique_zip jar = open_jar_confined(folder, path, missing);
  if (!jar || jar_names_repeat(jar.get())) return false;
  return std::any_of(it->second.jars.begin(), it->second.jars.end(), [&](const auto& members) {
    return std::all_of(members.begin(), members.end(), [&](const Placement* m) {
      return compare_member(jar.get(), m->member.c_str(), payload_data[m->source],
                            payload_sizes[m->source]) == Compare::SAME;
    });
  });
}

bool bytes_placed(const PlacedPaths& placed, const std::string& path, const std::string& bytes,
                  bool allow_short) {
  const auto it = placed.at.find(path);
  if (it == placed.at.end()) return false;
  return std::any_of(it->second.sources.begin(), it->second.sources.end(), [&](int source) {
    const std::size_t size = payload_sizes[source];
    const bool length_fits = bytes.size() == size || (allow_short && !bytes.empty() && bytes.size() < size);
    return length_fits && std::memcmp(bytes.data(), payload_data[source], bytes.size()) == 0;
  });
}
