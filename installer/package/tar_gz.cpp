#include "tar_gz.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

#include "fail_with.h"
#include "sha256.h"
#include "unique_fd.h"

namespace {

constexpr std::size_t BLOCK = 512;

// The compressed stream, hashed and counted as it is written.
class GzipFile {
 public:
  bool open(const std::string& path, std::string* err) {
    path_ = path;
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd_) return fail(err);
    // 31: a gzip wrapper; its header has no name and a zero time, so two
    // runs give the same bytes.
    if (deflateInit2(&z_, ARCHIVE_GZIP_LEVEL, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return fail_with(err, path + ": zlib cannot start");
    started_ = true;
    return true;
  }
  ~GzipFile() {
    if (started_) deflateEnd(&z_);
  }
  bool add(const void* bytes, std::size_t size, std::string* err) {
    return pump(bytes, size, Z_NO_FLUSH, err);
  }
  bool finish(ArchiveResult& result, std::string* err) {
    if (!pump(nullptr, 0, Z_FINISH, err)) return false;
    // The close is where a full disk may show last, so its result counts.
    if (::close(fd_.release()) != 0) return fail(err);
    result.sha256 = sha_.hex();
    result.size = written_;
    return true;
  }

 private:
  bool fail(std::string* err) { return fail_with(err, path_ + ": " + std::strerror(errno)); }
  bool pump(const void* bytes, std::size_t size, int flush, std::string* err) {
    z_.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    z_.avail_in = static_cast<uInt>(size);
    unsigned char out[1 << 16];
    do {
      z_.next_out = out;
      z_.avail_out = sizeof out;
      const int r = deflate(&z_, flush);
      if (r == Z_STREAM_ERROR) return fail_with(err, path_ + ": zlib failed");
      const std::size_t n = sizeof out - z_.avail_out;
      sha_.add(out, n);
      written_ += n;
      for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(fd_.get(), out + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(err);
        done += static_cast<std::size_t>(w);
      }
    } while (z_.avail_out == 0 || (flush == Z_FINISH && z_.avail_in > 0));
    return true;
  }

  std::string path_;
  unique_fd fd_;
  z_stream z_{};
  bool started_ = false;
  Sha256 sha_;
  std::uint64_t written_ = 0;
};

// `value` in width - 1 zero-padded octal digits and a NUL, as "%0*llo" would
// write it; by hand, because at -O1 g++ cannot see that the values fit and
// warns of a cut.
void octal(char* field, std::size_t width, std::uint64_t value) {
  field[width - 1] = '\0';
  for (std::size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
}

// One ustar header: fixed owner, group and time.
void header(unsigned char* h, const std::string& name, char type, unsigned mode, std::uint64_t size) {
  std::memset(h, 0, BLOCK);
  char* c = reinterpret_cast<char*>(h);
  std::copy_n(name.data(), std::min<std::size_t>(name.size(), 100), c);
  octal(c + 100, 8, mode);
  octal(c + 108, 8, 0);
  octal(c + 116, 8, 0);
  octal(c + 124, 12, size);
  octal(c + 136, 12, static_cast<std::uint64_t>(ARCHIVE_TIME));
  c[156] = type;
  // Fields without a terminator where they fill their room, as ustar has them.
  const std::string_view magic(
      "ustar\0"
      "00",
      8),
      root("root");
  std::copy(magic.begin(), magic.end(), c + 257);
  std::copy(root.begin(), root.end(), c + 265);
  std::copy(root.begin(), root.end(), c + 297);
  std::memset(c + 148, ' ', 8);
  unsigned sum = 0;
  for (std::size_t i = 0; i < BLOCK; ++i) sum += h[i];
  std::snprintf(c + 148, 8, "%06o", sum);
}

// "LEN path=NAME\n", where LEN counts the whole record, itself included.
std::string pax_path_record(const std::string& name) {
  const std::string body = " path=" + name + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

bool entry(GzipFile& gz, const std::string& name, char type, unsigned mode, const unsigned char* bytes,
           std::size_t size, std::string* err) {
  unsigned char h[BLOCK];
  static const unsigned char zeros[BLOCK] = {};
  if (name.size() > 100) {
    // A name that ustar's field cannot hold goes in an extended header
    // before the entry; the entry's own field keeps its first 100 bytes.
    const std::string record = pax_path_record(name);
    header(h, "././@PaxHeader", 'x', 0644, record.size());
    if (!gz.add(h, BLOCK, err) || !gz.add(record.data(), record.size(), err)) return false;
    if (record.size() % BLOCK && !gz.add(zeros, BLOCK - record.size() % BLOCK, err)) return false;
  }
  header(h, name, type, mode, size);
  if (!gz.add(h, BLOCK, err)) return false;
  if (size == 0) return true;
  if (!gz.add(bytes, size, err)) return false;
  return size % BLOCK == 0 || gz.add(zeros, BLOCK - size % BLOCK, err);
}

}  // namespace

bool write_tar_gz(const std::string& out_path, const std::string& top, std::vector<ArchiveFile> files,
                  ArchiveResult& result, std::string* err) {
  std::sort(files.begin(), files.end(),
            [](const ArchiveFile& a, const ArchiveFile& b) { return a.path < b.path; });
  std::set<std::string> folders{top + "/"};
  for (const ArchiveFile& f : files)
    for (std::size_t slash = f.path.find('/'); slash != std::string::npos;
         slash = f.path.find('/', slash + 1))
      folders.insert(top + "/" + f.path.substr(0, slash + 1));
  GzipFile gz;
  if (!gz.open(out_path, err)) return false;
  // Each folder comes right before the first entry below it.
  auto folder = folders.begin();
  for (const ArchiveFile& f : files) {
    const std::string name = top + "/" + f.path;
    for (; folder != folders.end() && *folder < name; ++folder)
      if (!entry(gz, *folder, '5', 0755, nullptr, 0, err)) return false;
    if (!entry(gz, name, '0', f.executable ? 0755 : 0644, f.bytes, f.size, err)) return false;
  }
  for (; folder != folders.end(); ++folder)
    if (!entry(gz, *folder, '5', 0755, nullptr, 0, err)) return false;
  static const unsigned char end[2 * BLOCK] = {};
  return gz.add(end, sizeof end, err) && gz.finish(result, err);
}
