/*
 * Checks the version order on a sorted list, then the joining of indexes on small ones built by
 * fresh(). A checksum there comes from a short tag, so the same tag in two releases stands for
 * unchanged bytes. The test of kept releases is a chain in which the index written by one step is
 * the published index of the next, so its steps cannot be reordered.
 */
#include "package_history.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using OrderedJson = nlohmann::ordered_json;

// A one-release index as the build writes it: the platform at `version`,
// and one tool per (name, checksum) at that version.
std::string fresh(const std::string& version, const std::vector<std::pair<std::string, std::string>>& tools,
                  const std::string& package = "kestro") {
  OrderedJson platform = {{"name", "K"},
                          {"architecture", "avr"},
                          {"version", version},
                          {"url", "https://k/kestro-avr-" + version + ".tar.gz"},
                          {"archiveFileName", "kestro-avr-" + version + ".tar.gz"},
                          {"checksum", "SHA-256:p" + version},
                          {"size", "10"},
                          {"toolsDependencies", OrderedJson::array()}};
  OrderedJson tool_list = OrderedJson::array();
  for (const auto& [name, sum] : tools) {
    platform["toolsDependencies"].push_back({{"packager", package}, {"name", name}, {"version", version}});
    // The file name holds the version but the checksum does not. Building the same tag at 1.57 and
    // 1.58 therefore gives one content under two names, which is the case that reuse is about.
    const std::string file = std::string(name).append("-").append(version).append("-x86_64-linux-gnu.tar.gz");
    tool_list.push_back({{"name", name},
                         {"version", version},
                         {"systems", OrderedJson::array({{{"host", "x86_64-linux-gnu"},
                                                          {"url", "https://k/" + file},
                                                          {"archiveFileName", file},
                                                          {"checksum", "SHA-256:" + sum},
                                                          {"size", "5"}}})}});
  }
  // The lists are spelled with array() because a brace list made only of name and value pairs
  // would become an object.
  OrderedJson index = {{"packages", OrderedJson::array({{{"name", package},
                                                         {"maintainer", "K"},
                                                         {"platforms", OrderedJson::array({platform})},
                                                         {"tools", tool_list}}})}};
  return index.dump(2);
}

std::string versions(const OrderedJson& list) {
  std::string out;
  for (const OrderedJson& e : list)
    out += e["name"].get<std::string>() + "@" + e["version"].get<std::string>() + " ";
  return out;
}

