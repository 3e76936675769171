#include "jar_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "confined.h"
#include "confined_replace.h"
#include "error_report.h"
#include "file_writer.h"
#include "folder_path.h"
#include "handles.h"
#include "payload.h"

namespace {

void drop_temp_name(JarPatch& state) {
  if (!state.temp.empty() && state.dir) unlinkat(state.dir.get(), state.temp.c_str(), 0);
  state.temp.clear();
}

// libzip works on paths: it reads the jar, writes a temporary file beside it
// and renames that over the jar. Giving it the jar's folder as
// /proc/self/fd/N keeps every one of those steps inside the folder that the
// confined lookup opened, whatever happens to the path's other levels.
// Whether the jar at its name is still the one whose copy the backup kept.
// Only its inode, size and modification time count: the second name that
// libzip works on changes the jar's link count, and so its ctime.
bool still_the_kept_jar(const JarPatch& state) {
  if (!state.expect) return true;
  struct stat now {};
  if (fstatat(state.dir.get(), state.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  FileIdentity was = *state.expect;
  was.ctime = now.st_ctim;
  return identity_holds(was, &now);
}

bool open_jar(JarPatch& state, const ConfinedFolder& folder, const std::string& location,
              const FileIdentity* expect, std::string* err) {
  std::string dir, name;
  split_last(location, dir, name);
  state.path = folder.path + location;
  state.location = location;
  Fault why = Fault::NONE;
  state.dir.reset(confined_open(folder, dir.c_str(), O_RDONLY | O_DIRECTORY, 0, &why));
  if (!state.dir) {
    if (why == Fault::LEADS_OUT) return leads_out(dir + "/", err);
    return failure(err, "Unable to open file \"%s\".", state.path.c_str());
  }
  // Only a regular file, and no link that leads out: a FIFO would block the
  // open, and a jar elsewhere is not this folder's.
  unique_fd jar(confined_open(folder, location.c_str(), O_PATH, 0, &why));
  struct stat st {};
  if (!jar && why == Fault::LEADS_OUT) return leads_out(location, err);
  if (!jar || fstat(jar.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return failure(err, "Unable to open file \"%s\".", state.path.c_str());
  // The name itself, as the commit's rename finds it (a link inside is
  // replaced, never followed).
  struct stat at_name {};
  if (expect && (fstatat(state.dir.get(), name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0 ||
                 !identity_holds(*expect, &at_name))) {
    state.dir.reset();
    return changed_since_kept(location, err);
  }
  if (expect)
    state.expect = *expect;
  else
    state.expect.reset();
  // libzip writes the new jar under the name it opened plus a random
  // suffix, then renames it over that name. It works on a second name of
  // ours, which is renamed over the jar at the commit: a run killed in
  // between leaves only names that the uninstall knows to be temporary.
  state.name = name;
  state.temp = confined_temp_name();
  if (linkat(state.dir.get(), name.c_str(), state.dir.get(), state.temp.c_str(), 0) != 0)
    state.temp.clear();  // no hard links here: libzip works on the jar's own name
  const std::string through =
      "/proc/self/fd/" + std::to_string(state.dir.get()) + "/" + (state.temp.empty() ? name : state.temp);
  int zip_error = 0;
  state.zip = zip_open(through.c_str(), 0, &zip_error);
  if (!state.zip) {
    drop_temp_name(state);
    state.dir.reset();
    return failure(err, "Unable to open file \"%s\".", state.path.c_str());
  }
  return true;
}

// Drops what was staged: the jar on disk stays byte for byte.
void discard_open_jar(JarPatch& state) {
  if (state.zip) zip_discard(state.zip);
  state.zip = nullptr;
  drop_temp_name(state);
  state.dir.reset();
}

}  // namespace

bool jar_stage_class(JarPatch& state, const ConfinedFolder& folder, const char* member, int entry,
                     const std::string& jar_location, const FileIdentity* expect, std::string* err) {
  const char* location = jar_location.c_str();
  if (jar_location.size() > JAR_LOCATION_MAX)
    return failure(err, "The jar location \"%s\" is too long.", location);
  if (folder.path.size() + jar_location.size() >= TARGET_FOLDER_SIZE)
    return failure(err, "The path of \"%s\" is too long.", location);
  if (state.zip && state.path != folder.path + jar_location && !jar_commit(state, err)) return false;
  if (!state.zip && !open_jar(state, folder, jar_location, expect, err)) return false;

  zip_source_t* source = zip_source_buffer(state.zip, payload_data[entry], payload_sizes[entry], 0);
  // A failure discards the classes staged so far, so that the jar never
  // holds a mix of old and new classes.
  if (!source) {
    discard_open_jar(state);
    return failure(err, "Error decompression allocating buffer.");
  }

  zip_int64_t index = zip_name_locate(state.zip, member, 0);
  if (index >= 0) {
    if (zip_file_replace(state.zip, static_cast<zip_uint64_t>(index), source, 0) != 0) {
      zip_source_free(source);
      discard_open_jar(state);
      return failure(err, "Unable to write \"%s\", replace %s object \"%s\".", location, "replacing", member);
    }
  } else {
    if (zip_file_add(state.zip, member, source, 0) < 0) {
      zip_source_free(source);
      discard_open_jar(state);
      return failure(err, "Unable to write \"%s\", add %s object \"%s\".", location, "adding", member);
    }
  }
  return true;
}

bool jar_commit(JarPatch& state, std::string* err) {
  if (!state.zip) return true;
  if (!still_the_kept_jar(state)) {
    discard_open_jar(state);
    return changed_since_kept(state.location, err);
  }
  zip_t* zip = state.zip;
  state.zip = nullptr;
  bool written = zip_close(zip) == 0;
  if (!written) zip_discard(zip);
  bool changed = false;
  // Where libzip had nothing to write, the second name is still the old
  // jar, and the rename leaves both names: the removal below takes it.
  if (written && !state.temp.empty()) {
    changed = !still_the_kept_jar(state);
    if (changed || renameat(state.dir.get(), state.temp.c_str(), state.dir.get(), state.name.c_str()) != 0)
      written = false;
  }
  drop_temp_name(state);
  if (changed)
    changed_since_kept(state.location, err);
  else if (!written)
    failure(err, "Unable to write changes to \"%s\"", state.path.c_str());
  state.dir.reset();
  return written;
}

void jar_discard(JarPatch& state) {
  discard_open_jar(state);
  state.path.clear();
}

JarPatch::~JarPatch() { discard_open_jar(*this); }
