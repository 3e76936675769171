#include "package_texts.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string json(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string quoted(std::string_view text) { return "\"" + json(text) + "\""; }

// "PACKAGER:TOOL" of a required discovery or monitor.
bool split_reference(const std::string& value, std::string& packager, std::string& tool) {
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  packager = value.substr(0, colon);
  tool = value.substr(colon + 1);
  return !packager.empty() && !tool.empty();
}

std::vector<std::string> required(const Properties& platform, const std::string& prefix) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : platform)
    if (key.rfind(prefix, 0) == 0) keys.push_back(key);
  return keys;
}

}  // namespace

std::string joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view p : parts) out += p;
  return out;
}

Properties read_properties(const std::string& text) {
  Properties p;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    const std::string line = trimmed(std::string_view(text).substr(at, lf - at));
    at = lf + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    p[trimmed(line.substr(0, eq))] = trimmed(line.substr(eq + 1));
  }
  return p;
}

PackageFacts read_package_facts(const std::string& text, std::vector<std::string>& errors) {
  const Properties p = read_properties(text);
  PackageFacts f;
  const struct {
    const char* key;
    std::string* value;
  } fields[] = {{"package", &f.package},
                {"maintainer", &f.maintainer},
                {"website", &f.website},
                {"platform", &f.platform},
                {"programs", &f.programs_tool}};
  for (const auto& field : fields) {
    const auto it = p.find(field.key);
    if (it == p.end() || it->second.empty()) {
      errors.push_back(joined({PACKAGE_FACTS_FILE, ": ", field.key, "= is missing"}));
      continue;
    }
    *field.value = it->second;
  }
  // Names that become folder and file names of the client's packages/ tree.
  for (const std::string* name : {&f.package, &f.programs_tool})
    if (name->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") !=
        std::string::npos)
      errors.push_back(
          joined({PACKAGE_FACTS_FILE, ": \"", *name, "\" may hold only letters, digits, '_', '.' and '-'"}));
  return f;
}

std::vector<std::string> board_ids(const Properties& boards) {
  std::vector<std::string> ids;
  for (const auto& [key, value] : boards) {
    const std::size_t dot = key.find('.');
    if (dot != std::string::npos && key.compare(dot, std::string::npos, ".name") == 0)
      ids.push_back(key.substr(0, dot));
  }
  return ids;
}

void check_package_rules(const PackageFacts& facts, const Properties& boards, const Properties& platform,
                         const std::string& platform_text, const std::string& boards_text,
                         const std::vector<std::string>& tools, std::vector<std::string>& errors) {
  const std::set<std::string> have(tools.begin(), tools.end());
  for (const std::string& id : board_ids(boards)) {
    const std::string prefix = id + ".upload_port.";
    const bool identified = std::any_of(boards.begin(), boards.end(),
                                        [&](const auto& kv) { return kv.first.rfind(prefix, 0) == 0; });
    if (!identified)
      errors.push_back(
          joined({PACKAGE_BOARDS_FILE, ": board ", id, " has no upload_port identification (", id,
                  ".upload_port.0.KEY=VALUE, matched against the discovery's port properties)"}));
  }
  for (const char* kind : {"pluggable_discovery.required", "pluggable_monitor.required."}) {
    for (const std::string& key : required(platform, kind)) {
      std::string packager, tool;
      if (!split_reference(platform.at(key), packager, tool) || packager != facts.package ||
          !have.count(tool))
        errors.push_back(joined({PACKAGE_PLATFORM_FILE, ": ", key, "=", platform.at(key),
                                 " names no tool archive of package ", facts.package}));
    }
  }
  const std::string_view open = "{runtime.tools.", close = ".path}";
  for (const auto& [file, text] :
       {std::pair<std::string, const std::string*>{PACKAGE_PLATFORM_FILE, &platform_text},
        {PACKAGE_BOARDS_FILE, &boards_text}}) {
    for (std::size_t at = text->find(open); at != std::string::npos; at = text->find(open, at + 1)) {
      const std::size_t end = text->find(close, at);
      if (end == std::string::npos) break;
      const std::string tool = text->substr(at + open.size(), end - at - open.size());
      if (!have.count(tool))
        errors.push_back(joined(
            {file, ": {runtime.tools.", tool, ".path} names no tool archive of package ", facts.package}));
    }
  }
}

std::string package_index_json(const PackageFacts& facts, const std::string& email, const std::string& url,
                               const std::string& version, const std::string& architecture,
                               const Properties& boards, const Properties& platform,
                               const IndexArchive& platform_archive, const std::vector<IndexArchive>& tools) {
  auto archive_fields = [&](const IndexArchive& a) {
    return "\"url\": " + quoted(url + a.file) + ", \"archiveFileName\": " + quoted(a.file) +
           ", \"checksum\": " + quoted("SHA-256:" + a.sha256) +
           ", \"size\": " + quoted(std::to_string(a.size));
  };
  std::string boards_json, tools_deps, discovery_deps, monitor_deps, tools_json;
  for (const std::string& id : board_ids(boards))
    boards_json +=
        std::string(boards_json.empty() ? "" : ", ") + "{\"name\": " + quoted(boards.at(id + ".name")) + "}";
  for (const IndexArchive& t : tools) {
    tools_deps += std::string(tools_deps.empty() ? "" : ",\n") +
                  "            {\"packager\": " + quoted(facts.package) + ", \"name\": " + quoted(t.name) +
                  ", \"version\": " + quoted(version) + "}";
    tools_json += std::string(tools_json.empty() ? "" : ",\n") + "        {\"name\": " + quoted(t.name) +
                  ", \"version\": " + quoted(version) +
                  ", \"systems\": [\n            {\"host\": " + quoted(PACKAGE_HOST) + ", " +
                  archive_fields(t) + "}\n          ]}";
  }
  for (const auto& [key, value] : platform) {
    std::string packager, tool;
    if (!split_reference(value, packager, tool)) continue;
    const std::string dep = "{\"packager\": " + quoted(packager) + ", \"name\": " + quoted(tool) + "}";
    if (key.rfind("pluggable_discovery.required", 0) == 0)
      discovery_deps += std::string(discovery_deps.empty() ? "" : ", ") + dep;
    if (key.rfind("pluggable_monitor.required.", 0) == 0)
      monitor_deps += std::string(monitor_deps.empty() ? "" : ", ") + dep;
  }
  return "{\n  \"packages\": [\n    {\n      \"name\": " + quoted(facts.package) +
         ",\n      \"maintainer\": " + quoted(facts.maintainer) +
         ",\n      \"websiteURL\": " + quoted(facts.website) + ",\n      \"email\": " + quoted(email) +
         ",\n      \"help\": {\"online\": " + quoted(facts.website) +
         "},\n      \"platforms\": [\n        {\"name\": " + quoted(facts.platform) +
         ", \"architecture\": " + quoted(architecture) + ", \"version\": " + quoted(version) +
         ", \"category\": \"Contributed\",\n         " + archive_fields(platform_archive) +
         ",\n          \"help\": {\"online\": " + quoted(facts.website) + "},\n          \"boards\": [" +
         boards_json + "],\n          \"toolsDependencies\": [\n" + tools_deps +
         "\n          ],\n          \"discoveryDependencies\": [" + discovery_deps +
         "],\n          \"monitorDependencies\": [" + monitor_deps + "]}\n      ],\n      \"tools\": [\n" +
         tools_json + "\n      ]\n    }\n  ]\n}\n";
}
