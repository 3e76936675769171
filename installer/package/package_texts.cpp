/*
 * Turns key=value texts into Properties maps, checks them against what the clients and build
 * engines need, and writes the package index. The checks append to `errors` and carry on, so one
 * run can report several faults; the caller has to look at that list before using the result.
 * check_package_rules compares references with the tools that exist, and check_build_recipes goes
 * on to the files inside those tools. Both, like package_index_json, take the boards from
 * board_ids, so a board without a name entry is not seen by them.
 */
#include "package_texts.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

namespace {

// Strips '\r' at the end as well, so a text with CRLF line ends reads like one with LF.
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// "PACKAGER:TOOL" of a required discovery or monitor.
bool split_reference(const std::string& value, std::string& packager, std::string& tool) {
  // Splits at the first colon, so "a:b:c" gives packager "a" and tool "b:c". Both outputs may be
  // written even when the answer is false because a side is empty.
  const std::size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  packager = value.substr(0, colon);
  tool = value.substr(colon + 1);
  return !packager.empty() && !tool.empty();
}

// The prefix is matched as plain text, so whether it ends in a dot decides if the bare key counts
// too.
std::vector<std::string> required(const Properties& platform, const std::string& prefix) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : platform)
    if (key.starts_with(prefix)) keys.push_back(key);
  return keys;
}

}  // namespace

// "." and ".." consist of allowed characters but mean folders in a path, so they are refused by
// name.
bool package_name_ok(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
             std::string_view::npos;
}

// Decodes one sequence per round: the first byte gives the number of bytes to follow and the top
// bits, and each following byte adds six more. C3 A9 starts with 3 and ends as (3 << 6) | 0x29 =
// 0xE9.
bool utf8_ok(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t n = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++at;
      continue;
    }
    // C0 and C1 could only start overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
    // cannot start a sequence; all of these end in the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // at + n is the last byte of the sequence, so it must lie inside the text before the loop
    // reads it.
    if (at + n >= text.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(text[at + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((n == 2 && code < 0x800) || (n == 3 && code < 0x10000) || (code >= 0xD800 && code <= 0xDFFF) ||
        code > 0x10FFFF)
      return false;
    at += n + 1;
  }
  return true;
}

// Adds up the sizes first so that the text is allocated once. The parts are only views;
// temporaries given in a call live until that call's full expression ends.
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
    // A last line without a newline ends at the size of the text, and `at` then passes the end and
    // stops the loop.
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    const std::string line = trimmed(std::string_view(text).substr(at, lf - at));
    at = lf + 1;
    // Only a '#' at the start of a line makes a comment; one after a value stays part of the
    // value.
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The first '=' splits, so "a=b=c" gives "b=c". A later line replaces an earlier one with the
    // same key, and package_layout counts on that when it appends the IDE 2.x keys to boards.txt.
    p[trimmed(line.substr(0, eq))] = trimmed(line.substr(eq + 1));
  }
  return p;
}

// Returns the facts even when some are faulty. A missing one stays empty and gets a single
// message, because the name check skips empty names.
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
    if (!name->empty() && !package_name_ok(*name))
      errors.push_back(
          joined({PACKAGE_FACTS_FILE, ": \"", *name, "\" may hold only ", PACKAGE_NAME_CHARACTERS}));
  // These three are free text, so any characters will do, but they go into JSON, which must be
  // UTF-8.
  for (const std::string* text : {&f.maintainer, &f.website, &f.platform})
    if (!utf8_ok(*text))
      errors.push_back(joined({PACKAGE_FACTS_FILE, ": \"", *text, "\" is not UTF-8 text"}));
  return f;
}

std::vector<std::string> board_ids(const Properties& boards) {
  std::vector<std::string> ids;
  for (const auto& [key, value] : boards) {
    const std::size_t dot = key.find('.');
    // What follows the first dot must be exactly ".name": "uno.name" gives "uno", while
    // "uno.menu.cpu.name" gives nothing. Each id returned therefore has its ".name" key, and
    // callers can use at() for it.
    if (dot != std::string::npos && key.compare(dot, std::string::npos, ".name") == 0)
      ids.push_back(key.substr(0, dot));
  }
  return ids;
}

