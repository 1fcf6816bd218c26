/*
 * Unpacks an archive into a folder after checks done in a fixed order. The first bytes pick zip,
 * gzip tar or plain tar, and the destination is created and must hold nothing. For zip, the end
 * record in the file's last MiB is checked before the zip reader opens the same descriptor, which
 * zip_limits leaves at offset 0. The zip and tar extractors spend one byte budget, remaining,
 * which starts at the total cap. The result is the sorted top-level names read back from disk, so
 * callers see what the archive actually produced.
 */
#include "archive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "archive/tar_src.hpp"
#include "archive/zip_src.hpp"
#include "platform/listing.hpp"
#include "platform/unicode.hpp"
#include "platform/zip.hpp"

namespace ostrel::archive {
namespace {

constexpr std::size_t kSniffBytes = 512;
// The end record is 22 bytes plus a comment of at most 65535 bytes, so when it exists it always
// lies within the last MiB.
constexpr std::uint64_t kTailBytes = 1024 * 1024;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::uint64_t kMaxDirectoryBytes = 8 * 1024 * 1024;
constexpr unsigned char kEndSignature[] = {'P', 'K', 5, 6};
constexpr unsigned char kZip64LocatorSignature[] = {'P', 'K', 6, 7};

enum class Kind { Zip, GzipTar, Tar };

std::unexpected<Error> unsupported() {
  return std::unexpected(Error(ErrorKind::Archive, {}, "Not a supported archive (zip or tar.gz)."));
}

// One read of up to 512 bytes decides. Any stream starting 0x1F 0x8B is taken as gzip and assumed
// to hold a tar, and the tar extractor judges the rest.
Result<Kind> sniff(const std::filesystem::path& archive_path) {
  fd::UniqueFd fd{::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return std::unexpected(damaged(os_error_text(errno)));
  std::array<unsigned char, kSniffBytes> head{};
  ssize_t n;
  do {
    n = ::read(fd.get(), head.data(), head.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(damaged(os_error_text(errno)));
  if (n < 2) return unsupported();
  if (head[0] == 'P' && head[1] == 'K') return Kind::Zip;
  if (head[0] == 0x1F && head[1] == 0x8B) return Kind::GzipTar;
  // A ustar header keeps its magic at offset 257, so 262 bytes must have arrived for the five-byte
  // compare. Tar headers without that magic are reported as unsupported.
  if (n >= 262 && std::memcmp(head.data() + 257, "ustar", 5) == 0) return Kind::Tar;
  return unsupported();
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// When fdopendir fails, the descriptor is closed here and errno is restored, so callers report
// fdopendir's failure rather than close's.
DirHandle open_listing(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return DirHandle(dir);
}

bool dot_or_dotdot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

Result<void> require_empty(const std::filesystem::path& destination) {
  DirHandle dir = open_listing(destination);
  if (!dir) return std::unexpected(damaged(os_error_text(errno)));
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared before each call and
    // only a set errno marks a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) break;  // an unreadable listing counts as not empty
      return {};
    }
    if (!dot_or_dotdot(entry->d_name)) break;
  }
  return std::unexpected(Error(ErrorKind::Archive, {}, "Extraction folder must be empty."));
}

Result<std::vector<std::string>> top_level_names(const std::filesystem::path& destination) {
  DirHandle dir = open_listing(destination);
  if (!dir) return std::unexpected(damaged(os_error_text(errno)));
  std::vector<std::string> names;
  listing::Entries entries(dir.get());
  while (const dirent* entry = entries.next()) {
    if (dot_or_dotdot(entry->d_name)) continue;
    // Names that are not valid UTF-8 are left out of the result, though they stay on disk.
    if (unicode::is_utf8(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::unexpected<Error> cannot_inspect(int err) {
  return std::unexpected(blocked("cannot inspect ZIP directory: " + os_error_text(err)));
}

// Reads until size bytes or end of file. got tells the caller how many came; a short count is not
// an error, only a failed read is.
Result<void> read_exact(int fd, unsigned char* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cannot_inspect(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Error blocked(std::string_view reason) {
  return Error(ErrorKind::Archive, {}, "Archive blocked: " + std::string(reason));
}

Error damaged(std::string_view inner) {
  return Error(ErrorKind::Archive, {}, "Archive is damaged: " + std::string(inner));
}

Result<void> zip_limits(const fd::UniqueFd& file, const ArchiveLimits& limits) {
  const int fd = file.get();
  const off_t length = ::lseek(fd, 0, SEEK_END);
  if (length < 0) return cannot_inspect(errno);
  const std::uint64_t size = static_cast<std::uint64_t>(length);
  // For a 3000-byte file, start is 0 and the whole file is read; for a 5 MiB file, only the final
  // 1 MiB is.
  const std::uint64_t start = size > kTailBytes ? size - kTailBytes : 0;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return cannot_inspect(errno);
  std::vector<unsigned char> tail(size - start);
  std::size_t got = 0;
  if (auto ok = read_exact(fd, tail.data(), tail.size(), got); !ok) return ok;
  tail.resize(got);

  auto find_signature = [&](std::size_t from) {
    const auto at = std::search(tail.begin() + static_cast<std::ptrdiff_t>(from), tail.end(), std::begin(kEndSignature),
                                std::end(kEndSignature));
    return at == tail.end() ? std::string::npos : static_cast<std::size_t>(at - tail.begin());
  };
  // Exactly one end signature may appear in the tail. A second one, even inside a comment, makes
  // the record ambiguous and is refused, as is a record that would run past the bytes read.
  const std::size_t i = tail.size() < 4 ? std::string::npos : find_signature(0);
  if (i == std::string::npos) return std::unexpected(blocked("ZIP directory is missing."));
  if (find_signature(i + 1) != std::string::npos || tail.size() - i < kEndRecordBytes) {
    return std::unexpected(blocked("ambiguous or truncated ZIP directory."));
  }
  const unsigned char* record = tail.data() + i;
  const std::uint16_t this_disk = le16(record + 4);
  const std::uint16_t directory_disk = le16(record + 6);
  const std::uint16_t records_here = le16(record + 8);
  const std::uint16_t records_total = le16(record + 10);
  const std::uint32_t directory_size = le32(record + 12);
  const std::uint32_t directory_offset = le32(record + 16);
  const std::uint16_t comment_length = le16(record + 20);
  // The comment length must account for every byte after the record, so the record must end the
  // file. Worked example: a 3000-byte file with its record at 2978 and no comment gives 3000 -
  // 2978 - 22 = 0.
  if (tail.size() - i - kEndRecordBytes != comment_length || this_disk != 0 || directory_disk != 0 ||
      records_here != records_total) {
    return std::unexpected(blocked("multi-disk or inconsistent ZIP directory."));
  }
  const std::uint64_t end_record = start + i;
  bool zip64_locator = false;
  // A ZIP64 locator is 20 bytes and sits right before the end record. With fewer than 20 bytes
  // before the record there is no room for one, and the probe is skipped.
  if (end_record >= 20) {
    if (::lseek(fd, static_cast<off_t>(end_record - 20), SEEK_SET) < 0) return cannot_inspect(errno);
    unsigned char probe[4] = {};
    if (auto ok = read_exact(fd, probe, sizeof probe, got); !ok) return ok;
    zip64_locator = got == sizeof probe && std::memcmp(probe, kZip64LocatorSignature, 4) == 0;
  }
  // All-ones counts, sizes or offsets are the markers that defer to ZIP64 fields, so they are
  // refused like a locator.
  if (records_total == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF || zip64_locator) {
    return std::unexpected(blocked("ZIP64 directories are not supported."));
  }
  if (records_total > limits.max_entries || directory_size > kMaxDirectoryBytes) {
    return std::unexpected(blocked("ZIP directory exceeds the safety cap."));
  }
  // The central directory must end exactly where the end record starts. In the example above, a
  // directory at offset 2000 of 978 bytes passes.
  if (std::uint64_t{directory_offset} + directory_size != end_record) {
    return std::unexpected(blocked("ZIP directory has an invalid offset or size."));
  }
  // The zip reader opened next on this descriptor expects to start at offset 0.
  if (::lseek(fd, 0, SEEK_SET) < 0) return cannot_inspect(errno);
  return {};
}

Result<std::vector<std::string>> extract_archive(const std::filesystem::path& archive_path,
                                                 const std::filesystem::path& destination,
                                                 const ArchiveLimits& limits) {
  // sniff runs before the destination is created, so an unsupported file leaves no new folder
  // behind.
  auto kind = OSTREL_TRY(sniff(archive_path));

  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return std::unexpected(damaged(os_error_text(ec.value())));
  OSTREL_TRY(require_empty(destination));

  // remaining is passed by reference to the chosen extractor and starts at the total cap.
  std::uint64_t remaining = limits.max_total_bytes;
  if (kind == Kind::Zip) {
    fd::UniqueFd fd{::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) return std::unexpected(damaged(os_error_text(errno)));
    // zip_limits and the zip reader share this descriptor; the check rewinds it before the reader
    // takes ownership.
    OSTREL_TRY(zip_limits(fd, limits));
    auto reader = zip::Archive::open(std::move(fd));
    if (!reader) return std::unexpected(damaged(reader.error().message));
    OSTREL_TRY(zip_src::extract(*reader, destination, remaining, limits));
  } else {
    if (auto ok = tar_src::extract(archive_path, kind == Kind::GzipTar, destination, remaining, limits); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return top_level_names(destination);
}

}  // namespace ostrel::archive
