#include "platform/json.hpp"

#include <limits>

namespace ostrel::json {
namespace {

// Nesting is measured before parsing, so no recursion ever sees deep input.
bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth >= kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// What both readers refuse before reading a byte.
Result<void> check_outline(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(Error::local("a byte-order mark precedes the JSON text"));
  if (too_deep(text)) return std::unexpected(Error::local("JSON nested too deeply"));
  return {};
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::vector<std::pair<std::string_view, std::string_view>>> plain_string_members(std::string_view text) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < text.size() && json_space(text[at])) ++at;
  };
  auto take = [&](char c) {
    skip_space();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  // A string whose every byte stands for itself.
  auto plain_string = [&]() -> std::optional<std::string_view> {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at;
    for (; at < text.size(); ++at) {
      const auto u = static_cast<unsigned char>(text[at]);
      if (u == '"') return text.substr(start, at++ - start);
      if (u < 0x20 || u >= 0x7f || u == '\\') return std::nullopt;
    }
    return std::nullopt;
  };
  std::vector<std::pair<std::string_view, std::string_view>> members;
  if (!take('{')) return std::nullopt;
  skip_space();
  if (at < text.size() && text[at] == '}') {
    ++at;
  } else {
    for (;;) {
      auto key = plain_string();
      if (!key || !take(':')) return std::nullopt;
      auto value = plain_string();
      if (!value) return std::nullopt;
      for (const auto& member : members) {
        if (member.first == *key) return std::nullopt;
      }
      members.emplace_back(*key, *value);
      if (take(',')) continue;
      if (take('}')) break;
      return std::nullopt;
    }
  }
  skip_space();
  if (at != text.size()) return std::nullopt;
  return members;
}

Result<Value> parse(std::string_view text) {
  OSTREL_TRY(check_outline(text));
  try {
    return Value::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::local(e.what()));
  }
}

bool Events::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
  refusal_ = error.what();
  return false;
}

Result<void> read_events(std::string_view text, Events& events) {
  OSTREL_TRY(check_outline(text));
  events.refusal_.clear();
  if (Value::sax_parse(text.begin(), text.end(), &events, nlohmann::json::input_format_t::json, true, false)) return {};
  return std::unexpected(Error::local(events.refusal_.empty() ? "the JSON reading was stopped" : events.refusal_));
}

Result<std::string> write(const Value& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(Error::local(e.what()));
  }
}

std::optional<std::int64_t> integer(const Value& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_integer(const Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace ostrel::json
