#include "platform/plist.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <vector>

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

namespace {

// The reader recurses once per level and builds a node for every reference,
// so what it is handed must first be walked here, without recursion, and
// found within the bounds.
enum class Shape : std::uint8_t { Bounded, Refused, Malformed };

std::uint64_t big_endian(const unsigned char* at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | at[i];
  return value;
}

bool usual_int_size(unsigned size) { return size == 1 || size == 2 || size == 4 || size == 8; }

class BinaryWalk {
 public:
  explicit BinaryWalk(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  Shape run() {
    // Header, at least one object byte, and the 32-byte trailer.
    if (size_ < 8 + 1 + 32) return Shape::Malformed;
    const unsigned char* trailer = data_ + size_ - 32;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    objects_ = big_endian(trailer + 8, 8);
    const std::uint64_t top = big_endian(trailer + 16, 8);
    table_ = big_endian(trailer + 24, 8);
    if (!usual_int_size(offset_size_) || !usual_int_size(ref_size_)) return Shape::Malformed;
    // Objects lie between the header and the offset table, the table before the trailer.
    if (objects_ == 0 || top >= objects_ || table_ < 9 || table_ > size_ - 32) return Shape::Malformed;
    if (objects_ > (size_ - 32 - table_) / offset_size_) return Shape::Malformed;

    if (Shape s = visit(top, 1); s != Shape::Bounded) return s;
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.count) {
        frames_.pop_back();
        continue;
      }
      const std::uint64_t child = big_endian(data_ + frame.refs + frame.next * ref_size_, ref_size_);
      ++frame.next;
      if (Shape s = visit(child, frames_.size() + 1); s != Shape::Bounded) return s;
    }
    return Shape::Bounded;
  }

 private:
  struct Frame {
    std::size_t refs;     // where the container's object references start
    std::uint64_t count;  // how many references it holds
    std::uint64_t next = 0;
  };

  Shape visit(std::uint64_t index, std::size_t depth) {
    if (++visits_ > kMaxVisits || depth > kMaxDepth) return Shape::Refused;
    if (index >= objects_) return Shape::Malformed;
    const std::uint64_t at = big_endian(data_ + table_ + index * offset_size_, offset_size_);
    if (at < 8 || at >= table_) return Shape::Malformed;
    const unsigned marker = data_[at];
    const unsigned type = marker >> 4;
    std::uint64_t length = marker & 0x0F;
    std::uint64_t body = at + 1;
    const bool sized = type == 0x4 || type == 0x5 || type == 0x6 || type == 0x7 || type >= 0xA;
    if (sized && length == 0x0F) {
      // The length follows as an integer object of its own.
      if (body >= table_ || data_[body] >> 4 != 0x1) return Shape::Malformed;
      const unsigned int_size = 1u << (data_[body] & 0x0F);
      if (!usual_int_size(int_size) || table_ - body - 1 < int_size) return Shape::Malformed;
      length = big_endian(data_ + body + 1, int_size);
      body += 1 + int_size;
    }
    const std::uint64_t room = table_ - body;
    switch (type) {
      case 0xA:
      case 0xB:
      case 0xC:
      case 0xD: {
        const std::uint64_t per_entry = type == 0xD ? 2 : 1;
        if (length > room / ref_size_ / per_entry) return Shape::Malformed;
        frames_.push_back(Frame{static_cast<std::size_t>(body), length * per_entry});
        return Shape::Bounded;
      }
      case 0x4:
      case 0x5:
      case 0x7:
        return payload(length, length, room);
      case 0x6:
        // UTF-16 units become up to three bytes each.
        if (length > room / 2) return Shape::Malformed;
        return payload(length * 2, length * 3, room);
      default:
        return Shape::Bounded;
    }
  }

  Shape payload(std::uint64_t stored, std::uint64_t expanded, std::uint64_t room) {
    if (stored > room) return Shape::Malformed;
    expanded_ += expanded;
    return expanded_ > kMaxExpandedBytes ? Shape::Refused : Shape::Bounded;
  }

  const unsigned char* data_;
  std::size_t size_;
  unsigned offset_size_ = 0;
  unsigned ref_size_ = 0;
  std::uint64_t objects_ = 0;
  std::uint64_t table_ = 0;
  std::uint64_t visits_ = 0;
  std::uint64_t expanded_ = 0;
  std::vector<Frame> frames_;  // never deeper than kMaxDepth
};

