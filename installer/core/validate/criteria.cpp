/*
 * Checks an Arduino folder against the text of a criteria file and logs the findings.
 * criteria_check cuts the text into lines and stops at the first one that fails; check_line picks
 * a check by the line's prefix and joins folder and field into a path. The checks share that path
 * buffer's layout: check_zipcksum shortens it to the jar's name, then reuses it to read the
 * member. A jar opened for one such line stays open in a cache that lives as long as the
 * criteria_check call.
 */
#include "criteria.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "cksum.h"
#include "error_report.h"
#include "file_io.h"
#include "handles.h"
#include "zipcksum_line.h"

namespace {

constexpr const char* INTERNAL_ERROR = " INTERNAL ERROR, This is never supposed to happen! :(\n";
constexpr const char* SERIES_17_NOTE =
    "\n    Arduino 1.7 releases of the other Arduino distribution are not supported.\n";

// libzip turns each member's DOS time into local time with mktime, and while
// TZ is unset glibc stats /etc/localtime on every call: thousands of system
// calls per jar. Naming the same zone explicitly lets glibc read it once.
void prepare_clock() {
  static const bool done = [] {
    // The last argument 0 keeps a TZ that the user has set.
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
    return true;
  }();
  (void)done;
}

// A field as the log shows it.
std::string shown(const char* field, std::size_t length, std::size_t cut) {
  return std::string(field, length < cut ? length : cut);
}

bool check_dir(ValidationLog* log, const char* path) {
  // opendir needs read permission, so a folder that exists but can't be read is logged as missing
  // too.
  unique_dir d(opendir(path));
  log_printf(log, d ? " present\n" : " missing\n");
  return d != nullptr;
}

// A FIFO or device where a file should be is "missing": opening it for
// reading would wait for a writer, and the wizard would freeze on a click.
// (A folder has always counted as present.)
bool check_file(ValidationLog* log, const char* path) {
  // O_PATH yields a descriptor without opening the file for reading, so a FIFO doesn't block and
  // an unreadable file still counts as present. Symbolic links are followed, and fstat judges
  // their target.
  unique_fd fd(open(path, O_PATH | O_CLOEXEC));
  struct stat st {};
  const bool present = fd && fstat(fd.get(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  log_printf(log, present ? " present\n" : " missing\n");
  return present;
}

// Jars are opened through a descriptor of a regular file, for the same reason.
zip_t* open_jar_readonly(const char* path) {
  unique_fd fd = open_regular(AT_FDCWD, path);
  if (!fd) return nullptr;
  int err = 0;
  // ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so a damaged
  // jar fails here and not at a later read.
  zip_t* z = zip_fdopen(fd.get(), ZIP_CHECKCONS, &err);
  if (z) fd.release();  // the archive owns it now
  return z;
}

bool check_zipfile(ValidationLog* log, const char* path) {
  unique_zip z(open_jar_readonly(path));
  log_printf(log, z ? " present\n" : " missing or corrupt\n");
  return z != nullptr;
}

bool check_version(ValidationLog* log, const char* path, const ReleaseNumber& want) {
  unique_file f(fopen_regular(path));
  if (!f) {
    log_printf(log, " file missing\n");
    return false;
  }
  ReleaseNumber have;
  // Text after the third number is ignored: "1.8.19-x" reads as 1.8.19.
  if (std::fscanf(f.get(), "%d.%d.%d", &have.major, &have.minor, &have.patch) != 3) {
    // The failed fscanf may have consumed part of the line, and the other forms are matched from
    // its start.
    std::rewind(f.get());
    char line[VERSION_LINE_MAX + 1];
    if (!std::fgets(line, sizeof line, f.get())) {
      log_printf(log, " incorrect version format\n");
      return false;
    }
    if (std::string_view(line).starts_with("nightly")) {
      log_printf(log, " Nightly builds are not supported\n");
      return false;
    }
    have = ReleaseNumber{};
    // This form has no patch number: "PR-beta1.9-BUILD-12" gives major 1, minor 9 and beta 12, and
    // patch keeps its initial value.
    if (std::sscanf(line, "PR-beta%d.%d-BUILD-%d", &have.major, &have.minor, &have.beta) != 3) {
      log_printf(log, " incorrect version format\n");
      return false;
    }
  }
  if (have.major == want.major && have.minor == want.minor && have.patch == want.patch &&
      have.beta == want.beta) {
    log_printf(log, " version matches\n");
    return true;
  }
  log_printf(log, " wrong version: %d.%d.%d", have.major, have.minor, have.patch);
  if (have.major == 1 && have.minor == 7) log_printf(log, "%s", SERIES_17_NOTE);
  return false;
}

// The jar that the previous line of the same criteria file opened: the lines
// of one jar follow each other, and its consistency check reads every local
// header, so it is opened once per run of lines rather than once per line.
struct OpenJar {
  std::string path;
  unique_zip zip;
};

// The returned archive belongs to `cache` and is valid until a call with another path. A failed
// open leaves the cache empty, so the next call tries again.
zip_t* open_jar(const char* path, OpenJar& cache) {
  if (cache.zip && cache.path == path) return cache.zip.get();
  cache.zip.reset();
  cache.zip.reset(open_jar_readonly(path));
  cache.path = cache.zip ? path : "";
  return cache.zip.get();
}

// `path` must be a buffer of CRITERIA_PATH_SIZE bytes holding folder and field; its contents are
// lost. The cache is unaffected, since it keeps its own copy of the jar's path.
bool check_zipcksum(ValidationLog* log, char* path, std::size_t folder_length, const char* field,
                    OpenJar& cache) {
  ZipcksumLine line;
  const bool well_formed = zipcksum_parse(field, line);
  const std::size_t jar_length = line.jar_length;
  log_printf(log, "    java: \"%s\" ", shown(field, jar_length, CRITERIA_JAR_SHOWN).c_str());
  if (!well_formed) {
    log_printf(log, "%s", INTERNAL_ERROR);
    return false;
  }
  const char* member = line.member;
  // Ends the path after the jar's name: a folder of 6 characters and a jar part of 12 put the
  // terminator at index 18. If that index is outside the buffer, snprintf has already cut the
  // path.
  if (folder_length + jar_length < CRITERIA_PATH_SIZE) path[folder_length + jar_length] = '\0';

  zip_t* jar = open_jar(path, cache);
  if (!jar) {
    log_printf(log, "missing\n");
    return false;
  }
  log_printf(log, "object: \"%s\" ", member);
  zip_int64_t index = zip_name_locate(jar, member, 0);
  if (index < 0) {
    log_printf(log, "missing\n");
    return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  const bool stat_ok = zip_stat_index(jar, static_cast<zip_uint64_t>(index), 0, &st) == 0;
  const std::uint32_t size = static_cast<std::uint32_t>(st.size);
  // Tested before reading, so a member of an unlisted size is refused without being unpacked.
  if (!stat_ok || !zipcksum_has_size(line, size)) {
    log_printf(log, "wrong size, unsupported Arduino version\n");
    return false;
  }
  unique_zip_file in(zip_fopen_index(jar, static_cast<zip_uint64_t>(index), 0));
  if (!in) {
    log_printf(log, "unable to read\n");
    return false;
  }
  std::uint32_t sum = 0;
  std::uint64_t done = 0;
  while (done < size) {
    std::uint64_t want = size - done < CRITERIA_PATH_SIZE ? size - done : CRITERIA_PATH_SIZE;
    zip_int64_t got = zip_fread(in.get(), path, want);
    if (got < 0) return false;
    // A member that ends early leaves a sum over fewer bytes, yet cksum_finish below still gets
    // the full size.
    if (got == 0) break;
    sum = cksum_update(sum, path, static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
  }
  sum = cksum_finish(sum, size);
  if (zipcksum_has_pair(line, sum, size)) {
    log_printf(log, "checksum match\n");
    return true;
  }
  log_printf(log, "checksum mismatch, unsupported Arduino version\n");
  return false;
}

enum class Key { Dir, File, Version, Zipfile, Zipcksum, None };

// `key_length` is meaningful only when a key is found; for Key::None it holds the length of the
// last prefix tried.
Key key_of(const char* line, std::size_t& key_length) {
  static const struct {
    const char* text;
    Key key;
  } keys[] = {{"dir:", Key::Dir},
              {"file:", Key::File},
              {"version:", Key::Version},
              {"zipfile:", Key::Zipfile},
              {"zipcksum:", Key::Zipcksum}};
  for (const auto& k : keys) {
    key_length = std::strlen(k.text);
    if (std::string_view(line).starts_with(k.text)) return k.key;
  }
  return Key::None;
}

bool check_line(ValidationLog* log, const char* folder, const std::string& line, const ReleaseNumber& release,
                OpenJar& cache) {
  std::size_t key_length = 0;
  Key key = key_of(line.c_str(), key_length);
  // Lines without a known prefix, such as blank ones, count as passed.
  if (key == Key::None) return true;
  const char* field = line.c_str() + key_length;
  const std::size_t field_length = line.size() - key_length;

  char path[CRITERIA_PATH_SIZE];
  std::size_t folder_length = std::strlen(folder);
  if (folder_length > CRITERIA_FOLDER_MAX) folder_length = CRITERIA_FOLDER_MAX;
  // No separator is added: folder "/opt/ide" and line "dir:/lib" give "/opt/ide/lib". The field
  // runs to the end of the line, trailing spaces included.
  std::snprintf(path, sizeof path, "%.*s%s", static_cast<int>(folder_length), folder, field);

  const std::string field_shown = shown(field, field_length, CRITERIA_FIELD_SHOWN);
  switch (key) {
    case Key::Dir:
      log_printf(log, "    dir: \"%s\" ", field_shown.c_str());
      return check_dir(log, path);
    case Key::File:
      log_printf(log, "    file: \"%s\" ", field_shown.c_str());
      return check_file(log, path);
    case Key::Version:
      log_printf(log, "    version: \"%s\" ", field_shown.c_str());
      return check_version(log, path, release);
    case Key::Zipfile:
      log_printf(log, "    zip file: \"%s\" ", field_shown.c_str());
      return check_zipfile(log, path);
    case Key::Zipcksum:
      return check_zipcksum(log, path, folder_length, field, cache);
    case Key::None:
      break;
  }
  return true;
}

}  // namespace

bool release_from_name(const char* name, ReleaseNumber& release) {
  release = ReleaseNumber{};
  // The beta form goes first because the plain form also matches its start: "1.9.0-beta12" would
  // pass as 1.9.0. On false, `release` may be partly filled, as "1.8" sets major and minor.
  if (std::sscanf(name, "%d.%d.%d-beta%d", &release.major, &release.minor, &release.patch, &release.beta) ==
      4)
    return true;
  release.beta = 0;
  return std::sscanf(name, "%d.%d.%d", &release.major, &release.minor, &release.patch) == 3;
}

bool criteria_check(ValidationLog* log, const char* folder, const char* text, std::size_t size,
                    const ReleaseNumber& release) {
  prepare_clock();
  OpenJar cache;
  std::size_t start = 0;
  while (start < size) {
    const void* nl = std::memchr(text + start, '\n', size - start);
    // The last line needs no newline: in "a\nb" the second search finds none, `end` becomes 3 and
    // `start` 4, which ends the loop. Empty text passes.
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : size;
    if (!check_line(log, folder, std::string(text + start, end - start), release, cache)) return false;
    start = end + 1;
  }
  return true;
}
