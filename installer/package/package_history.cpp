/*
 * Joins the index of this build with the one already published, and parses and orders the versions
 * that this join depends on. index_with_history parses both texts, lets previous_package check the
 * old one whole, and only then reads its fields without further tests. Old platforms are copied
 * first, then each tool of this build is either tied to a published release with the same bytes or
 * added as a new entry, and the new platform goes last. Results are built in locals and moved out
 * at the end, so a refusal leaves the caller's output as it was.
 */
#include "package_history.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "fail_with.h"
#include "json_fields.h"

namespace {

// Takes a plain decimal number: "0" passes, while "057", "-1" and "" do not. The target may be
// overwritten even when the answer is false, so callers pass a scratch value.
bool number(std::string_view text, std::uint64_t* out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // from_chars stops at the first non-digit without an error, so the comparison of `end` is what
  // refuses "1x". The last test refuses 9223372036854775808 (2^63), which still fits 64 bits.
  return ec == std::errc() && end == text.data() + text.size() && *out < (std::uint64_t{1} << 63);
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An entry of the previous index that can be kept as it is: the fields a
// client reads are there, as text.
bool archive_ok(const OrderedJson& j) {
  return j.is_object() && text_field(j, "url") && text_field(j, "archiveFileName") &&
         text_field(j, "checksum") && text_field(j, "size");
}

bool version_ok(const OrderedJson& j) {
  ReleaseVersion v;
  // The field test comes first because reading a missing key of a const object is undefined and
  // get throws on a value that is not text.
  return text_field(j, "version") && release_version_parse(j["version"].get<std::string>(), &v);
}

// Compares by order and not by spelling, so "1.58", "1.58.0" and "1.58.0+b7" are one release.
bool same_version(const std::string& a, const std::string& b) {
  ReleaseVersion va, vb;
  return release_version_parse(a, &va) && release_version_parse(b, &vb) &&
         release_version_compare(va, vb) == 0;
}

// Names an entry that has just failed its checks, so either field may be absent and shows as "?".
std::string entry_name(const OrderedJson& j) {
  return (text_field(j, "name") ? j["name"].get<std::string>() : "?") + " " +
         (text_field(j, "version") ? j["version"].get<std::string>() : "?");
}

// The one package of `index`, checked whole.
bool previous_package(const OrderedJson& index, const std::string& name, OrderedJson* package,
                      std::string* err) {
  if (!index.is_object() || !index.contains("packages") || !index["packages"].is_array())
    return fail_with(err, "the previous index has no \"packages\" list");
  if (index["packages"].size() != 1 || !index["packages"][0].is_object())
    return fail_with(err, "the previous index holds " + std::to_string(index["packages"].size()) +
                              " packages; only an index of package " + name + " alone can be extended");
  const OrderedJson& p = index["packages"][0];
  if (!text_field(p, "name") || p["name"] != name)
    return fail_with(err, "the previous index is package " +
                              (text_field(p, "name") ? p["name"].get<std::string>() : "?") + "'s, not " +
                              name + "'s");
  for (const char* list : {"platforms", "tools"})
    if (!p.contains(list) || !p[list].is_array())
      return fail_with(err, std::string("the previous index has no ") + list);
  for (const OrderedJson& platform : p["platforms"]) {
    // archive_ok goes first because it proves that the entry is an object, which the lookups after
    // it need.
    if (!archive_ok(platform) || !text_field(platform, "name") || !text_field(platform, "architecture") ||
        !version_ok(platform) || !platform.contains("toolsDependencies") ||
        !platform["toolsDependencies"].is_array())
      return fail_with(err,
                       "the previous index's platform " + entry_name(platform) + " cannot be kept as it is");
    for (const OrderedJson& d : platform["toolsDependencies"])
      if (!d.is_object() || !text_field(d, "packager") || !text_field(d, "name") || !text_field(d, "version"))
        return fail_with(err, "the previous index's platform " + entry_name(platform) +
                                  " has a tool dependency that cannot be kept as it is");
  }
  for (const OrderedJson& tool : p["tools"]) {
    bool ok = tool.is_object() && text_field(tool, "name") && version_ok(tool) && tool.contains("systems") &&
              tool["systems"].is_array();
    // The systems are walked only once the tool is known to have a list of them; an empty list
    // passes.
    if (ok)
      for (const OrderedJson& s : tool["systems"]) ok = ok && archive_ok(s) && text_field(s, "host");
    if (!ok)
      return fail_with(err, "the previous index's tool " + entry_name(tool) + " cannot be kept as it is");
  }
  *package = p;
  return true;
}

}  // namespace

bool release_version_parse(std::string_view text, ReleaseVersion* out) {
  ReleaseVersion v;
  // This cut has to precede the search for a dash: in "1.0+a-b" the dash belongs to the metadata.
  const std::size_t plus = text.find('+');  // build metadata orders nothing
  if (plus != std::string_view::npos) text = text.substr(0, plus);
  const std::size_t dash = text.find('-');
  // Only the first dash splits, so "1.0-a-b" has the single identifier "a-b". Without a dash,
  // substr takes the whole text.
  std::string_view core = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    for (;;) {
      const std::string_view id = pre.substr(0, pre.find('.'));
      // An empty identifier comes from "1.57-", "1.57-a..b" or a dot at the end.
      if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
          }))
        return false;
      v.pre.emplace_back(id);
      if (id.size() == pre.size()) break;
      pre.remove_prefix(id.size() + 1);
    }
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::string_view part = core.substr(0, core.find('.'));
    if (!number(part, parts[i])) return false;
    // The part is all that remains, so numbers not given keep their 0: "1.57" ends on the second
    // round with patch 0.
    if (part.size() == core.size()) {
      *out = std::move(v);
      return true;
    }
    core.remove_prefix(part.size() + 1);
  }
  return false;  // a fourth number
}

