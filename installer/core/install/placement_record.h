// What each release of the add-on placed, kept from one release's build to
// the next: an installer of a later release takes over a folder that an
// earlier one installed (a file that the earlier release created and the
// later one no longer places is the add-on's to remove), and still refuses
// a backup that names a path no release of the add-on placed.
//
// The text, one line per fact, fields separated by a tab (entry names hold
// no control characters):
//   kestrokit placements 1
//   release <add-on version>                      (starts a release's facts)
//   file <sha256> <path>                          (a file of these bytes placed at path)
//   member <ide release> <sha256> <jar path> <member>
//   remove <path>                                 (an obsolete file removed at path)
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

/// The facts of the releases a record holds, by path.
struct EarlierPlacements {
  struct At {
    bool file = false;                                     ///< a file placed there by some release
    std::vector<std::string> sha256;                       ///< the bytes it held, in each release
    std::vector<std::map<std::string, std::string>> jars;  ///< per release and IDE release: member, sha256
  };
  std::vector<std::string> releases;  ///< the add-on versions the record holds
  std::map<std::string, At> at;
};

/// Longest record read: the full-scale add-on writes about a megabyte per
/// release.
constexpr std::size_t PLACEMENT_RECORD_LIMIT = std::size_t{256} << 20;

/// Reads a record. False with `err` naming the line when it is not one
/// (a path that is absolute or has "." or ".." levels, a checksum that is
/// not 64 hex digits, a line of another kind, no header).
bool placement_record_parse(std::string_view text, EarlierPlacements& out, std::string* err);

/// The record of this payload's release (`version`, every IDE release it
/// supports, every library) followed by the earlier releases' record it
/// carries. False with `err` set when a plan cannot be made.
bool placement_record_text(const std::string& version, std::string_view earlier, std::string& out,
                           std::string* err);
