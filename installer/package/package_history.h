// Releases over time: the index a build writes keeps every release that the
// index already published holds, and a tool keeps its published version
// while its archive's bytes stay the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// A version as the Boards Manager clients order them: semantic versions,
/// with a missing minor or patch number taken as 0 ("1.57" is 1.57.0), and
/// a pre-release ("1.58-rc1") before its release.
struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  ///< the dot-separated pre-release identifiers
};

/// False when `text` is not such a version (or a number passes 2^63).
bool release_version_parse(std::string_view text, ReleaseVersion* out);

/// <0, 0 or >0 as `a` comes before, with or after `b`.
int release_version_compare(const ReleaseVersion& a, const ReleaseVersion& b);

/// A tool of this build whose archive holds the bytes of a release already
/// published: it keeps that release's version and archive.
struct ReusedTool {
  std::string name;
  std::string version;        ///< the published release's
  std::string archive;        ///< the published archive's file name
  std::string built_archive;  ///< the file name this build gave the same bytes
};

struct IndexHistory {
  std::string index;                  ///< the index with every release
  std::vector<ReusedTool> reused;     ///< tools that keep a published release
  std::vector<std::string> archives;  ///< every archive file the index names, sorted
};

/// `fresh` (the index of this build's release alone, as package_index_json
/// writes it) joined with `previous` (the index now published; empty for a
/// first release): every platform and tool entry of `previous` as it is,
/// then this release, whose tools take the version of a published release
/// of the same name whose archive has the same SHA-256 and size. Refused,
/// with `err` naming why: a `previous` that is not JSON or not an index of
/// this package alone, an entry it cannot keep as it is (a field missing or
/// not text, a version that is not a version), and a release of this
/// version (or a changed tool of this version) already published, unless
/// `replace` says to publish it again in its place.
bool index_with_history(const std::string& fresh, const std::string& previous, bool replace,
                        IndexHistory* out, std::string* err);
