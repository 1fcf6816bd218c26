#include "downloads/stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "messages.hpp"
#include "platform/fd.hpp"
#include "platform/sha256.hpp"

namespace ostrel::downloads::stream {

namespace {

// Writeback is started every this many bytes, so the flush at the end finds
// little left to write.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

// Received bytes are handed over in batches of up to this many, so the
// two threads meet about once per megabyte rather than once per read.
constexpr std::size_t kBatch = 1024 * 1024;
constexpr std::chrono::milliseconds kReportEvery{100};

Error download_error(std::string message) { return Error(ErrorKind::Download, {}, std::move(message)); }

// Writes and hashes one chunk while the caller receives the next, on a
// thread of its own when one can be had, else in line.
class Sink {
 public:
  Sink(int fd, sha256::Hasher hasher) : fd_(fd), hasher_(std::move(hasher)) {
    try {
      worker_ = std::thread([this]() noexcept { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~Sink() {
    if (worker_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        quit_ = true;
      }
      cv_.notify_all();
      worker_.join();
    }
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Hands over a chunk; the bytes must stay untouched until `wait` returns.
  void submit(const char* data, std::size_t size) {
    if (!worker_.joinable()) return process(data, size);
    {
      std::lock_guard lock(mutex_);
      data_ = data;
      size_ = size;
      busy_ = true;
    }
    cv_.notify_all();
  }

  // Waits for the chunk in hand; the failure of any chunk so far, or none.
  std::optional<Error> wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !busy_; });
    return failure_;
  }

  sha256::Hasher& hasher() { return hasher_; }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return busy_ || quit_; });
      if (quit_) return;
      lock.unlock();
      process(data_, size_);
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }

  void process(const char* data, std::size_t size) {
    if (failure_) return;
    if (auto written = fd::write_all(fd_, std::string_view(data, size)); !written) {
      failure_ = written.error();
      return;
    }
    hasher_.update(std::string_view(data, size));
    written_ += size;
    if (written_ - writeback_from_ >= kWritebackStep) {
      // Let the previous step reach the device before starting this one:
      // the disk stays busy and little is left dirty for the final flush.
      if (writeback_from_ > 0) {
        ::sync_file_range(fd_, static_cast<off_t>(previous_from_), static_cast<off_t>(writeback_from_ - previous_from_),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      }
      ::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(written_ - writeback_from_),
                        SYNC_FILE_RANGE_WRITE);
      previous_from_ = writeback_from_;
      writeback_from_ = written_;
    }
  }

  int fd_;
  sha256::Hasher hasher_;
  std::uint64_t written_ = 0;
  std::uint64_t previous_from_ = 0;
  std::uint64_t writeback_from_ = 0;
  std::optional<Error> failure_;
  std::mutex mutex_;
  std::condition_variable cv_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool busy_ = false;
  bool quit_ = false;
  std::thread worker_;
};

}  // namespace

Result<Written> write_body(int fd, const std::filesystem::path& file, http::Reply& body,
                           std::optional<std::uint64_t> expected_size, const DownloadProgress& progress) {
  using Clock = std::chrono::steady_clock;
  const std::uint64_t cap = expected_size && *expected_size < kSizeLimit ? *expected_size : kSizeLimit;
  // Two batch buffers: one is received into while the other is written and hashed.
  const auto buffers = std::make_unique_for_overwrite<char[]>(2 * kBatch);
  Sink sink(fd, OSTREL_TRY(sha256::Hasher::start()));
  std::uint64_t count = 0;
  std::vector<std::uint64_t> filling, in_hand;  // the count after each read, of each batch
  int current = 0;
  std::size_t filled = 0;
  auto handed = Clock::now();

  // Waits for the batch in the sink and reports its reads.
  auto settle = [&]() -> Result<void> {
    if (auto failure = sink.wait()) {
      return std::unexpected(failed(naming(*failure, file)));
    }
    if (progress) {
      for (auto done : in_hand) progress(done, expected_size);
    }
    in_hand.clear();
    return {};
  };
  auto hand_over = [&]() -> Result<void> {
    if (auto settled = settle(); !settled) return settled;
    sink.submit(buffers.get() + current * kBatch, filled);
    in_hand.swap(filling);
    current ^= 1;
    filled = 0;
    handed = Clock::now();
    return {};
  };

  for (;;) {
    auto n = body.read_some(buffers.get() + current * kBatch + filled, kChunk);
    if (!n) {
      sink.wait();
      return std::unexpected(failed(n.error()));
    }
    if (*n == 0) break;
    count += *n;
    if (count > cap) {
      sink.wait();
      return std::unexpected(download_error(limit_message(cap)));
    }
    filled += *n;
    filling.push_back(count);
    const bool full = kBatch - filled < kChunk;
    // On a slow line a batch would take long to fill: pass on what came and report it now.
    const bool slow = Clock::now() - handed >= kReportEvery;
    if (!full && !slow) continue;
    OSTREL_TRY(hand_over());
    if (slow && !full) {
      OSTREL_TRY(settle());
    }
  }
  if (filled > 0) {
    OSTREL_TRY(hand_over());
  }
  OSTREL_TRY(settle());

  int flushed;
  do {
    flushed = ::fsync(fd);
  } while (flushed != 0 && errno == EINTR);
  if (flushed != 0) return std::unexpected(failed(naming(Error::os(errno, "fsync"), file)));
  return Written{sha256::hex(sink.hasher().finish()), count};
}

Error failed(const Error& cause) {
  return cause.relabel(ErrorKind::Download).with_message(std::string(messages::kDownloadFailed) + cause.message);
}

}  // namespace ostrel::downloads::stream
