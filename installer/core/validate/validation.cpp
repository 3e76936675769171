/*
 * Walks the payload for criteria files, tries each against a folder, and returns the first release
 * that passes both its criteria and the downgrade guard. The payload entry's name supplies the
 * version, which selects the release to check and later becomes the result. The same names, sorted
 * by number, make up the list of supported versions.
 */
#include "validation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "criteria.h"
#include "downgrade.h"
#include "error_report.h"
#include "payload.h"

namespace {

constexpr const char* CRITERIA_SUFFIX = "/LINUX64/directory_criteria.txt";

// The version name in front of the criteria suffix, or an empty string.
std::string version_of_entry(const char* name) {
  const char* at = std::strstr(name, CRITERIA_SUFFIX);
  if (!at) return {};
  return std::string(name, static_cast<std::size_t>(at - name));
}

// Compares by number, so 1.8.9 comes before 1.8.13, which plain text order would reverse. Names
// with equal numbers, or without three of them, fall back to text order.
bool version_less(const std::string& a, const std::string& b) {
  int x[3], y[3];
  if (std::sscanf(a.c_str(), "%d.%d.%d", &x[0], &x[1], &x[2]) == 3 &&
      std::sscanf(b.c_str(), "%d.%d.%d", &y[0], &y[1], &y[2]) == 3) {
    for (int i = 0; i < 3; ++i)
      if (x[i] != y[i]) return x[i] < y[i];
  }
  return a < b;
}

std::string supported_list() {
  std::string supported;
  std::vector<std::string> names;
  // The limit on the count applies before sorting, so it keeps the first names in payload order.
  for (int i = 0; i < PAYLOAD_COUNT && static_cast<int>(names.size()) < SUPPORTED_VERSIONS_MAX; ++i) {
    std::string v = version_of_entry(payload_names[i]);
    if (!v.empty()) names.push_back(std::move(v));
  }
  std::stable_sort(names.begin(), names.end(), version_less);
  for (const std::string& v : names) {
    // Counts the ", " as well, so the list ends with a whole name.
    std::size_t grown = supported.size() + (supported.empty() ? 0 : 2) + v.size();
    if (grown > SUPPORTED_LIST_MAX) break;
    if (!supported.empty()) supported += ", ";
    supported += v;
  }
  return supported;
}

}  // namespace

const char* supported_versions() {
  static const std::string list = supported_list();
  return list.c_str();
}

int version_code(const char* release) {
  int major = 0, minor = 0, patch = 0;
  if (std::sscanf(release, "%d.%d.%d", &major, &minor, &patch) != 3) return 0;
  // 1.8.19 gives 10000 + 800 + 19 = 10819. Codes keep release order as long as minor and patch
  // stay below 100.
  return major * 10000 + minor * 100 + patch;
}

Validation validate_folder(const char* folder, ValidationLog* log) {
  if (log) log->clear();
  log_printf(log, "Directory: %s\n", folder);
  for (int i = 0; i < PAYLOAD_COUNT; ++i) {
    if (!std::strstr(payload_names[i], CRITERIA_SUFFIX)) continue;
    std::string version = version_of_entry(payload_names[i]).substr(0, RELEASE_NAME_MAX);
    log_printf(log, "  Checking Arduino %s:\n", version.c_str());
    ReleaseNumber release;
    bool pass = release_from_name(version.c_str(), release) &&
                criteria_check(log, folder, reinterpret_cast<const char*>(payload_data[i]), payload_sizes[i],
                               release);
    if (!pass) {
      log_printf(log, "    Does not match Arduino %s\n", version.c_str());
      continue;
    }
    log_printf(log, "    Found Arduino %s\n", version.c_str());
    // A refusal does not end the search: later releases are still tried, and each one that matches
    // meets the guard again.
    if (!downgrade_guard(log, folder)) continue;
    // Computed before the return moves version away.
    const int code = version_code(version.c_str());
    return Validation{std::move(version), code};
  }
  return Validation{};
}
