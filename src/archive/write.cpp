#include "archive/write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/fsops.hpp"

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

namespace {

// Creates the file and streams the member into it; the file stays open.
Result<UniqueFd> write_content(const std::filesystem::path& path, io::ByteReader& reader,
                               std::uint64_t& remaining_total, std::uint64_t member_budget) {
  // Owner-only while the content is incomplete; the final bits come after the flush.
  auto fd = fsops::create_new(path, 0600);
  if (!fd) return not_written(os_error_text(fd.error()));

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
    if (auto ok = write_all(fd->get(), buffer.data(), *count); !ok) return std::unexpected(ok.error());
  }
  return std::move(*fd);
}

mode_t final_bits(std::uint32_t mode) { return (mode & 0111) ? 0755 : 0644; }

// Set-user-ID, set-group-ID and sticky bits are never given.
Result<void> flush_and_finish(const UniqueFd& fd, mode_t bits, const std::filesystem::path& path) {
  for (;;) {
    const int err = fsops::flush(fd.get(), path);
    if (err == 0) break;
    if (err != EINTR) return not_written(os_error_text(err));
  }
  if (::fchmod(fd.get(), bits) != 0) return not_written(os_error_text(errno));
  return {};
}

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::uint32_t mode, io::ByteReader& reader,
                        std::uint64_t& remaining_total, std::uint64_t member_budget) {
  auto fd = write_content(path, reader, remaining_total, member_budget);
  if (!fd) return std::unexpected(fd.error());
  return flush_and_finish(*fd, final_bits(mode), path);
}

Result<void> write_file(const std::filesystem::path& path, std::uint32_t mode, io::ByteReader& reader,
                        std::uint64_t& remaining_total, std::uint64_t member_budget, Flusher& flusher) {
  auto fd = write_content(path, reader, remaining_total, member_budget);
  if (!fd) return std::unexpected(fd.error());
  flusher.submit(std::move(*fd), final_bits(mode), path);
  return {};
}

Result<void> Flusher::finish(Result<void> then) {
  if (const int err = pool_.wait()) return not_written(os_error_text(err));
  return then;
}

Result<void> create_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return not_written(os_error_text(ec.value()));
  return {};
}

}  // namespace ostrel::archive::write
