#include "archive/tar_src.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <limits>

#include "archive/entries.hpp"
#include "archive/names.hpp"
#include "archive/write.hpp"
#include "platform/unicode.hpp"

namespace ostrel::archive {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kDrainBytes = 8 * 1024;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

}  // namespace

io::ReadResult ExpansionLimit::read(std::span<unsigned char> buffer) {
  if (buffer.empty()) return 0;
  if (allowance_ > 0) {
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), allowance_));
    auto n = inner_->read(buffer.first(room));
    if (n) allowance_ -= *n;
    return n;
  }
  unsigned char probe;
  auto n = inner_->read(std::span(&probe, 1));
  if (!n) return n;
  if (*n == 0) return 0;
  return std::unexpected(std::string("tar expansion limit exceeded"));
}

Result<tar::Reader> open_tar(const std::filesystem::path& archive_path, bool gzip, std::uint64_t max_entries,
                             std::uint64_t max_total_bytes) {
  UniqueFd fd{::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return std::unexpected(damaged(os_error_text(errno)));
  std::unique_ptr<io::ByteReader> source = std::make_unique<io::FileReader>(std::move(fd));
  if (gzip) source = tar::gzip_decoder(std::move(source));
  const std::uint64_t allowance = add(add(max_total_bytes, mul(1023, max_entries)), 1024);
  return tar::Reader(std::make_unique<ExpansionLimit>(std::move(source), allowance));
}

}  // namespace ostrel::archive

namespace ostrel::archive::tar_src {

Result<void> extract(const std::filesystem::path& archive_path, bool gzip, const std::filesystem::path& destination,
                     std::uint64_t& remaining_total, const ArchiveLimits& limits) {
  std::vector<entries::Entry> list;
  {
    auto reader = open_tar(archive_path, gzip, limits.max_entries, limits.max_total_bytes);
    if (!reader) return std::unexpected(reader.error());
    std::uint64_t declared = 0;
    std::array<unsigned char, kDrainBytes> sink;
    while (auto item = reader->next()) {
      if (list.size() == limits.max_entries) return std::unexpected(blocked("too many entries."));
      if (!*item) return std::unexpected(damaged(item->error()));
      const tar::Member& member = **item;
      if (!member.regular() && !member.folder()) {
        return std::unexpected(blocked("unsupported tar metadata, link, device, or special entry."));
      }
      const std::uint64_t room = declared >= limits.max_total_bytes ? 0 : limits.max_total_bytes - declared;
      if (member.size > limits.max_entry_bytes || member.size > room) {
        return std::unexpected(blocked("declared size exceeds the safety cap."));
      }
      declared += member.size;
      if (!unicode::is_utf8(member.path)) return std::unexpected(blocked("entry name is not UTF-8."));
      auto components = names::check_name(member.path, limits);
      if (!components) return std::unexpected(components.error());
      list.push_back({member.path, std::move(*components), member.size, list.size(), member.mode.value_or(0644),
                      member.folder()});
      for (;;) {
        auto n = reader->content().read(sink);
        if (!n) return std::unexpected(damaged(n.error()));
        if (*n == 0) break;
      }
    }
  }
  if (auto ok = entries::validate(list, limits); !ok) return ok;

  auto reader = open_tar(archive_path, gzip, limits.max_entries, limits.max_total_bytes);
  if (!reader) return std::unexpected(reader.error());
  write::Flusher flusher;
  // A member that fails to write comes after every member queued so far,
  // so an earlier member's failed flush is the one to report.
  auto written = [&]() -> Result<void> {
    for (const entries::Entry& entry : list) {
      auto item = reader->next();
      if (!item) break;
      if (!*item) return std::unexpected(damaged(item->error()));
      const std::filesystem::path out = entries::output_path(destination, entry);
      if (entry.folder) {
        if (auto ok = write::create_dir(out); !ok) return ok;
        continue;
      }
      if (auto ok = write::create_dir(out.parent_path()); !ok) return ok;
      if (auto ok = write::write_file(out, entry.mode, reader->content(), remaining_total, limits.max_entry_bytes,
                                      flusher);
          !ok) {
        return ok;
      }
    }
    return {};
  }();
  return flusher.finish(std::move(written));
}

}  // namespace ostrel::archive::tar_src
