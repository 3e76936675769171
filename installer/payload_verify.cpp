// kestro_payload_verify: the last check of a payload before the installer
// is linked with it. The scan can tell a broken tree by names alone; two
// entries that land at one path can only be told by the installer's own
// placement rules, with each release's locations, so this program links
// them and asks. It also reads the record of earlier releases that the
// payload carries, and with --record=FILE writes the record of this
// release and those before it, for the build of the next release.
//
//   kestro_payload_verify [--record=FILE]
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "entry_router.h"
#include "payload.h"
#include "placement_record.h"

namespace {

// Two entries of one release that land at one path, in every release.
void check_collisions(std::vector<std::string>* problems) {
  for (const std::string& release : payload_releases()) {
    std::vector<std::string> collisions;
    std::string err;
    if (!plan_collisions(PlanInputs{release, nullptr}, collisions, &err))
      problems->push_back(err);
    else
      problems->insert(problems->end(), collisions.begin(), collisions.end());
  }
}

// The record of earlier releases is readable and does not hold this one.
void check_earlier_record(std::vector<std::string>* problems) {
  EarlierPlacements earlier;
  std::string err;
  if (!placement_record_parse(payload_earlier_placements(), earlier, &err)) problems->push_back(err);
  for (const std::string& release : earlier.releases)
    if (release == payload_version())
      problems->push_back("The record of earlier releases holds " + release + ", this release's version.");
}

// This release's record, with those before it, for the next release's
// build; whole or not at all.
bool write_record(const std::string& record_file, std::string* err) {
  std::string record;
  if (!placement_record_text(payload_version(), payload_earlier_placements(), record, err)) return false;
  const std::string partial = record_file + ".partial";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out << record;
  if (!out.flush() || (out.close(), std::rename(partial.c_str(), record_file.c_str()) != 0)) {
    *err = record_file + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string record_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!a.starts_with("--record=") || a.size() == 9) {
      std::fputs("usage: kestro_payload_verify [--record=FILE]\n", stderr);
      return 2;
    }
    record_file = a.substr(9);
  }
  std::vector<std::string> problems;
  check_collisions(&problems);
  check_earlier_record(&problems);
  std::string err;
  if (problems.empty() && !record_file.empty() && !write_record(record_file, &err)) problems.push_back(err);
  for (const std::string& p : problems) std::fprintf(stderr, "kestro_payload_verify: %s\n", p.c_str());
  if (problems.empty()) return 0;
  std::fprintf(stderr, "kestro_payload_verify: %zu problem(s); the installer is not linked\n",
               problems.size());
  return 1;
}
