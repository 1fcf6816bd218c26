/*
 * Compares version texts by semantic-version precedence, stretched to any number of dot-separated
 * core pieces and to digit runs of any length. version_cmp drops everything from '+' on and splits
 * at the first '-' into core and prerelease. It then walks both parts with Pieces, comparing each
 * pair with core_cmp or prerelease_cmp.
 */
#include "catalog/version.hpp"

namespace ostrel::catalog::version {
namespace {

bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Byte order on unsigned bytes; a prefix is less.
std::strong_ordering bytes_cmp(std::string_view x, std::string_view y) {
  const int c = x.compare(y);  // char_traits<char>::compare orders as unsigned char
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Digit runs compare by value without ever becoming machine integers.
std::strong_ordering numeric_cmp(std::string_view x, std::string_view y) {
  // Leading zeros are dropped and then the longer run is larger: "007" against "10" becomes "7"
  // against "10", lengths 1 and 2, so less.
  x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
  y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
  if (x.size() != y.size()) return x.size() <=> y.size();
  return bytes_cmp(x, y);
}

std::strong_ordering core_cmp(std::string_view x, std::string_view y) {
  if (is_numeric(x) && is_numeric(y)) return numeric_cmp(x, y);
  return bytes_cmp(x, y);
}

std::strong_ordering prerelease_cmp(std::string_view x, std::string_view y) {
  const bool nx = is_numeric(x);
  const bool ny = is_numeric(y);
  if (nx && ny) return numeric_cmp(x, y);
  // A numeric piece ranks below any non-numeric one, so "1" is less than "beta".
  if (nx) return std::strong_ordering::less;
  if (ny) return std::strong_ordering::greater;
  return bytes_cmp(x, y);
}

// Walks "."-separated pieces, empty ones included; `done` once the last piece was taken.
struct Pieces {
  std::string_view rest;
  bool done = false;
  std::string_view next() {
    // Empty pieces are returned too: "1..2" yields "1", "", "2".
    const size_t dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    if (dot == std::string_view::npos) {
      done = true;
      rest = {};
    } else {
      rest.remove_prefix(dot + 1);
    }
    return piece;
  }
};

struct Parts {
  std::string_view core;
  std::string_view prerelease;
  bool has_prerelease = false;
};

Parts split(std::string_view v) {
  // '+' is cut first, so a dash inside build data is never read as a prerelease: "1.0+b-2" has
  // none.
  v = v.substr(0, v.find('+'));
  const size_t dash = v.find('-');
  if (dash == std::string_view::npos) return {v, {}, false};
  return {v.substr(0, dash), v.substr(dash + 1), true};
}

}  // namespace

std::strong_ordering version_cmp(std::string_view a, std::string_view b) {
  const Parts pa = split(a);
  const Parts pb = split(b);

  Pieces ca{pa.core};
  Pieces cb{pb.core};
  while (!ca.done || !cb.done) {
    // The shorter core is padded with "0", so "1.2" equals "1.2.0". An empty piece is not numeric
    // and compares below "0" by bytes.
    const std::string_view x = ca.done ? std::string_view("0") : ca.next();
    const std::string_view y = cb.done ? std::string_view("0") : cb.next();
    if (auto c = core_cmp(x, y); c != 0) return c;
  }

  if (!pa.has_prerelease && !pb.has_prerelease) return std::strong_ordering::equal;
  // A version without a prerelease ranks above one with it: "1.0" is greater than "1.0-rc.1".
  if (!pb.has_prerelease) return std::strong_ordering::less;
  if (!pa.has_prerelease) return std::strong_ordering::greater;

  Pieces ra{pa.prerelease};
  Pieces rb{pb.prerelease};
  while (!ra.done && !rb.done) {
    if (auto c = prerelease_cmp(ra.next(), rb.next()); c != 0) return c;
  }
  if (ra.done && rb.done) return std::strong_ordering::equal;
  // When all shared pieces are equal, the side with more pieces is greater.
  return ra.done ? std::strong_ordering::less : std::strong_ordering::greater;
}

}  // namespace ostrel::catalog::version
