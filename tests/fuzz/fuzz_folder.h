// A small Arduino folder for the fuzzers that check criteria against one:
// lib/pde.jar with one class, lib/version.txt, and a libraries folder.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <string>

// Made once per fuzzer process below the working folder (scripts/fuzz runs
// each fuzzer in build-fuzz/work), never in the machine's /tmp.
inline const std::string& fuzz_folder() {
  static const std::string folder = [] {
    char name[] = "fuzz-folder.XXXXXX";
    if (!mkdtemp(name)) std::abort();
    const std::string f = std::string(name) + "/";
    mkdir((f + "lib").c_str(), 0755);
    mkdir((f + "libraries").c_str(), 0755);
    std::ofstream(f + "lib/version.txt") << "1.8.19\n";
    int error = 0;
    zip_t* jar = zip_open((f + "lib/pde.jar").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    static const char base[] = "\xCA\xFE\xBA\xBE class bytes";
    zip_source_t* source = zip_source_buffer(jar, base, sizeof base - 1, 0);
    if (!jar || !source || zip_file_add(jar, "processing/app/Base.class", source, 0) < 0 ||
        zip_close(jar) != 0)
      std::abort();
    return f;
  }();
  return folder;
}
