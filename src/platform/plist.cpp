#include "platform/plist.hpp"

#include <plist/plist.h>

#include <cstdint>

namespace ostrel::plist {

struct Dictionary::Impl {
  plist_t root = nullptr;
  ~Impl() {
    if (root) plist_free(root);
  }
};

Dictionary::Dictionary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

std::optional<std::string> Dictionary::string(std::string_view key) const {
  const std::string k(key);
  plist_t node = plist_dict_get_item(impl_->root, k.c_str());
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  if (!value) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(length));
}

std::optional<Dictionary> read_dictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
  auto impl = std::make_unique<Dictionary::Impl>();
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &impl->root);
  if (!impl->root || plist_get_node_type(impl->root) != PLIST_DICT) return std::nullopt;
  return Dictionary(std::move(impl));
}

}  // namespace ostrel::plist