int release_version_compare(const ReleaseVersion& a, const ReleaseVersion& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release comes after its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  // The first identifier that differs decides.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    if (x == y) continue;
    const bool nx = is_digits(x), ny = is_digits(y);
    // The shorter run of digits is the smaller number, and equal lengths compare as text. So rc.2
    // comes before rc.10, and no length can overflow.
    if (nx && ny) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
    // A numeric identifier comes before one with letters: 1.0-1 before 1.0-a.
    if (nx != ny) return nx ? -1 : 1;
    return x < y ? -1 : 1;
  }
  // All shared identifiers are equal, so the shorter list comes first: 1.57-rc before 1.57-rc.1.
  return a.pre.size() == b.pre.size() ? 0 : (a.pre.size() < b.pre.size() ? -1 : 1);
}

bool index_with_history(const std::string& fresh, const std::string& previous, bool replace,
                        IndexHistory* out, std::string* err) {
  // With exceptions off, bad JSON gives a discarded value that the next line tests.
  OrderedJson index = OrderedJson::parse(fresh, nullptr, false);
  if (index.is_discarded()) return fail_with(err, "this build's index is not JSON");
  // These are references into `index`, so changes to the dependencies and lists below reach the
  // text that is written.
  OrderedJson& package = index["packages"][0];
  OrderedJson& platform = package["platforms"][0];
  const std::string name = package["name"], version = platform["version"];
  IndexHistory result;
  if (!previous.empty()) {
    const OrderedJson old = OrderedJson::parse(previous, nullptr, false);
    if (old.is_discarded()) return fail_with(err, "the previous index is not valid JSON");
    OrderedJson kept;
    if (!previous_package(old, name, &kept, err)) return false;

    OrderedJson platforms = OrderedJson::array();
    for (const OrderedJson& p : kept["platforms"]) {
      if (p["architecture"] == platform["architecture"] && same_version(p["version"], version)) {
        if (!replace)
          return fail_with(
              err, std::string("release ")
                       .append(version)
                       .append(" of ")
                       .append(name)
                       .append(":")
                       .append(platform["architecture"].get<std::string>())
                       .append(" is in the previous index already (as ")
                       .append(p["version"].get<std::string>())
                       .append("); give it a new version, or --replace to publish it again in its place"));
        // The old entry is dropped here and this build's is appended below, so a replaced release
        // moves to the end of the list.
        continue;
      }
      platforms.push_back(p);
    }
    OrderedJson tools = kept["tools"];
    for (OrderedJson& dependency : platform["toolsDependencies"]) {
      const OrderedJson* built = nullptr;
      for (const OrderedJson& t : package["tools"])
        if (t["name"] == dependency["name"]) built = &t;
      if (!built) continue;  // a discovery or monitor of another packager
      // package_index_json writes one system for each tool, so the first is the only one.
      const OrderedJson& system = (*built)["systems"][0];
      // The same bytes published before: that release, its archive and its
      // address, so an upgrade downloads nothing of it again.
      const OrderedJson* same = nullptr;
      // The version plays no part in the match, and the last match wins. If arm has the same bytes
      // in 1.57 and 1.58, the new platform depends on arm 1.57 and no arm 1.58 entry is added.
      for (const OrderedJson& t : tools)
        if (t["name"] == dependency["name"])
          for (const OrderedJson& s : t["systems"])
            if (s["host"] == system["host"] && s["checksum"] == system["checksum"] &&
                s["size"] == system["size"])
              same = &t;
      // `same` points into `tools`, so it is used up before anything below erases from that list
      // or appends to it.
      if (same) {
        for (const OrderedJson& s : (*same)["systems"])
          if (s["host"] == system["host"])
            result.reused.push_back(
                {dependency["name"], (*same)["version"], s["archiveFileName"], system["archiveFileName"]});
        dependency["version"] = (*same)["version"];
        continue;
      }
      // No entry of this name has these bytes for this host, so one with the same version is a
      // conflict. erase returns the next position, which is why only the other branch advances.
      for (auto it = tools.begin(); it != tools.end();) {
        if ((*it)["name"] == dependency["name"] && same_version((*it)["version"], dependency["version"])) {
          if (!replace)
            return fail_with(err,
                             "tool " + dependency["name"].get<std::string>() + " " +
                                 dependency["version"].get<std::string>() +
                                 " is in the previous index already with other bytes; give the release a new "
                                 "version, or --replace to publish it again in its place");
          it = tools.erase(it);
        } else {
          ++it;
        }
      }
      tools.push_back(*built);
    }
    // This waits until the loop has rewritten the dependency versions. It must also come before
    // the list in `package` is replaced, because that destroys what `platform` refers to.
    platforms.push_back(platform);
    package["platforms"] = platforms;
    package["tools"] = tools;
  }
  // The set sorts the names and lists an archive named twice only once. A first release passes
  // through here too.
  std::set<std::string> archives;
  for (const OrderedJson& p : package["platforms"]) archives.insert(p["archiveFileName"].get<std::string>());
  for (const OrderedJson& t : package["tools"])
    for (const OrderedJson& s : t["systems"]) archives.insert(s["archiveFileName"].get<std::string>());
  result.archives.assign(archives.begin(), archives.end());
  result.index = index.dump(2) + "\n";
  *out = std::move(result);
  return true;
}