TEST(PackageHistoryTest, VersionsOrderAsTheClientsOrderThem) {
  // Each neighbouring pair pins a rule: 1.8.5 before 1.8.19 and rc.2 before rc.10 need numeric
  // order, and 1.57-rc.10 before 1.57 puts the pre-release first.
  const char* ascending[] = {"0.9",        "1.8.5", "1.8.19", "1.57-rc.1", "1.57-rc.2",
                             "1.57-rc.10", "1.57",  "1.57.1", "1.58",      "10.0"};
  // Comparing neighbours both ways also catches a comparison that gives the same sign for either
  // order.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    ReleaseVersion a, b;
    ASSERT_TRUE(release_version_parse(ascending[i], &a)) << ascending[i];
    ASSERT_TRUE(release_version_parse(ascending[i + 1], &b)) << ascending[i + 1];
    EXPECT_LT(release_version_compare(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(release_version_compare(b, a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  ReleaseVersion a, b;
  ASSERT_TRUE(release_version_parse("1.57", &a));
  // The missing patch number counts as 0 and the build metadata is ignored, so the two are equal.
  ASSERT_TRUE(release_version_parse("1.57.0+build7", &b));
  EXPECT_EQ(release_version_compare(a, b), 0);
  // Among these, "1.057" has a leading zero, "1.57-" an empty identifier, and the twenty nines do
  // not fit 64 bits.
  for (const char* bad :
       {"", "1..2", "1.2.3.4", "v1.57", "1.057", "1.57-", "1.57-a..b", "99999999999999999999", "1.x"})
    EXPECT_FALSE(release_version_parse(bad, &a)) << bad;
}

TEST(PackageHistoryTest, EachReleaseIsKeptAndUnchangedToolsKeepTheirRelease) {
  IndexHistory first, second, third;
  std::string err;
  ASSERT_TRUE(
      index_with_history(fresh("1.57", {{"arm", "A"}, {"kestro_tools", "T"}}), "", false, &first, &err));
  // The order is by byte, where '-' sorts before '_', so kestro-avr precedes kestro_tools.
  EXPECT_EQ(first.archives,
            (std::vector<std::string>{"arm-1.57-x86_64-linux-gnu.tar.gz", "kestro-avr-1.57.tar.gz",
                                      "kestro_tools-1.57-x86_64-linux-gnu.tar.gz"}));
  // 1.58: arm's bytes are those of 1.57, kestro_tools' changed.
  ASSERT_TRUE(index_with_history(fresh("1.58", {{"arm", "A"}, {"kestro_tools", "T2"}}), first.index, false,
                                 &second, &err))
      << err;
  const OrderedJson index = OrderedJson::parse(second.index)["packages"][0];
  EXPECT_EQ(versions(index["platforms"]), "K@1.57 K@1.58 ");
  EXPECT_EQ(index["platforms"][0], OrderedJson::parse(first.index)["packages"][0]["platforms"][0])
      << "kept as it was";
  // The new platform points at the published arm 1.57, while the changed tool takes the new
  // version.
  EXPECT_EQ(versions(index["platforms"][1]["toolsDependencies"]), "arm@1.57 kestro_tools@1.58 ");
  EXPECT_EQ(versions(index["tools"]), "arm@1.57 kestro_tools@1.57 kestro_tools@1.58 ");
  ASSERT_EQ(second.reused.size(), 1u);
  EXPECT_EQ(second.reused[0].archive, "arm-1.57-x86_64-linux-gnu.tar.gz");
  EXPECT_EQ(second.reused[0].built_archive, "arm-1.58-x86_64-linux-gnu.tar.gz");
  // Two platform archives, arm 1.57, and kestro_tools 1.57 and 1.58 make five; arm 1.58 is not
  // among them.
  EXPECT_EQ(second.archives.size(), 5u);
  EXPECT_TRUE(std::find(second.archives.begin(), second.archives.end(), "arm-1.58-x86_64-linux-gnu.tar.gz") ==
              second.archives.end());

  // 1.58 again: refused; with replace, it takes the place of the first 1.58.
  EXPECT_FALSE(index_with_history(fresh("1.58.0", {{"arm", "A"}, {"kestro_tools", "T3"}}), second.index,
                                  false, &third, &err));
  // "1.58.0" and "1.58" are the same release, and the message gives both spellings so that the
  // clash can be understood.
  EXPECT_NE(err.find("release 1.58.0 of kestro:avr is in the previous index already (as 1.58)"),
            std::string::npos)
      << err;
  ASSERT_TRUE(index_with_history(fresh("1.58", {{"arm", "A"}, {"kestro_tools", "T3"}}), second.index, true,
                                 &third, &err))
      << err;
  const OrderedJson replaced = OrderedJson::parse(third.index)["packages"][0];
  EXPECT_EQ(versions(replaced["platforms"]), "K@1.57 K@1.58 ");
  // The entry with T2 is gone and the one with T3 stands in its place, so there is still one
  // kestro_tools 1.58.
  EXPECT_EQ(versions(replaced["tools"]), "arm@1.57 kestro_tools@1.57 kestro_tools@1.58 ");
  EXPECT_EQ(replaced["tools"][2]["systems"][0]["checksum"], "SHA-256:T3");
}

TEST(PackageHistoryTest, AnIndexThatIsNotOursToExtendIsRefusedByName) {
  // A sound 1.57 index that a 1.58 build could extend. The edited copies below each break one
  // rule, so a refusal can only come from that edit.
  const std::string ours = fresh("1.57", {{"arm", "A"}});
  OrderedJson missing_size = OrderedJson::parse(ours);
  missing_size["packages"][0]["platforms"][0].erase("size");
  OrderedJson bad_version = OrderedJson::parse(ours);
  // "latest" is text, so it passes the field test and fails as a version.
  bad_version["packages"][0]["tools"][0]["version"] = "latest";
  OrderedJson two = OrderedJson::parse(ours);
  two["packages"].push_back(two["packages"][0]);
  const struct {
    std::string previous, error;
  } cases[] = {
      {"{\"packages\": [", "the previous index is not valid JSON"},
      {"{\"packages\": [{\"name\": \"k\\xff\"}]}", "the previous index is not valid JSON"},
      {"[]", "the previous index has no \"packages\" list"},
      {fresh("1.57", {{"arm", "A"}}, "other"), "the previous index is package other's, not kestro's"},
      {two.dump(),
       "the previous index holds 2 packages; only an index of package kestro alone can be extended"},
      {missing_size.dump(), "the previous index's platform K 1.57 cannot be kept as it is"},
      {bad_version.dump(), "the previous index's tool arm latest cannot be kept as it is"},
  };
  for (const auto& c : cases) {
    // Both are new for each case, so no message carries over to the next.
    IndexHistory out;
    std::string err;
    EXPECT_FALSE(index_with_history(fresh("1.58", {{"arm", "A"}}), c.previous, false, &out, &err))
        << c.previous;
    // The whole message is compared, which also shows which check refused the index.
    EXPECT_EQ(err, c.error) << c.previous;
  }
}

}  // namespace
