/*
 * Extracts tar and gzip tar archives by reading the stream twice. open_tar stacks a file reader,
 * an optional gzip decoder, an ExpansionLimit on the decompressed bytes and, when asked, a
 * ReadAhead thread, and the tar reader works on top of them. The first pass in extract lists and
 * judges every member and discards the data. Only after entries::validate passes does a second
 * reader write the members in the same order, using the components and modes from that list.
 */
#include "archive/tar_src.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "archive/entries.hpp"
#include "archive/names.hpp"
#include "archive/write.hpp"
#include "messages.hpp"
#include "platform/unicode.hpp"

namespace ostrel::archive {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kDrainBytes = 8 * 1024;
constexpr std::size_t kAheadBlocks = 4;
constexpr std::size_t kAheadBlockBytes = 256 * 1024;

// Saturating add and multiply, so the allowance sum below stops at the largest value instead of
// wrapping.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

}  // namespace

io::ReadResult ExpansionLimit::read(std::span<unsigned char> buffer) {
  if (buffer.empty()) return 0;
  // Reads are cut to what the allowance still covers, so an oversized stream is stopped at the
  // exact byte count.
  if (allowance_ > 0) {
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), allowance_));
    auto n = inner_->read(buffer.first(room));
    if (n) allowance_ -= *n;
    return n;
  }
  // Once the allowance is spent, one more byte is requested. A stream that ends exactly there
  // passes; any further byte is an error.
  unsigned char probe;
  auto n = inner_->read(std::span(&probe, 1));
  if (!n) return n;
  if (*n == 0) return 0;
  return std::unexpected(Error::local("tar expansion limit exceeded"));
}

ReadAhead::ReadAhead(std::unique_ptr<io::ByteReader> inner) : inner_(std::move(inner)) {
  // Four 256 KiB blocks circulate between spare_, ready_ and current_, so at most 1 MiB is held
  // ahead.
  for (std::size_t i = 0; i < kAheadBlocks; ++i) spare_.push_back({std::vector<unsigned char>(kAheadBlockBytes)});
  // Without a thread, read() reads inline.
  if (auto started = threads::Joined::start([this] { fill(); })) thread_ = std::move(*started);
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock and emptied_ is woken, so a filler waiting for a spare block
    // returns. A filler busy in an inner read finishes that block first and then sees the flag.
    stopping_ = true;
  }
  emptied_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void ReadAhead::fill() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The waiting flags let each side notify only when the other is waiting; both are set and read
    // under mutex_, so no wake-up is lost.
    if (spare_.empty() && !stopping_) {
      filler_waiting_ = true;
      emptied_.wait(lock, [&] { return !spare_.empty() || stopping_; });
      filler_waiting_ = false;
    }
    if (stopping_) return;
    Block block = std::move(spare_.back());
    spare_.pop_back();
    // The lock is dropped during the inner read so the reader can take ready blocks in the
    // meantime.
    lock.unlock();
    // Whole blocks, so that the reader wakes once a block and not once a read.
    std::optional<Error> failure;
    bool ended = false;
    block.size = 0;
    try {
      while (block.size < block.bytes.size()) {
        auto n = inner_->read(std::span(block.bytes).subspan(block.size));
        if (!n) {
          failure = std::move(n.error());
          break;
        }
        if (*n == 0) {
          ended = true;
          break;
        }
        block.size += *n;
      }
    } catch (...) {
      // An exception from the inner reader becomes a failure handed to the reader instead of
      // escaping the thread.
      failure = Error::local("out of memory");
    }
    lock.lock();
    if (block.size > 0) ready_.push_back(std::move(block));
    failure_ = std::move(failure);
    // A failure also counts as the end: bytes already in ready_ are handed out first, then the
    // failure.
    ended_ = ended || failure_.has_value();
    if (reader_waiting_) filled_.notify_one();
    if (ended_) return;
  }
}

