// The installer's owners of what it opens: descriptors (the unique_fd it
// shares with the tools), directory streams, FILE streams and zip archives,
// each released when its owner goes. With file_io.h (reads and writes that
// survive EINTR and short counts) this is the one handle layer of the
// installer side.
#pragma once

#include <dirent.h>
#include <zip.h>

#include <cstdio>
#include <memory>

#include "unique_fd.h"

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
/// For archives opened to be read: closing writes nothing.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_close(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

using unique_dir = std::unique_ptr<DIR, DirCloser>;
using unique_file = std::unique_ptr<FILE, FileCloser>;
using unique_zip = std::unique_ptr<zip_t, ZipCloser>;
using unique_zip_file = std::unique_ptr<zip_file_t, ZipFileCloser>;