// Takes each file both parsed and as raw text: the keys come from the maps, while the search for
// tool references runs over the text itself.
void check_package_rules(const PackageFacts& facts, const Properties& boards, const Properties& platform,
                         const std::string& platform_text, const std::string& boards_text,
                         const std::vector<std::string>& tools, std::vector<std::string>& errors) {
  const std::set<std::string> have(tools.begin(), tools.end());
  // A tool's name becomes its archive's file name and part of its URL.
  for (const std::string& tool : tools)
    if (!package_name_ok(tool) || !utf8_ok(tool))
      errors.push_back(
          joined({"tool \"", utf8_ok(tool) ? tool : "(not UTF-8)",
                  "\" (a folder of the tools): its name may hold only ", PACKAGE_NAME_CHARACTERS}));
  for (const std::string& id : board_ids(boards)) {
    if (!utf8_ok(boards.at(id + ".name")))
      errors.push_back(joined({PACKAGE_BOARDS_FILE, ": the name of board ", utf8_ok(id) ? id : "(not UTF-8)",
                               " is not UTF-8 text"}));
    // The dot at the end of the prefix and the full id keep board "a" from being satisfied by the
    // keys of board "ab".
    const std::string prefix = id + ".upload_port.";
    const bool identified = std::any_of(boards.begin(), boards.end(),
                                        [&](const auto& kv) { return kv.first.starts_with(prefix); });
    if (!identified)
      errors.push_back(
          joined({PACKAGE_BOARDS_FILE, ": board ", id, " has no upload_port identification (", id,
                  ".upload_port.0.KEY=VALUE, matched against the discovery's port properties)"}));
  }
  // Without these the client neither lists a Kestro board nor opens one.
  if (required(platform, "pluggable_discovery.required").empty())
    errors.push_back(joined({PACKAGE_PLATFORM_FILE, ": no pluggable_discovery.required.0=", facts.package,
                             ":TOOL: the client would find no Kestro board"}));
  if (!platform.count(std::string("pluggable_monitor.required.") + PACKAGE_PORT_PROTOCOL))
    errors.push_back(joined({PACKAGE_PLATFORM_FILE, ": no pluggable_monitor.required.", PACKAGE_PORT_PROTOCOL,
                             "=", facts.package, ":TOOL: the client could open no Kestro board"}));
  // The monitor prefix ends in a dot because a protocol name follows it. The discovery prefix has
  // none, so it also takes the key without a number.
  for (const char* kind : {"pluggable_discovery.required", "pluggable_monitor.required."}) {
    for (const std::string& key : required(platform, kind)) {
      std::string packager, tool;
      // A reference has to split into two parts, name this package and name one of its tools; a
      // tool of another packager is reported too.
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
      // With no closing part after this point, a later opening could not have one either.
      if (end == std::string::npos) break;
      // For "{runtime.tools.arm.path}" at 0, the closing part is at 18 and the opening is 15 long,
      // which leaves 3 characters: "arm".
      const std::string tool = text->substr(at + open.size(), end - at - open.size());
      if (!have.count(tool))
        errors.push_back(joined(
            {file, ": {runtime.tools.", tool, ".path} names no tool archive of package ", facts.package}));
    }
  }
}