// Reads markup the way the reader (libplist 2.2) does, so that what is
// counted here is what it would build: a double quote is the only quote,
// and only inside a tag, a processing instruction or a document type; an
// apostrophe is a plain character. Where the two could part ways (a "<"
// inside a tag, a declaration of another kind, anything left unclosed) the
// list is refused as malformed, so the reader never sees it.
class XmlWalk {
 public:
  explicit XmlWalk(std::string_view text) : text_(text) {}

  // Elements are counted as objects: every element a visit, every nesting
  // a level, the "plist" element around the top object included.
  Shape run() {
    std::size_t at = 0;
    while ((at = text_.find('<', at)) != std::string_view::npos) {
      const std::string_view rest = text_.substr(at);
      std::size_t end;
      if (rest.starts_with("<?")) {
        // The "?" may be the first half of the closing "?>".
        end = past(at + 1, "?>", true);
      } else if (rest.starts_with("<!--")) {
        end = past(at + 4, "-->", false);
      } else if (rest.starts_with("<![CDATA[")) {
        end = past(at + 9, "]]>", false);
      } else if (rest.starts_with("<!DOCTYPE")) {
        end = doctype_end(at + 9);
      } else if (rest.starts_with("<!")) {
        return Shape::Malformed;
      } else {
        end = tag_end(at + 1);
        if (end == npos) return Shape::Malformed;
        if (rest.starts_with("</")) {
          if (depth_ > 0) --depth_;
        } else {
          // An empty element is a level too, only never left open.
          if (++elements_ > kMaxVisits || depth_ > kMaxDepth) return Shape::Refused;
          if (text_[end - 2] != '/') ++depth_;
        }
      }
      if (end == npos) return Shape::Malformed;
      at = end;
    }
    return Shape::Bounded;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  // Past the closing double quote of the quoted text opened at `at`.
  std::size_t past_quote(std::size_t at) const {
    const std::size_t close = text_.find('"', at + 1);
    return close == npos ? npos : close + 1;
  }

  // Where `closing` first stands from `at` on, quoted text skipped when
  // `quotes`: the position past it, or npos.
  std::size_t past(std::size_t at, std::string_view closing, bool quotes) const {
    while (at != npos && at + closing.size() <= text_.size()) {
      if (text_.substr(at, closing.size()) == closing) return at + closing.size();
      at = quotes && text_[at] == '"' ? past_quote(at) : at + 1;
    }
    return npos;
  }

  // The first of `stops` from `at` on, quoted text skipped when `quotes`.
  std::size_t next_of(std::size_t at, std::string_view stops, bool quotes) const {
    while (at != npos && at < text_.size()) {
      if (quotes && text_[at] == '"') {
        at = past_quote(at);
      } else if (stops.find(text_[at]) != npos) {
        return at;
      } else {
        ++at;
      }
    }
    return npos;
  }

  // A document type ends at its first ">" or, with an internal subset, at
  // the first "]>" from its "[" on.
  std::size_t doctype_end(std::size_t at) const {
    at = next_of(at, "[>", true);
    if (at == npos) return npos;
    return text_[at] == '>' ? at + 1 : past(at, "]>", true);
  }

  // Past the ">" of the tag whose name starts at `at`. The name runs to the
  // first blank, "<" or ">"; past it quoted text is skipped, and a "<"
  // before the ">" leaves the tag unread.
  std::size_t tag_end(std::size_t at) const {
    at = next_of(at, " \r\n\t<>", false);
    if (at != npos && text_[at] != '>') at = next_of(at, "<>", true);
    if (at == npos || text_[at] != '>') return npos;
    return at + 1;
  }

  std::string_view text_;
  std::size_t depth_ = 0;
  std::uint64_t elements_ = 0;
};

Shape shape_of(std::string_view bytes) {
  if (bytes.starts_with("bplist")) {
    if (!bytes.starts_with("bplist00")) return Shape::Malformed;
    return BinaryWalk(bytes).run();
  }
  // The reader's other formats are not walked here, so they are not read.
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '<') return Shape::Malformed;
  return XmlWalk(text).run();
}

}  // namespace

std::expected<Dictionary, Unread> read_dictionary(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return std::unexpected(Unread::NotADictionary);
  switch (shape_of(bytes)) {
    case Shape::Bounded:
      break;
    case Shape::Refused:
      return std::unexpected(Unread::TooComplex);
    case Shape::Malformed:
      return std::unexpected(Unread::NotADictionary);
  }
  auto impl = std::make_unique<Dictionary::Impl>();
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &impl->root);
  if (!impl->root || plist_get_node_type(impl->root) != PLIST_DICT) return std::unexpected(Unread::NotADictionary);
  return Dictionary(std::move(impl));
}

}  // namespace ostrel::plist
