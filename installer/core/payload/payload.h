// The payload archive: every file of the add-on, linked into the installer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "file_io.h"
#include "handles.h"

/// Number of entries; every loop over the archive runs 0 .. PAYLOAD_COUNT-1.
/// Fixed when the installer is linked (the generated tables define it).
extern const int PAYLOAD_COUNT;
/// Entry names, NUL-terminated; a link entry reads "path --> target".
extern const char* const payload_names[];
/// Entry sizes in bytes; 0 is allowed.
extern const std::uint32_t payload_sizes[];
/// Start of each entry's bytes inside the blob, fixed when the installer
/// is linked. Entry bytes carry no terminator: bound every scan by
/// payload_sizes[i].
extern const unsigned char* const payload_data[];

/// Index of the first entry whose name equals `name` exactly, or -1.
int payload_find(const char* name);

/// The add-on's version: what its kestrokit.txt holds (the entry that an
/// install leaves as lib/kestrokit.txt), without a line's end.
std::string payload_version();

/// What the earlier releases of this add-on placed, as the build that made
/// this payload was given it (placement_record.h reads it); empty for a
/// first release.
std::string_view payload_earlier_placements();

/// The file that the payload is mapped from (the running executable), open
/// for reading, and the offset in it of payload_data[0]: what lets the
/// kernel copy an entry's bytes from file to file. `fd` is not open where
/// that cannot be told; the bytes are then written from memory.
struct PayloadFile {
  unique_fd fd;
  long long blob_offset = -1;
};

/// Opens the payload's file.
PayloadFile payload_file();

/// Where entry `index`'s bytes lie in `file` (fd -1 where it is not open).
ReadFrom payload_in_file(const PayloadFile& file, int index);
