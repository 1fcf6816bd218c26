#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::plist {

// A property-list dictionary read from bytes in the XML or binary format.
class Dictionary {
 public:
  struct Impl;
  explicit Dictionary(std::unique_ptr<Impl> impl);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();

  // The value under `key` when it is a string.
  std::optional<std::string> string(std::string_view key) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// The bounds a property list is read within. A binary list may name one
// object from many places; each reference counts as a visit, since the
// reader builds a node per reference.
inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::uint64_t kMaxVisits = 100'000;
// String and data bytes summed over every visit.
inline constexpr std::uint64_t kMaxExpandedBytes = 8 * 1024 * 1024;

enum class Unread : std::uint8_t {
  NotADictionary,  // no property list, a damaged one, or its top is no dictionary
  TooComplex,      // nested or shared beyond the bounds: refused before any tree is built
};

std::expected<Dictionary, Unread> read_dictionary(std::string_view bytes);

}  // namespace ostrel::plist