io::ReadResult ReadAhead::read(std::span<unsigned char> buffer) {
  if (buffer.empty()) return 0;
  if (!thread_.joinable()) return inner_->read(buffer);
  if (at_ == current_.size) {
    std::unique_lock lock(mutex_);
    // On the first call current_ has no bytes, so nothing is given back; after that, the used
    // block returns to spare_ before any waiting.
    if (!current_.bytes.empty()) {
      spare_.push_back(std::move(current_));
      current_ = {};
      at_ = 0;
      if (filler_waiting_) emptied_.notify_one();
    }
    if (ready_.empty() && !ended_) {
      reader_waiting_ = true;
      filled_.wait(lock, [&] { return !ready_.empty() || ended_; });
      reader_waiting_ = false;
    }
    // After the end, every later call returns the same failure again, or 0.
    if (ready_.empty()) {
      if (failure_) return std::unexpected(*failure_);
      return 0;
    }
    current_ = std::move(ready_.front());
    ready_.pop_front();
    at_ = 0;
  }
  const std::size_t n = std::min(buffer.size(), current_.size - at_);
  std::copy_n(current_.bytes.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
  at_ += n;
  return n;
}

Result<tar::Reader> open_tar(const std::filesystem::path& archive_path, bool gzip, std::uint64_t max_entries,
                             std::uint64_t max_total_bytes, bool read_ahead) {
  fd::UniqueFd fd{::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return std::unexpected(damaged(os_error_text(errno)));
  std::unique_ptr<io::ByteReader> source = std::make_unique<io::FileReader>(std::move(fd));
  if (gzip) source = tar::gzip_decoder(std::move(source));
  // The allowance leaves each member room for its 512-byte header and up to 511 bytes of padding,
  // plus the 1024-byte end marker. With 10 members and a 1 MiB cap it is 1048576 + 10230 + 1024 =
  // 1059830 bytes.
  const std::uint64_t allowance = add(add(max_total_bytes, mul(1023, max_entries)), 1024);
  source = std::make_unique<ExpansionLimit>(std::move(source), allowance);
  // ReadAhead sits above the limit, so its thread stops at the same bound.
  if (read_ahead) source = std::make_unique<ReadAhead>(std::move(source));
  return tar::Reader(std::move(source));
}

}  // namespace ostrel::archive

namespace ostrel::archive::tar_src {

Result<void> extract(const std::filesystem::path& archive_path, bool gzip, const std::filesystem::path& destination,
                     std::uint64_t& remaining_total, const ArchiveLimits& limits) {
  std::vector<entries::Entry> list;
  {
    // This first reader lives only inside the block and is closed before the second reader opens.
    auto reader = OSTREL_TRY(open_tar(archive_path, gzip, limits.max_entries, limits.max_total_bytes));
    std::uint64_t declared = 0;
    std::array<unsigned char, kDrainBytes> sink;
    while (auto item = reader.next()) {
      // The count is checked before the item's error, so a member past the cap is refused as too
      // many even when it is damaged.
      if (list.size() == limits.max_entries) return std::unexpected(blocked(messages::kTooManyEntries));
      if (!*item) return std::unexpected(damaged(item->error().message));
      const tar::Member& member = **item;
      if (!member.regular() && !member.folder()) {
        return std::unexpected(blocked("unsupported tar metadata, link, device, or special entry."));
      }
      // declared never passes the total cap, because each size is checked against the room before
      // it is added.
      const std::uint64_t room = declared >= limits.max_total_bytes ? 0 : limits.max_total_bytes - declared;
      if (member.size > limits.max_entry_bytes || member.size > room) {
        return std::unexpected(blocked(messages::kDeclaredSizeOverCap));
      }
      declared += member.size;
      if (!unicode::is_utf8(member.path)) return std::unexpected(blocked("entry name is not UTF-8."));
      auto components = OSTREL_TRY(names::check_name(member.path, limits));
      list.push_back(
          {member.path, std::move(components), member.size, list.size(), member.mode.value_or(0644), member.folder()});
      // The data is read to its end in 8 KiB pieces and discarded, so damage inside it surfaces in
      // this pass, before anything is written.
      for (;;) {
        auto n = reader.content().read(sink);
        if (!n) return std::unexpected(damaged(n.error().message));
        if (*n == 0) break;
      }
    }
  }
  if (auto ok = entries::validate(list, limits); !ok) return ok;

  // Decompressing ahead pays only where writing is slow enough to hide it.
  auto reader = OSTREL_TRY(open_tar(archive_path, gzip, limits.max_entries, limits.max_total_bytes, gzip));
  write::Flusher flusher;
  // A member that fails to write comes after every member queued so far,
  // so an earlier member's failed flush is the one to report.
  auto written = [&]() -> Result<void> {
    for (const entries::Entry& entry : list) {
      // The second reader yields members in the order the first pass listed them, so each item is
      // paired with the entry judged for it.
      auto item = reader.next();
      if (!item) break;
      if (!*item) return std::unexpected(damaged(item->error().message));
      const std::filesystem::path out = entries::output_path(destination, entry);
      if (entry.folder) {
        if (auto ok = write::create_dir(out); !ok) return ok;
        continue;
      }
      // Parents are created for every file, since an archive need not list its folders.
      if (auto ok = write::create_dir(out.parent_path()); !ok) return ok;
      if (auto ok =
              write::write_file(out, entry.mode, reader.content(), remaining_total, limits.max_entry_bytes, flusher);
          !ok) {
        return ok;
      }
    }
    return {};
  }();
  return flusher.finish(std::move(written));
}

}  // namespace ostrel::archive::tar_src