namespace {

// What the build engines fill in themselves, by whole name or by prefix.
constexpr std::string_view ENGINE_KEYS[] = {"build.path",
                                            "build.project_name",
                                            "build.arch",
                                            "build.core.path",
                                            "build.system.path",
                                            "build.variant.path",
                                            "build.source.path",
                                            "build.fqbn",
                                            "build.board",
                                            "includes",
                                            "source_file",
                                            "object_file",
                                            "object_files",
                                            "archive_file",
                                            "archive_file_path",
                                            "preprocessed_file_path",
                                            "compiler.warning_flags",
                                            "software"};
constexpr std::string_view NOT_ALONE =
    " does not give (a menu's choice does not count: a build engine given the board alone has none)";
constexpr std::string_view ENGINE_PREFIXES[] = {"runtime.", "extra.time."};

// The "runtime." prefix takes in each {runtime.tools.NAME.path}, so those are never reported as
// missing keys; whether the tool exists is checked elsewhere.
bool engine_fills(std::string_view name) {
  return std::find(std::begin(ENGINE_KEYS), std::end(ENGINE_KEYS), name) != std::end(ENGINE_KEYS) ||
         std::any_of(std::begin(ENGINE_PREFIXES), std::end(ENGINE_PREFIXES),
                     [&](std::string_view p) { return name.starts_with(p); });
}

// `text` with every {NAME} that `keys` gives replaced, as often as the
// values themselves hold names (a bounded number of rounds: a key that
// names itself must not loop).
std::string expanded(std::string text, const Properties& keys) {
  // One round is a single pass that does not look again at what it has put in; the next round
  // does. With a={b} and b=x, "{a}" becomes "{b}", then "x", and a third round changes nothing and
  // stops. The bound also limits growth: a={a}{a} at most doubles each round.
  for (int round = 0; round < 10; ++round) {
    bool changed = false;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t open = text.find('{', at);
      const std::size_t close = open == std::string::npos ? open : text.find('}', open);
      // A brace that is never closed ends the pass, and the rest of the text is added unchanged
      // after the loop.
      if (close == std::string::npos) break;
      out.append(text, at, open - at);
      const auto it = keys.find(text.substr(open + 1, close - open - 1));
      if (it != keys.end()) {
        out += it->second;
        changed = true;
      } else {
        // An unknown name keeps its braces, because check_build_recipes finds the missing keys by
        // looking for them in the result.
        out.append(text, open, close - open + 1);
      }
      at = close + 1;
    }
    out.append(text, std::min(at, text.size()), std::string::npos);
    text = std::move(out);
    if (!changed) break;
  }
  return text;
}

}  // namespace

// Builds the keys that hold for each board alone, expands its recipes with them, and then checks
// two things in each line: that no name is left which nobody fills, and that the program it starts
// is a file of its tool.
void check_build_recipes(const Properties& boards, const Properties& platform, const ToolFiles& tools,
                         std::vector<std::string>& errors) {
  const std::string_view tool_open = "{runtime.tools.", tool_close = ".path}";
  for (const std::string& id : board_ids(boards)) {
    // The board's own keys over the platform's; a menu's choice is not
    // made when only the board is given.
    Properties keys = platform;
    // "uno.build.mcu" is stored as "build.mcu", over a platform key of the same name. A board's
    // menu keys are left out, so a recipe that needs one is reported.
    const std::string prefix = id + ".";
    for (const auto& [key, value] : boards)
      if (key.starts_with(prefix) && !key.starts_with(prefix + "menu."))
        keys[key.substr(prefix.size())] = value;
    // KEY.linux replaces KEY on this host, as the engines read it.
    for (const auto& [key, value] : Properties(keys))
      if (key.ends_with(".linux")) keys[key.substr(0, key.size() - 6)] = value;
    for (const auto& [key, pattern] : keys) {
      // A key such as recipe.x.pattern.linux does not end in ".pattern", so it is checked only
      // through the key whose value it has replaced.
      if (!key.starts_with("recipe.") || !(key.ends_with(".pattern") || key == "recipe.preproc.macros"))
        continue;
      const std::string line = expanded(pattern, keys);
      // Holds the names already reported, so one used several times in a recipe gives one message.
      std::set<std::string> named;
      for (std::size_t at = line.find('{'); at != std::string::npos; at = line.find('{', at + 1)) {
        const std::size_t close = line.find('}', at);
        if (close == std::string::npos) break;
        const std::string name = line.substr(at + 1, close - at - 1);
        const bool shell = at > 0 && line[at - 1] == '$';  // ${HOME} is the shell's
        if (!shell && !engine_fills(name) && named.insert(name).second)
          errors.push_back(
              joined({PACKAGE_PLATFORM_FILE, ": ", key, " needs {", name, "}, which board ", id, NOT_ALONE}));
      }
      // The program the recipe runs: its first word, quoted or not.
      const std::size_t start = line.find_first_not_of(" \"");
      // Only a recipe whose first word starts with a tool reference has its program checked.
      if (start == std::string::npos || line.compare(start, tool_open.size(), tool_open) != 0) continue;
      const std::size_t name_end = line.find(tool_close, start);
      if (name_end == std::string::npos) continue;
      const std::string tool = line.substr(start + tool_open.size(), name_end - start - tool_open.size());
      std::size_t path_at = name_end + tool_close.size();
      while (path_at < line.size() && line[path_at] == '/') ++path_at;
      // For "{runtime.tools.arm.path}/bin/gcc" in quotes, `start` is 1, `name_end` 19 and
      // `path_at` 26 after the slash, and the closing quote at 33 leaves "bin/gcc". When neither a
      // space nor a quote follows, the huge length is cut to the rest of the line.
      const std::string program = line.substr(path_at, line.find_first_of(" \"", path_at) - path_at);
      const auto files = tools.find(tool);
      if (files == tools.end() || program.empty()) continue;  // an unknown tool is named by the package rules
      // The program must equal a listed path below the tool's folder, so "bin/gcc" does not match
      // a file listed as "gcc".
      if (std::find(files->second.begin(), files->second.end(), program) == files->second.end())
        errors.push_back(joined({PACKAGE_PLATFORM_FILE, ": ", key, " runs ", program, " of tool ", tool,
                                 " for board ", id, ", and that tool's archive has no such file"}));
    }
  }
}

