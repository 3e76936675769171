/*
 * Reads and writes the text record of what each release of the add-on placed: a header line, then
 * for each release its name followed by lines of tab-separated facts. placement_record_text writes
 * the current release's block from the install plans and puts the earlier record behind it, and
 * placement_record_parse turns such a text into digests by path. The two share the header and the
 * order of the fields, so a change to one needs the same change in the other.
 */
#include "placement_record.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "entry_router.h"
#include "error_report.h"
#include "payload.h"
#include "sha256.h"
#include "text.h"

namespace {

constexpr std::string_view RECORD_HEADER = "kestrokit placements 1";

// A line with n tabs gives n + 1 fields, empty ones included, so even an empty line has an f[0] to
// test. The views point into the caller's text and are valid only as long as it is.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// Upper-case digits are refused: digests are compared as plain strings, so each must have a single
// spelling.
bool sha256_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string sha256_of(int source) { return sha256_hex(payload_data[source], payload_sizes[source]); }

}  // namespace

// An empty text is valid and means no earlier releases. On failure `out` may hold the facts read
// so far and must not be used.
bool placement_record_parse(std::string_view text, EarlierPlacements& out, std::string* err) {
  out = EarlierPlacements{};
  if (text.empty()) return true;
  if (text.size() > PLACEMENT_RECORD_LIMIT)
    return failure(err, "The record of earlier releases is larger than %zu bytes.", PLACEMENT_RECORD_LIMIT);
  // One jar's members per release, IDE release and path.
  std::map<std::tuple<std::size_t, std::string, std::string>, std::map<std::string, std::string>> jars;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    // The last line needs its line feed too, which is how a record cut off mid-line is noticed.
    // `number` counts finished lines, hence the + 1.
    if (lf == std::string_view::npos)
      return failure(err, "The record of earlier releases ends within line %zu.", number + 1);
    const std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf + 1);
    ++number;
    const std::vector<std::string_view> f = fields_of(line);
    bool ok = false;
    if (number == 1) {
      ok = line == RECORD_HEADER;
    } else if (f[0] == "release" && f.size() == 2) {
      // A release name must be a single path component, so a slash is refused as well.
      ok = !f[1].empty() && plain_relative_path(f[1]) && f[1].find('/') == std::string_view::npos;
      if (ok) out.releases.emplace_back(f[1]);
    } else if (out.releases.empty()) {
      ok = false;  // every fact belongs to a release
    } else if (f[0] == "file" && f.size() == 3) {
      ok = sha256_text(f[1]) && plain_relative_path(f[2]);
      if (ok) {
        EarlierPlacements::At& at = out.at[std::string(f[2])];
        at.file = true;
        // Several releases often place the same bytes at a path; one copy of the digest is enough.
        if (std::find(at.sha256.begin(), at.sha256.end(), f[1]) == at.sha256.end())
          at.sha256.emplace_back(f[1]);
      }
    } else if (f[0] == "member" && f.size() == 5) {
      ok = !f[1].empty() && plain_relative_path(f[1]) && sha256_text(f[2]) && plain_relative_path(f[3]) &&
           plain_relative_path(f[4]);
      // The number of releases read so far stands for the current one, so facts under the second
      // release get key 2. Without it, the members that two releases put into the same jar would
      // merge into a set that neither of them placed.
      if (ok)
        jars[{out.releases.size(), std::string(f[1]), std::string(f[3])}][std::string(f[4])] =
            std::string(f[2]);
    } else if (f[0] == "remove" && f.size() == 2) {
      ok = plain_relative_path(f[1]);
      // The lookup alone creates the entry: the path becomes known, but without a digest that a
      // file could match.
      if (ok) out.at[std::string(f[1])];
    }
    // An unknown keyword or a wrong number of fields also ends here, as no branch has set `ok`.
    if (!ok) return failure(err, "The record of earlier releases is damaged at line %zu.", number);
  }
  // Catches a record that is nothing but its header.
  if (number > 0 && out.releases.empty())
    return failure(err, "The record of earlier releases names no release.");
  for (auto& [key, members] : jars) out.at[std::get<2>(key)].jars.push_back(std::move(members));
  return true;
}

// On failure `out` holds an unfinished text.
bool placement_record_text(const std::string& version, std::string_view earlier, std::string& out,
                           std::string* err) {
  out = std::string(RECORD_HEADER) + "\nrelease\t" + version + "\n";
  // A file placed alike for every IDE release is one line.
  std::set<std::pair<std::string, int>> files;
  std::set<std::string> removed;
  for (const std::string& release : payload_releases()) {
    std::vector<Placement> plan;
    if (!install_plan(PlanInputs{release, nullptr}, plan, err)) return false;
    // File lines are unique by path and source: a path that gets different entries for two IDE
    // releases has two lines, and the parser collects both digests. Member lines name their IDE
    // release and are written for each one, since the parser needs every release's full set.
    for (const Placement& p : plan) {
      if (p.kind == Placement::Kind::FILE && files.emplace(p.path, p.source).second)
        out.append("file\t").append(sha256_of(p.source)).append("\t").append(p.path).append("\n");
      if (p.kind == Placement::Kind::JAR_MEMBER)
        out.append("member\t")
            .append(release)
            .append("\t")
            .append(sha256_of(p.source))
            .append("\t")
            .append(p.path)
            .append("\t")
            .append(p.member)
            .append("\n");
      if (p.kind == Placement::Kind::REMOVE && removed.insert(p.path).second)
        out.append("remove\t").append(p.path).append("\n");
    }
  }
  // The releases before this one, as this build was given them.
  if (earlier.substr(0, RECORD_HEADER.size() + 1) == std::string(RECORD_HEADER) + "\n")
    earlier.remove_prefix(RECORD_HEADER.size() + 1);
  out.append(earlier);
  return true;
}
