// The Boards Manager package's texts: the vendor's facts, the platform's
// boards.txt and platform.txt, the rules a package must keep, and the index
// that names the archives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

/// The staging tree's IDE 2.x folder and its files (ide2/package.txt holds
/// the package's name, maintainer, website, platform name and the name of
/// the tool that carries the top-level programs).
constexpr const char* PACKAGE_FACTS_FILE = "ide2/package.txt";
constexpr const char* PACKAGE_BOARDS_FILE = "ide2/boards.txt";
constexpr const char* PACKAGE_PLATFORM_FILE = "ide2/platform.txt";
/// The protocol that kestro_discovery reports Kestro ports under, for
/// which the platform must require a monitor.
constexpr const char* PACKAGE_PORT_PROTOCOL = "kestro";
/// The one host the tool archives are built for.
constexpr const char* PACKAGE_HOST = "x86_64-linux-gnu";

/// What a name may hold where it becomes part of a file name or a URL (a
/// tool's name, the architecture, the version): letters, digits, '_', '.'
/// and '-', not "." or "..", and not empty.
constexpr const char* PACKAGE_NAME_CHARACTERS = "letters, digits, '_', '.' and '-'";
bool package_name_ok(std::string_view name);

/// True when `text` is valid UTF-8 (what JSON text must be).
bool utf8_ok(std::string_view text);

/// The parts one after the other, in one allocation.
std::string joined(std::initializer_list<std::string_view> parts);

/// KEY=VALUE lines, comments (#) and blank lines skipped; a later key
/// replaces an earlier one, as the client reads them.
using Properties = std::map<std::string, std::string>;
Properties read_properties(const std::string& text);

struct PackageFacts {
  std::string package, maintainer, website, platform, programs_tool;
};

/// Reads ide2/package.txt's text; each missing or malformed fact is added
/// to `errors`, naming the file and the key.
PackageFacts read_package_facts(const std::string& text, std::vector<std::string>& errors);

/// The boards of a boards.txt (every KEY.name), in name order of their keys.
std::vector<std::string> board_ids(const Properties& boards);

/// The rules the client needs kept, each broken one added to `errors` with
/// the file and the rule: every board identifies its port
/// (KEY.upload_port.N.PROPERTY) and has a UTF-8 name; the platform requires
/// a discovery and the monitor of the Kestro protocol; every required
/// discovery, monitor and {runtime.tools.NAME.path} names a tool in `tools`
/// of this package; every tool's name is a package_name_ok name.
void check_package_rules(const PackageFacts& facts, const Properties& boards, const Properties& platform,
                         const std::string& platform_text, const std::string& boards_text,
                         const std::vector<std::string>& tools, std::vector<std::string>& errors);

/// The files of each tool archive, by tool name: paths inside the tool's folder.
using ToolFiles = std::map<std::string, std::vector<std::string>>;

/// What a build engine given the board alone (kestro:avr:BOARD, no menu
/// chosen) would meet in the build recipes (recipe.*.pattern and
/// recipe.preproc.macros): for every board, each {NAME} that neither the
/// platform nor the board itself gives, and that the engine does not fill
/// (PACKAGE_ENGINE_KEYS), and each program that a recipe runs from a tool
/// ({runtime.tools.NAME.path}/...) that the tool's archive does not hold.
/// Each is added to `errors` with the recipe, the board and the name.
void check_build_recipes(const Properties& boards, const Properties& platform, const ToolFiles& tools,
                         std::vector<std::string>& errors);

/// One archive as the index names it.
struct IndexArchive {
  std::string name;  ///< the tool's name (empty for the platform)
  std::string file;  ///< its file name, below the download address
  std::string sha256;
  std::uint64_t size = 0;
};

/// package_<package>_index.json's text into `out`, made by a JSON library,
/// so that it is valid JSON whatever the texts hold. False with `err` set
/// when a text is not UTF-8.
bool package_index_json(const PackageFacts& facts, const std::string& email, const std::string& url,
                        const std::string& version, const std::string& architecture, const Properties& boards,
                        const Properties& platform, const IndexArchive& platform_archive,
                        const std::vector<IndexArchive>& tools, std::string& out, std::string* err);
