/*
 * Makes an installed-platform record from a package index, and reads such a record back. The
 * writer finds one release in the index, collects the entries of the tools it depends on and puts
 * both under a single package; the reader takes out just the names and versions needed to lay out
 * folders. Both check that a field is there before using it, and both assign `out` only after the
 * last check, so a failure leaves the caller's value as it was.
 */
#include "installed_record.h"

#include "fail_with.h"
#include "json_fields.h"
#include "package_texts.h"

namespace {

// The record's own names for the package's facts; the clients spell the
// website's key differently from the index.
void copy_package_facts(const OrderedJson& package, const std::string& index_url, OrderedJson& out) {
  // A fact the index lacks is left out of the record. The contains() test is needed because
  // `package` is const, and operator[] on a const object must not be given a missing key. Keys are
  // written in the order they are added here.
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"name", "name"},
                                 {"maintainer", "maintainer"},
                                 {"websiteURL", "websiteUrl"}})
    if (package.contains(from)) out[to] = package[from];
  out["Url"] = index_url;
  for (const char* key : {"email", "help"})
    if (package.contains(key)) out[key] = package[key];
}

}  // namespace

bool installed_record_json(const std::string& index, const std::string& index_url, const std::string& version,
                           const std::string& architecture, std::string& out, std::string* err) {
  // With nullptr and false the parser does not throw on malformed text but returns a discarded
  // value, which the next line tests.
  const OrderedJson j = OrderedJson::parse(index, nullptr, false);
  if (j.is_discarded() || !j.contains("packages") || !j["packages"].is_array() || j["packages"].size() != 1)
    return fail_with(err, "the index holds no one package");
  const OrderedJson& package = j["packages"][0];
  if (!package.contains("platforms") || !package["platforms"].is_array() || !package.contains("tools") ||
      !package["tools"].is_array())
    return fail_with(err, "the index's package has no platforms or tools");
  const OrderedJson* release = nullptr;
  // There is no break, so of two entries with the same version and architecture the last one is
  // used. `release` points into `j` and is valid only while `j` lives.
  for (const OrderedJson& p : package["platforms"])
    if (text_field(p, "version") && p["version"] == version && text_field(p, "architecture") &&
        p["architecture"] == architecture)
      release = &p;
  if (!release) return fail_with(err, "the index has no release " + version + " of " + architecture);
  OrderedJson record_package = OrderedJson::object();
  copy_package_facts(package, index_url, record_package);
  // A copy, because the parsed index is const and the record's entry gets a "deprecated" field of
  // its own.
  OrderedJson platform = *release;
  platform["deprecated"] = false;
  record_package["platforms"] = OrderedJson::array({platform});
  // Set before the loop so that a release with an empty dependency list still gets "tools": [] in
  // its record.
  record_package["tools"] = OrderedJson::array();
  if (!release->contains("toolsDependencies") || !(*release)["toolsDependencies"].is_array())
    return fail_with(err, "release " + version + " names no tools");
  for (const OrderedJson& d : (*release)["toolsDependencies"]) {
    const OrderedJson* tool = nullptr;
    // Name and version must both match: if the index lists a tool in versions 1 and 2 and the
    // release depends on 2, only the entry for 2 is copied. A dependency without a match fails the
    // whole record.
    for (const OrderedJson& t : package["tools"])
      if (text_field(t, "name") && text_field(d, "name") && t["name"] == d["name"] &&
          text_field(t, "version") && text_field(d, "version") && t["version"] == d["version"])
        tool = &t;
    if (!tool)
      return fail_with(err, "the index has no entry for a tool that release " + version + " depends on");
    record_package["tools"].push_back(*tool);
  }
  out = OrderedJson{{"packages", OrderedJson::array({record_package})}}.dump(2) + "\n";
  return true;
}

bool installed_record_read(std::string_view text, InstalledRecord& out, std::string* err) {
  // Tested before parsing, so an oversized text costs no parsing work. A text of exactly 1 << 20 =
  // 1048576 bytes is still read.
  if (text.size() > INSTALLED_RECORD_MAX) return fail_with(err, "the installed-platform record is too large");
  const OrderedJson j = OrderedJson::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("packages") || !j["packages"].is_array() ||
      j["packages"].size() != 1)
    return fail_with(err, "the installed-platform record holds no one package");
  const OrderedJson& package = j["packages"][0];
  if (!text_field(package, "name") || !package.contains("platforms") || !package["platforms"].is_array() ||
      package["platforms"].size() != 1)
    return fail_with(err, "the installed-platform record holds no one platform");
  const OrderedJson& platform = package["platforms"][0];
  if (!text_field(platform, "architecture") || !text_field(platform, "version") ||
      !platform.contains("toolsDependencies") || !platform["toolsDependencies"].is_array())
    return fail_with(err, "the installed-platform record's platform has no architecture, version or tools");
  InstalledRecord r;
  r.package = package["name"].get<std::string>();
  r.architecture = platform["architecture"].get<std::string>();
  r.version = platform["version"].get<std::string>();
  for (const OrderedJson& d : platform["toolsDependencies"]) {
    // One incomplete tool refuses the whole record; skipping it would give a tool list shorter
    // than the release's dependencies.
    if (!text_field(d, "name") || !text_field(d, "version"))
      return fail_with(err, "a tool of the installed-platform record has no name or version");
    r.tools.emplace_back(d["name"].get<std::string>(), d["version"].get<std::string>());
  }
  // Each becomes a folder's name below the data folder.
  bool names_ok = package_name_ok(r.package) && package_name_ok(r.architecture) && package_name_ok(r.version);
  // An empty tool list passes: toolsDependencies must be present as an array, but it may hold
  // nothing.
  for (const auto& [name, version] : r.tools)
    names_ok = names_ok && package_name_ok(name) && package_name_ok(version);
  if (!names_ok) return fail_with(err, "the installed-platform record names a folder that cannot be one");
  out = std::move(r);
  return true;
}
