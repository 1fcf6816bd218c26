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

// The system's errno and call stay with the failure.
std::unexpected<Error> not_written(const Error& inner) {
  return std::unexpected(
      inner.relabel(ErrorKind::Archive).with_message("Archive could not be written: " + inner.message));
}
// A failed call on one of the files or folders written, which it names.
std::unexpected<Error> not_written(const Error& inner, const std::filesystem::path& path) {
  return not_written(naming(inner, path));
}

// Creates the file and streams the member into it; the file stays open.
Result<fd::UniqueFd> write_content(const std::filesystem::path& path, io::ByteReader& reader,
                                   std::uint64_t& remaining_total, std::uint64_t member_budget) {
  // Owner-only while the content is incomplete; the final bits come after the flush.
  auto fd = fsops::create_new(path, 0600);
  if (!fd) return not_written(fd.error(), path);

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
    const std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), *count);
    if (auto ok = fsops::write_all(fd->get(), chunk, path); !ok) return not_written(ok.error(), path);
  }
  return std::move(*fd);
}

mode_t final_bits(std::uint32_t mode) { return (mode & 0111) ? 0755 : 0644; }

// Set-user-ID, set-group-ID and sticky bits are never given.
Result<void> flush_and_finish(const fd::UniqueFd& fd, mode_t bits, const std::filesystem::path& path) {
  if (auto flushed = fsops::flush_retrying_eintr(fd.get(), path); !flushed) return not_written(flushed.error(), path);
  if (auto set = fsops::set_mode(fd.get(), bits); !set) return not_written(set.error(), path);
  return {};
}

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::uint32_t mode, io::ByteReader& reader,
                        std::uint64_t& remaining_total, std::uint64_t member_budget) {
  auto fd = OSTREL_TRY(write_content(path, reader, remaining_total, member_budget));
  return flush_and_finish(fd, final_bits(mode), path);
}

Result<void> write_file(const std::filesystem::path& path, std::uint32_t mode, io::ByteReader& reader,
                        std::uint64_t& remaining_total, std::uint64_t member_budget, Flusher& flusher) {
  auto fd = OSTREL_TRY(write_content(path, reader, remaining_total, member_budget));
  // On its way to the device while the next members are written.
  fsops::start_writeback(fd.get());
  flusher.submit(std::move(fd), final_bits(mode), path);
  return {};
}

Result<void> Flusher::finish(Result<void> then) {
  if (auto flushed = batch_.wait(); !flushed) return not_written(flushed.error());
  return then;
}

Result<void> create_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return not_written(Error::os(ec.value()), fsops::first_non_folder(path));
  return {};
}

}  // namespace ostrel::archive::write
