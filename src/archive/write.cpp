#include "archive/write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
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

Flusher::Flusher(std::size_t threads, std::size_t max_pending) : max_pending_(max_pending ? max_pending : 1) {
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; with none, submit finishes files itself
    }
  }
}

Flusher::~Flusher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Flusher::record(std::size_t order, Result<void> outcome) {
  if (!outcome && (!failure_ || order < failure_->first)) failure_.emplace(order, std::move(outcome.error()));
}

void Flusher::submit(UniqueFd file, mode_t bits, std::filesystem::path path) {
  if (threads_.empty()) {
    auto outcome = flush_and_finish(file, bits, path);
    std::lock_guard lock(mutex_);
    record(submitted_++, std::move(outcome));
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < max_pending_; });
  queue_.push_back({std::move(file), bits, std::move(path), submitted_++});
  changed_.notify_all();
}

void Flusher::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to finish
    Item item = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    changed_.notify_all();
    lock.unlock();
    Result<void> outcome;
    try {
      outcome = flush_and_finish(item.file, item.bits, item.path);
    } catch (...) {
      outcome = std::unexpected(Error(ErrorKind::Archive, {}, "Archive could not be written: out of memory"));
    }
    item.file.reset();
    lock.lock();
    --busy_;
    record(item.order, std::move(outcome));
    changed_.notify_all();
  }
}

Result<void> Flusher::finish(Result<void> then) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  if (failure_) return std::unexpected(failure_->second);
  return then;
}

Result<void> create_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return not_written(os_error_text(ec.value()));
  return {};
}

}  // namespace ostrel::archive::write
