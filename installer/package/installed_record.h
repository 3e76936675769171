// installed.json: what the Boards Manager clients keep beside a platform
// they installed, as they read it from the index. With it, a client with no
// index at hand names the platform as the package does and knows its tools.
// The package build writes it for kestrokit --ide2, which lays it beside
// the platform as the client's own install would.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The file's name, in the platform's folder.
constexpr const char* INSTALLED_RECORD_FILE = "installed.json";
/// The largest record read; ours is a few kilobytes.
constexpr std::size_t INSTALLED_RECORD_MAX = 1 << 20;

/// The record of release `version` of platform `architecture` of the one
/// package of `index` (the index text as published), fetched from
/// `index_url`: the package's facts, the release's entry and the entries
/// of the tools it depends on. False with `err` set when the index does not
/// hold them.
bool installed_record_json(const std::string& index, const std::string& index_url, const std::string& version,
                           const std::string& architecture, std::string& out, std::string* err);

/// What kestrokit needs of a record to lay the platform out.
struct InstalledRecord {
  std::string package, architecture, version;
  std::vector<std::pair<std::string, std::string>> tools;  ///< name, version, as the release depends on them
};

/// Reads a record as installed_record_json writes it. False with `err` set
/// when `text` is not one (not JSON, a field missing or not text, a name
/// that cannot be a folder's).
bool installed_record_read(std::string_view text, InstalledRecord& out, std::string* err);