bool package_index_json(const PackageFacts& facts, const std::string& email, const std::string& url,
                        const std::string& version, const std::string& architecture, const Properties& boards,
                        const Properties& platform, const IndexArchive& platform_archive,
                        const std::vector<IndexArchive>& tools, std::string& out, std::string* err) {
  using OrderedJson = nlohmann::ordered_json;
  // Writes the same four fields that archive_ok demands of a published entry, the size as text
  // among them. Nothing is put between `url` and the file name, so `url` has to bring its own
  // final slash.
  auto archive_fields = [&](OrderedJson& j, const IndexArchive& a) {
    j["url"] = url + a.file;
    j["archiveFileName"] = a.file;
    j["checksum"] = "SHA-256:" + a.sha256;
    j["size"] = std::to_string(a.size);
  };
  // An ordered_json writes its fields in the order they are added, so the order of these
  // statements is the order in the file.
  OrderedJson platform_json;
  platform_json["name"] = facts.platform;
  platform_json["architecture"] = architecture;
  platform_json["version"] = version;
  platform_json["category"] = "Contributed";
  archive_fields(platform_json, platform_archive);
  platform_json["help"] = {{"online", facts.website}};
  platform_json["boards"] = OrderedJson::array();
  for (const std::string& id : board_ids(boards))
    platform_json["boards"].push_back({{"name", boards.at(id + ".name")}});
  // Starts as an empty list and not as null: without tools it would otherwise be written as null,
  // and previous_package would refuse this index at the next release.
  platform_json["toolsDependencies"] = OrderedJson::array();
  OrderedJson tools_json = OrderedJson::array();
  // Each tool gets the platform's version and one system here. index_with_history reads that first
  // system and may then point the dependency at an older release with the same bytes.
  for (const IndexArchive& t : tools) {
    platform_json["toolsDependencies"].push_back(
        {{"packager", facts.package}, {"name", t.name}, {"version", version}});
    OrderedJson system;
    system["host"] = PACKAGE_HOST;
    archive_fields(system, t);
    tools_json.push_back({{"name", t.name}, {"version", version}, {"systems", OrderedJson::array({system})}});
  }
  platform_json["discoveryDependencies"] = OrderedJson::array();
  platform_json["monitorDependencies"] = OrderedJson::array();
  for (const auto& [key, value] : platform) {
    std::string packager, tool;
    // Lets through any value with a colon between two non-empty parts, web addresses included, so
    // the key's prefix below decides what is a dependency.
    if (!split_reference(value, packager, tool)) continue;
    const OrderedJson dep = {{"packager", packager}, {"name", tool}};
    if (key.starts_with("pluggable_discovery.required"))
      platform_json["discoveryDependencies"].push_back(dep);
    if (key.starts_with("pluggable_monitor.required.")) platform_json["monitorDependencies"].push_back(dep);
  }
  OrderedJson package;
  package["name"] = facts.package;
  package["maintainer"] = facts.maintainer;
  package["websiteURL"] = facts.website;
  package["email"] = email;
  package["help"] = {{"online", facts.website}};
  package["platforms"] = OrderedJson::array({platform_json});
  package["tools"] = tools_json;
  const OrderedJson index = {{"packages", OrderedJson::array({package})}};
  try {
    // dump throws when a string is not UTF-8. The output is then cleared, so that no text from
    // before is left in it to be taken for an index.
    out = index.dump(2) + "\n";
  } catch (const OrderedJson::exception& e) {
    out.clear();
    if (err) *err = std::string("the index cannot be written as JSON: ") + e.what();
    return false;
  }
  return true;
}
