#include "archive/write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace ostrel::archive::write {
namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

std::unexpected<Error> not_written(std::string_view inner) {
  return std::unexpected(Error(ErrorKind::Archive, {}, "Archive could not be written: " + std::string(inner)));
}

Result<void> write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return not_written(os_error_text(errno));
    }
    if (n == 0) return not_written("failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::uint32_t mode, io::ByteReader& reader,
                        std::uint64_t& remaining_total, std::uint64_t member_budget) {
  // Owner-only while the content is incomplete; the final bits come after the flush.
  UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (!fd) return not_written(os_error_text(errno));

  std::vector<unsigned char> buffer(kBufferBytes);
  std::uint64_t written = 0;
  for (;;) {
    auto count = reader.read(buffer);
    if (!count) return not_written(count.error());
    if (*count == 0) break;
    const std::uint64_t n = *count;
    if (n > member_budget - written || remaining_total < n) {
      return std::unexpected(blocked("extracted data exceeds the safety cap."));
    }
    written += n;
    remaining_total -= n;
    if (auto ok = write_all(fd.get(), buffer.data(), *count); !ok) return ok;
  }
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return not_written(os_error_text(errno));
  }
  const mode_t bits = (mode & 0111) ? 0755 : 0644;
  if (::fchmod(fd.get(), bits) != 0) return not_written(os_error_text(errno));
  return {};
}

Result<void> create_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return not_written(os_error_text(ec.value()));
  return {};
}

}  // namespace ostrel::archive::write
