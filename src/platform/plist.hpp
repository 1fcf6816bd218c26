#pragma once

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

// None when the bytes are no property list or its top is not a dictionary.
std::optional<Dictionary> read_dictionary(std::string_view bytes);

}  // namespace ostrel::plist
