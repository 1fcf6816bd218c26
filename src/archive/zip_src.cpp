/*
 * Checks every member of an opened zip against the limits from its directory data alone, refusing
 * the whole archive before anything is written. The accepted members are then ordered by depth and
 * written under the destination: folders are created, and files are streamed against the shared
 * budget, with their flushes queued on one Flusher. finish is always reached, so queued files are
 * waited on even after a later member fails.
 */
#include "archive/zip_src.hpp"

#include <algorithm>

#include "archive/entries.hpp"
#include "archive/names.hpp"
#include "archive/write.hpp"
#include "messages.hpp"
#include "platform/unicode.hpp"
#include "quote.hpp"

namespace ostrel::archive::zip_src {
namespace {

// The ratio check applies only to members above 1024 * 1024 uncompressed bytes, so small, highly
// compressible files pass.
constexpr std::uint64_t kRatioThreshold = 1024 * 1024;

// Code page 437's upper half, the original IBM PC character set.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Valid UTF-8 is taken as it is whatever the archive's flag says; anything
// else is code page 437, which every byte sequence decodes from.
std::string decode_name(const std::string& raw) {
  if (unicode::is_utf8(raw)) return raw;
  std::string out;
  out.reserve(raw.size() * 2);
  // Bytes below 0x80 stay as they are, and a byte b from 0x80 up becomes kCp437High[b - 0x80], so
  // every name comes out as UTF-8.
  for (unsigned char b : raw) unicode::append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp437High[b - 0x80]});
  return out;
}

}  // namespace

Result<void> extract(const zip::Archive& reader, const std::filesystem::path& destination,
                     std::uint64_t& remaining_total, const ArchiveLimits& limits) {
  if (reader.size() > limits.max_entries) return std::unexpected(blocked(messages::kTooManyEntries));

  std::vector<entries::Entry> list;
  list.reserve(reader.size());
  for (std::size_t index = 0; index < reader.size(); ++index) {
    const zip::Member& member = reader.member(index);
    std::string name = decode_name(member.raw_name);
    // A member without a Unix mode gets 0, which passes the type check below and is later written
    // with 0644.
    const std::uint32_t mode = member.unix_mode.value_or(0);
    if (member.encrypted) return std::unexpected(blocked("encrypted entry " + quote::literal(name) + "."));
    const std::uint32_t type = mode & 0xF000;
    // Only a mode of 0 or a type of 0x4000 or 0x8000 passes; every other type is refused.
    if (mode != 0 && type != 0x4000 && type != 0x8000) {
      return std::unexpected(blocked("link or special entry " + quote::literal(name) + "."));
    }
    // The zero test keeps the division defined. The ratio is an integer quotient: 8 MiB stored in
    // 4 KiB gives 2048, which is refused whenever limits.max_ratio is below 2048.
    if (member.compressed_size != 0 && member.uncompressed_size > kRatioThreshold &&
        member.uncompressed_size / member.compressed_size > limits.max_ratio) {
      return std::unexpected(blocked(quote::literal(name) + " looks like a decompression bomb."));
    }
    auto components = OSTREL_TRY(names::check_name(name, limits));
    // The trailing separator is read from the raw name, which decoding never changes below 0x80.
    const bool folder = member.raw_name.ends_with('/') || member.raw_name.ends_with('\\');
    list.push_back({std::move(name), std::move(components), member.uncompressed_size, index, mode, folder});
  }
  if (auto ok = entries::validate(list, limits); !ok) return ok;

  // Every folder before anything inside it; equal depths keep directory order
  // (the index breaks ties, which makes this sort stable).
  std::sort(list.begin(), list.end(), [](const entries::Entry& a, const entries::Entry& b) {
    return a.components.size() != b.components.size() ? a.components.size() < b.components.size() : a.index < b.index;
  });
  write::Flusher flusher;
  // A member that fails to write comes after every member queued so far,
  // so an earlier member's failed flush is the one to report.
  auto written = [&]() -> Result<void> {
    for (const entries::Entry& entry : list) {
      const std::filesystem::path out = entries::output_path(destination, entry);
      if (entry.folder) {
        if (auto ok = write::create_dir(out); !ok) return ok;
        continue;
      }
      // The parent is created even though folders come first, because a file's folders need not be
      // listed as members of their own.
      if (auto ok = write::create_dir(out.parent_path()); !ok) return ok;
      auto content = reader.content(static_cast<std::size_t>(entry.index));
      if (!content) return std::unexpected(damaged(content.error().message));
      // remaining_total is shared by reference, so each file lowers it for every later one. A
      // failed flush surfaces only at finish.
      if (auto ok = write::write_file(out, entry.mode, **content, remaining_total, limits.max_entry_bytes, flusher);
          !ok) {
        return ok;
      }
    }
    return {};
  }();
  return flusher.finish(std::move(written));
}

}  // namespace ostrel::archive::zip_src
