// kestro_payload_verify: the last check of a payload before the installer
// is linked with it. The scan can tell a broken tree by names alone; two
// entries that land at one path can only be told by the installer's own
// placement rules, with each release's locations, so this program links
// them and asks.
#include <cstdio>
#include <string>
#include <vector>

#include "entry_router.h"
#include "payload.h"

int main() {
  payload_init();
  std::vector<std::string> problems;
  for (const std::string& release : payload_releases()) {
    std::vector<std::string> collisions;
    std::string err;
    if (!plan_collisions(PlanInputs{release, nullptr}, collisions, &err))
      problems.push_back(err);
    else
      problems.insert(problems.end(), collisions.begin(), collisions.end());
  }
  for (const std::string& p : problems) std::fprintf(stderr, "kestro_payload_verify: %s\n", p.c_str());
  if (problems.empty()) return 0;
  std::fprintf(stderr, "kestro_payload_verify: %zu problem(s); the installer is not linked\n",
               problems.size());
  return 1;
}
