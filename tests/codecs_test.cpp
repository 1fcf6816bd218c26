/*
 * Checks the platform codecs through their public calls: the strict JSON reader in both tree form
 * (json::parse) and event form (json::read_events), which must accept and refuse the same texts
 * with the same messages, plus the compact writer, both base64 alphabets including decoding in
 * place, streaming SHA-256, random bytes, quote::literal and the Unicode and ASCII helpers.
 * EventTrace flattens reader callbacks into one space-separated string, so two readers can be
 * compared with a single string equality. LibraryTrace routes the nlohmann SAX reader into the
 * same words. A randomised test uses it to hold the event reader to the library's verdict and
 * event order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/ascii.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "platform/random.hpp"
#include "platform/sha256.hpp"
#include "platform/unicode.hpp"
#include "quote.hpp"

namespace ostrel {
namespace {

// Builds depth opening brackets followed by as many closing ones, e.g. nested(2) is "[[]]"; the
// tests use it to find the depth limit, which lies exactly between 127 levels (accepted) and 128
// (refused).
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, StrictParsing) {
  EXPECT_TRUE(json::parse(nested(127)));
  EXPECT_FALSE(json::parse(nested(128)));
  EXPECT_TRUE(json::parse(R"({"a":"[[[["})"));  // brackets inside strings do not nest
  // Each text with whether the strict reader accepts it. Surrounding white space is allowed.
  // Trailing text, a second value, bytes before the value, a string holding a byte that is not
  // UTF-8, empty input and a trailing comma are all refused. A repeated key is accepted.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {" {\"a\":1} \n\t", true}, {"{\"a\":1} x", false},      {"{\"a\":1}{}", false},
      {"\xEF\xBB\xBF{}", false}, {"\"\xff\"", false},         {"", false},
      {"[1,]", false},           {"{\"a\":1,\"a\":2}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only acceptance is compared here; refusal messages are checked in later tests.
    EXPECT_EQ(json::parse(c.text).has_value(), c.ok);
  }
}

TEST(Json, IntegersAreToldApartFromFractionsAndLargeUnsigned) {
  // Each text with what json::integer should give. Only a plain integer token within the signed
  // 64-bit range yields a value. Numbers above INT64_MAX that still fit in 64 bits unsigned,
  // fractions and exponents give nullopt even when whole, and so does a string holding digits.
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"5", 5},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"5\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every text in the table is valid JSON, so the parse result is dereferenced without a check.
    EXPECT_EQ(json::integer(*json::parse(c.text)), c.value);
  }
}

// Writes each event as a short word, in order.
class EventTrace final : public json::Events {
 public:
  // All event words so far, joined by single spaces, compared whole against an expected string.
  std::string trace;
  bool null() override { return add("null"); }
  bool boolean(bool v) override { return add(v ? "true" : "false"); }
  // Signed and unsigned integers get different prefixes, so the trace shows which callback the
  // reader chose: 1 arrives as u1 and -2 as i-2.
  bool number_integer(std::int64_t v) override { return add("i" + std::to_string(v)); }
  bool number_unsigned(std::uint64_t v) override { return add("u" + std::to_string(v)); }
  // Floats are recorded by their source text, not the double, so 1.5 shows as f1.5 and the trace
  // never depends on how doubles are printed.
  bool number_float(double, std::string_view text) override { return add("f" + std::string(text)); }
  bool string(std::string_view v) override { return add("s:" + std::string(v)); }
  bool key(std::string_view v) override { return add("k:" + std::string(v)); }
  bool start_object() override { return add("{"); }
  bool end_object() override { return add("}"); }
  bool start_array() override { return add("["); }
  bool end_array() override { return add("]"); }

 private:
  // Always returns true, so every callback tells the reader to go on; a space goes before each
  // word except the first.
  bool add(const std::string& word) {
    trace += (trace.empty() ? "" : " ") + word;
    return true;
  }
};

TEST(Json, ReadsEventsInOrderAndRefusesAsTheTreeReaderDoes) {
  EventTrace events;
  // The text has white space around it and the key "a" twice; both keys appear in the trace, so
  // the event reader reports a duplicate rather than merging it.
  ASSERT_TRUE(json::read_events(R"( {"a":[1,-2,1.5,"x\u00e9",true,null],"a":{}} )", events));
  EXPECT_EQ(events.trace, "{ k:a [ u1 i-2 f1.5 s:x\xc3\xa9 true null ] k:a { } }");

  // Each of these is refused: too deep, bytes before the value, trailing text, invalid UTF-8,
  // empty input, and a number (1e400) beyond the range of a double.
  for (const std::string& text : {nested(128), std::string("\xEF\xBB\xBF{}"), std::string("{\"a\":1} x"),
                                  std::string("\"\xff\""), std::string(""), std::string("[1e400]")}) {
    SCOPED_TRACE(text);
    EventTrace refused;
    auto read = json::read_events(text, refused);
    ASSERT_FALSE(read);
    // Both readers must fail with the same message text, not merely both fail.
    EXPECT_EQ(read.error().message, json::parse(text).error().message);
  }
}

// The library's own reader, each event written in EventTrace's words.
class LibraryTrace final : public nlohmann::json_sax<json::Value> {
 public:
  // Each override forwards to this EventTrace, so the library's events end in the same words as
  // ours.
  EventTrace words;
  bool null() override { return words.null(); }
  bool boolean(bool v) override { return words.boolean(v); }
  bool number_integer(std::int64_t v) override { return words.number_integer(v); }
  bool number_unsigned(std::uint64_t v) override { return words.number_unsigned(v); }
  bool number_float(double v, const std::string& text) override { return words.number_float(v, text); }
  bool string(std::string& v) override { return words.string(v); }
  // JSON text holds no binary values; returning false would stop the library's parse if one came.
  bool binary(binary_t&) override { return false; }
  bool key(std::string& v) override { return words.key(v); }
  bool start_object(std::size_t) override { return words.start_object(); }
  bool end_object() override { return words.end_object(); }
  bool start_array(std::size_t) override { return words.start_array(); }
  bool end_array() override { return words.end_array(); }
  // Returning false instead of throwing makes sax_parse return false for a refused text.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Texts near JSON, each a few random edits away from one, are accepted and
// read exactly as the library's reader accepts and reads them.
TEST(Json, ReadsWhatTheLibraryReadsAndRefusesWhatItRefuses) {
  // Starting texts hold escapes including a surrogate pair, integers at and just past the 64-bit
  // limits, exponents, multibyte UTF-8 keys and values, and empty nested containers.
  const std::string seeds[] = {
      R"({"a":[1,-2,1.5,"x\u00e9\ud83d\ude00",true,false,null],"b":{"c":-0,"d":1e5,"e":"\"\\\/\b\f\n\r\t"}})",
      R"([18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,0.5e-3,1E+2])",
      "{\"\xc3\xa9\":\"\xe2\x82\xac\xf0\x9f\x98\x80\xed\x9f\xbf\xef\xbf\xbf\",\"n\":[[],{},[{}]]}",
      R"( {"releases":[{"id":"x","size":12,"url":"https://a/b"}],"schemaVersion":1} )",
  };
  // Fragments for the edits: structural and number characters, partial literals, white space,
  // control bytes, byte sequences that are not valid UTF-8, exponents outside double range, and a
  // NUL byte.
  const std::string pieces[] = {"\"",       "\\",
                                "\\u",      "d800",
                                "\\udc00",  "{",
                                "}",        "[",
                                "]",        ",",
                                ":",        "-",
                                "0",        "1",
                                "9",        ".",
                                "e",        "E",
                                "+",        "true",
                                "tru",      "null",
                                "nul",      "false",
                                " ",        "\n",
                                "\t",       "\x01",
                                "\x7f",     "\x80",
                                "\xc3",     "\xa9",
                                "\xe0\x80", "\xed\xa0\x80",
                                "\xf4\x90", "\xff",
                                "1e400",    "1e-400",
                                "/",        "u",
                                "x",        std::string(1, '\0')};
  // A fixed seed makes the same 30000 texts on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text = seeds[random() % std::size(seeds)];
    // One to three edits per text. Each edit inserts a piece, erases one to three bytes, or
    // overwrites as many bytes as the piece is long.
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      // at may equal size(), allowing an insert at the end; erase and replace cut their count to
      // the bytes that remain, so no edit goes out of range.
      const std::size_t at = random() % (text.size() + 1);
      const std::string& piece = pieces[random() % std::size(pieces)];
      switch (random() % 3) {
        case 0:
          text.insert(at, piece);
          break;
        case 1:
          text.erase(at, 1 + random() % 3);
          break;
        default:
          text.replace(at, piece.size(), piece);
      }
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    LibraryTrace library;
    const bool library_reads =
        nlohmann::json::sax_parse(text, &library, nlohmann::json::input_format_t::json, true, false);
    EventTrace ours;
    const auto read = json::read_events(text, ours);
    if (library_reads && text.contains('\0')) {
      // The library stops at a NUL byte between tokens as at the end of the
      // text; only white space may follow the value.
      ASSERT_FALSE(read);
      ASSERT_FALSE(json::parse(text));
      continue;
    }
    // Acceptance must agree first; on a mismatch, our refusal message is printed to show which
    // rule fired.
    ASSERT_EQ(read.has_value(), library_reads) << (read ? "" : read.error().message);
    EXPECT_EQ(json::parse(text).has_value(), library_reads);
    if (library_reads) {
      // On acceptance, the whole event sequence must match, including integer signedness and float
      // source text.
      ASSERT_EQ(ours.trace, library.words.trace);
      ++accepted;
    } else {
      // Every refusal begins with the same prefix naming the place, whichever rule failed.
      ASSERT_TRUE(read.error().message.starts_with("parse error at line ")) << read.error();
      ++refused;
    }
  }
  // Both kinds were met often enough to say something.
  EXPECT_GT(accepted, 3000);
  EXPECT_GT(refused, 3000);
}

// A refusal names the place and shows the end of what was read there, never
// more than a short excerpt however long the token: an 8 MiB string made an
// 8 MiB message, for every log line and notice that carried it.
TEST(Json, ARefusalQuotesAShortExcerptOfTheText) {
  // 8 << 20 is 8388608 bytes, far past the 200-byte cap a message must keep.
  const std::string many(8 << 20, 'A');
  const struct {
    const char* what;
    std::string text;
    std::string message;  // in full for a short text, else its start
  } cases[] = {
      {"a list's end too soon", "[1,]",
       "parse error at line 1, column 4: unexpected character; expected a value; last read: \"]\""},
      {"a literal", "{\"a\":\n  nul}", "parse error at line 2, column 6: invalid literal; last read: \"nul}\""},
      {"a control character", "[\"ab\x01\"]",
       "parse error at line 1, column 5: invalid string: control character U+0001 must be escaped; last read: "
       "\"\\\"ab\\u{1}\""},
      {"the end", "{\"a\"", "parse error at line 1, column 5: unexpected end of input; expected ':'; last read: \"\""},
      {"a control character after 8 MiB", "\"" + many + "\x01\"",
       "parse error at line 1, column 8388610: invalid string: control character U+0001 must be escaped; last read: "
       "\"\xe2\x80\xa6" +
           std::string(63, 'A') + "\\u{1}\""},
      {"an unended string of 8 MiB", "[\"" + many,
       "parse error at line 1, column 8388610: invalid string: missing closing quote"},
      {"a number of 8 MiB digits", "[" + std::string(8 << 20, '9') + "]",
       "parse error at line 1, column 8388609: number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventTrace events;
    const auto read = json::read_events(c.text, events);
    const auto tree = json::parse(c.text);
    ASSERT_FALSE(read);
    ASSERT_FALSE(tree);
    // Tree and event readers share one message for each case.
    EXPECT_EQ(tree.error().message, read.error().message);
    EXPECT_TRUE(read.error().message.starts_with(c.message)) << read.error();
    // The cap holds even for the 8 MiB cases. The opening quote takes column 1 and the 8388608
    // letters take columns 2 to 8388609, so the control character sits at column 8388610, with
    // only the 63 letters before it quoted.
    EXPECT_LE(read.error().message.size(), 200u);
    // For long texts the expected message holds only its start, so they are checked by prefix
    // alone.
    if (c.text.size() < 100) {
      EXPECT_EQ(read.error().message, c.message);
    }
  }
}

TEST(Json, WritesCompactInByteOrder) {
  json::Value v = {{"b", 1}, {"a", {{"z", true}, {"Z", nullptr}}}, {"\xc3\xa9", "x"}, {"B", json::Value::array()}};
  // Keys are sorted by bytes, so B comes before a and Z before z. The multibyte key comes last
  // because its lead byte is above every ASCII byte. No spaces are written.
  EXPECT_EQ(*json::write(v), "{\"B\":[],\"a\":{\"Z\":null,\"z\":true},\"b\":1,\"\xc3\xa9\":\"x\"}");
  // A string that is not UTF-8 cannot be written, so write gives no value rather than output.
  EXPECT_FALSE(json::write(json::Value("\xff")));
}

TEST(Base64, RoundTripsBothAlphabets) {
  const std::string bytes("\xfb\xff\x00\x01hello", 9);
  // Prefix lengths 0 to 9 cover every remainder mod three, so each padding case is round-tripped.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    const auto piece = bytes.substr(0, n);
    EXPECT_EQ(base64::as_text(*base64::decode_url(base64::encode_url(piece))), piece);
    EXPECT_EQ(base64::as_text(*base64::decode_std(base64::encode_std(piece))), piece);
  }
  // 0xfb 0xff splits into the 6-bit groups 62, 63 and 60 (the last with two zero bits added).
  // Indexes 62 and 63 are where the alphabets differ. The URL form drops padding and the standard
  // form pads to four characters.
  EXPECT_EQ(base64::encode_url("\xfb\xff"), "-_8");
  EXPECT_EQ(base64::encode_std("\xfb\xff"), "+/8=");
}

TEST(Base64, RefusesWhatIsNotStrict) {
  // URL decoding refuses padding, standard-alphabet characters, lengths leaving one spare
  // character (abcde, A), '=' inside the text, a space, and AB, whose last character sets bits
  // beyond the decoded byte.
  const char* url_bad[] = {"-_8=", "+/8", "abcde", "ab=c", "AB", "A", "ab c"};  // AB: unused bits set
  for (const char* t : url_bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(base64::decode_url(t));
  }
  // AA decodes because all 12 bits beyond the 8 it yields are zero.
  EXPECT_TRUE(base64::decode_url("AA"));
  // Standard decoding needs exactly the padding the length calls for, zero unused bits and no URL
  // characters. So +/9= fails because 9 sets a low bit, QQ= is one '=' short, and QQ==QQ== has
  // padding in the middle.
  const char* std_bad[] = {"-_8=", "+/8", "+/9=", "QQ=", "QQ===", "Q===", "QR==", "QQ==QQ=="};
  for (const char* t : std_bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(base64::decode_std(t));
  }
  EXPECT_TRUE(base64::decode_std("QQ=="));
  // Empty input is accepted.
  EXPECT_TRUE(base64::decode_std(""));
}

TEST(Base64, DecodesOverItsOwnTextAndLeavesARefusedOneAlone) {
  const std::string bytes("\xfb\xff\x00\x01hello, world", 16);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    // Output goes to buffer.data() while input is read from later in the same buffer: five bytes
    // later, or at the same byte. Each four characters read give at most three bytes, so writing
    // never passes the reading point.
    for (size_t before : {0, 5}) {
      SCOPED_TRACE(std::to_string(n) + " after " + std::to_string(before));
      std::string buffer = std::string(before, '{') + base64::encode_url(bytes.substr(0, n));
      // The result is the count of bytes written at the destination.
      const auto written = base64::decode_url_into(std::string_view(buffer).substr(before), buffer.data());
      ASSERT_TRUE(written);
      EXPECT_EQ(buffer.substr(0, *written), bytes.substr(0, n));
    }
  }
  // Each text fails only at or near its end: URL characters with padding, a spare character,
  // nonzero unused bits, or a space in the middle.
  for (const std::string bad : {"aGVsbG8-_8=", "aGVsbG8sIHd", "aGVsbG8sIHdvcmxkAB", "aGVsbG8 sIHd"}) {
    SCOPED_TRACE(bad);
    std::string buffer = bad;
    EXPECT_FALSE(base64::decode_url_into(buffer, buffer.data()));
    // A refused text leaves the buffer exactly as it was, even when the fault comes after many
    // valid characters.
    EXPECT_EQ(buffer, bad);
  }
}

TEST(Sha256, StreamsLikeOneShot) {
  EXPECT_EQ(sha256::hex(sha256::of("abc").value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Starting a hasher can fail, so its result is checked; feeding a then bc must give the same
  // digest as hashing abc at once.
  auto h = sha256::Hasher::start();
  ASSERT_TRUE(h) << h.error();
  h->update("a");
  h->update("bc");
  EXPECT_EQ(h->finish(), sha256::of("abc").value());
}

TEST(Random, FillsMoreThanOnePiece) {
  auto a = random::bytes(1000);
  auto b = random::bytes(1000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 1000u);
  // Two separate 1000-byte draws are compared; equal output would mean the bytes were not random.
  EXPECT_NE(*a, *b);
}

TEST(Quote, EscapesWhatCouldPassForText) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"bin/run", "\"bin/run\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x1b\x7f", "\"\\u{1b}\\u{7f}\""},
      {"caf\xc3\xa9 x", "\"caf\xc3\xa9 x\""},
      {"\xe2\x80\xae", "\"\\u{202e}\""},
      {"\xff", "\"\\xff\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote::literal(c.in), c.out);
  }
}

TEST(Unicode, LowerCaseAndWhiteSpace) {
  // A non-ASCII capital in UTF-8 is lowered too, unlike ascii::lower below.
  EXPECT_EQ(unicode::to_lower("ABC\xc3\x89"), "abc\xc3\xa9");
  EXPECT_EQ(unicode::to_lower("\xc4\xb0"), "i\xcc\x87");  // full mapping grows the text
  // trim removes Unicode white space, including non-ASCII spaces, from both ends and keeps the
  // inner space.
  EXPECT_EQ(unicode::trim("\xe3\x80\x80 a b\t\xc2\x85"), "a b");
  EXPECT_FALSE(unicode::is_white_space(U'\u200b'));
  EXPECT_TRUE(unicode::is_white_space(U'\u205f'));
  // An overlong two-byte form of an ASCII character counts as invalid.
  EXPECT_FALSE(unicode::is_utf8("\xc0\xaf"));
}

TEST(Unicode, NextScalarStepsOverWholeSequences) {
  // Sequences of one, two, three and four bytes, then a lone lead byte at offset 10 with nothing
  // after it.
  const std::string_view text = "a\xc3\xa9\xe2\x80\x83\xf0\x9f\x8e\xb5\xc3";
  const struct {
    std::size_t at;
    char32_t scalar;
    std::size_t next;
  } cases[] = {
      {0, U'a', 1}, {1, U'\u00e9', 3}, {3, U'\u2003', 6}, {6, U'\U0001f3b5', 10}, {10, U'\ufffd', 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    std::size_t i = c.at;
    // next_scalar moves i past the whole sequence; a cut-off sequence yields U+FFFD and moves one
    // byte, from 10 to 11.
    EXPECT_EQ(unicode::next_scalar(text, i), c.scalar);
    EXPECT_EQ(i, c.next);
  }
}

TEST(Unicode, AppendUtf8AtEachLengthBoundary) {
  const struct {
    char32_t scalar;
    std::string_view bytes;
  } cases[] = {
      {U'\0', std::string_view("\0", 1)},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  // Each scalar on an encoding-length boundary, plus a surrogate and a value past U+10FFFF; those
  // two become the three-byte replacement character, so the output stays valid UTF-8.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    // The leading x checks that append_utf8 appends rather than replaces.
    std::string out = "x";
    unicode::append_utf8(out, c.scalar);
    EXPECT_EQ(out, "x" + std::string(c.bytes));
    EXPECT_TRUE(unicode::is_utf8(out));
  }
}

TEST(Ascii, LowersOnlyAsciiLettersAndEncodesHex) {
  // Only A to Z change; the neighbouring punctuation and non-ASCII bytes pass unchanged.
  EXPECT_EQ(ascii::lower("AbZ-@[`{\xc3\x89"), "abz-@[`{\xc3\x89");
  EXPECT_TRUE(ascii::iequals("LoCaTiOn", "location"));
  EXPECT_FALSE(ascii::iequals("Location", "Locations"));
  // Non-ASCII bytes are compared exactly, so a case pair outside ASCII is unequal.
  EXPECT_FALSE(ascii::iequals("\xc3\x89", "\xc3\xa9"));
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Two lowercase digits per byte, leading zeros kept; an empty span gives an empty string.
  EXPECT_EQ(ascii::hex(bytes), "000fa0ff");
  EXPECT_EQ(ascii::hex({}), "");
}

}  // namespace
}  // namespace ostrel
