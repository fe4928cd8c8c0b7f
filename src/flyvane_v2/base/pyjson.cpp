#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::pyjson {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

template <class Out>
void append_u_escape(Out& out, std::uint32_t unit) {
  const char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 0xf], kHex[(unit >> 8) & 0xf], kHex[(unit >> 4) & 0xf],
                       kHex[unit & 0xf]};
  out.append(buf, 6);
}

// Whether a string byte needs a closer look: the closing quote, a backslash, a control
// character or the start of a multi-byte sequence; for the writer (`kStopAtDel`) also
// DEL, which Python escapes under ensure_ascii.
template <bool kStopAtDel>
bool is_special_string_byte(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20 || c >= 0x80 || (kStopAtDel && c == 0x7f);
}

// The first position at or after `i` (below `n`) that holds a special string byte, or `n`.
// Eight bytes at a time: a marked high bit flags a byte that is a quote or a backslash
// (zero after the XOR), below 0x20 (borrows), non-ASCII, or DEL when asked (0x7f + 1 sets
// the bit). Borrows and carries can only mark bytes after a real hit, so the lowest mark
// is exact.
template <bool kStopAtDel>
[[gnu::always_inline]] inline std::uint64_t special_marks(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  std::uint64_t marks = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (w - kOnes * 0x20) | w;
  if constexpr (kStopAtDel) marks |= w + kOnes;
  return marks & kHighs;
}

// The 1..7 bytes at `p` as a little-endian word, each at its own position, and plain
// filler ('a') after them, without a variable-length copy: a short key or text is read as
// two overlapping halves or as its first, middle and last byte.
[[gnu::always_inline]] inline std::uint64_t load_short_word(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  if (n >= 4) {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    w = lo | (static_cast<std::uint64_t>(hi) << (8 * (n - 4)));
  } else {
    w = static_cast<unsigned char>(p[0]) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << (8 * (n / 2))) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1)));
  }
  return w | (0x6161616161616161ULL << (8 * n));
}

template <bool kStopAtDel>
[[gnu::always_inline]] inline std::size_t scan_plain_string(const char* b, std::size_t i, std::size_t n) {
  const std::size_t start = i;
#if defined(__SSE2__)
  // Sixteen bytes at a time; a signed compare below 0x20 takes the control characters
  // and every byte from 0x80 on.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, space));
    if constexpr (kStopAtDel) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t w = 0;
    while (i + 8 <= n) {
      std::memcpy(&w, b + i, 8);
      const std::uint64_t marks = special_marks<kStopAtDel>(w);
      if (marks != 0) return i + static_cast<std::size_t>(std::countr_zero(marks) >> 3);
      i += 8;
    }
    if (i == n) return n;
    // The last bytes as one word too: the eight that end at n when this call has seen
    // them from `start` on (the ones before i are then plain and mark nothing, and none
    // before them can borrow into them), else the few bytes with plain filler after them
    // (filler is marked only above a real hit).
    std::size_t at = n - 8;
    if (n >= 8 && at >= start) {
      std::memcpy(&w, b + at, 8);
    } else {
      at = i;
      w = load_short_word(b + i, n - i);
    }
    const std::uint64_t marks = special_marks<kStopAtDel>(w);
    return marks != 0 ? at + static_cast<std::size_t>(std::countr_zero(marks) >> 3) : n;
  }
  while (i < n && !is_special_string_byte<kStopAtDel>(static_cast<unsigned char>(b[i]))) ++i;
  return i;
}

// Whether a whole text is free of special string bytes: what scan_plain_string answers,
// with one or two word loads for the short texts that member names and values mostly are.
template <bool kStopAtDel>
[[gnu::always_inline]] inline bool is_plain_text(const char* p, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n <= 16) {
      if (n == 0) return true;
      if (n < 8) return special_marks<kStopAtDel>(load_short_word(p, n)) == 0;
      std::uint64_t head = 0;
      std::uint64_t tail = 0;
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + n - 8, 8);
#if defined(__SSE2__)
      // Both words in one vector: the same tests as the sixteen-byte scan.
      const __m128i v = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head));
      __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      if constexpr (kStopAtDel) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
      return _mm_movemask_epi8(hit) == 0;
#else
      return (special_marks<kStopAtDel>(head) | special_marks<kStopAtDel>(tail)) == 0;
#endif
    }
  }
  return scan_plain_string<kStopAtDel>(p, 0, n) >= n;
}

// ---------------------------------------------------------------- writer

// The longest integer text: "-9223372036854775808", or the largest unsigned.
constexpr std::size_t kIntegerMaxChars = 20;

// Python's tokens for the numbers JSON has no text for.
std::string_view non_finite_token(double d) { return std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity"); }

// The byte count of a document, taken by the writer itself so that no text is built:
// every append only adds its length (a float's repr goes through one scratch buffer).
class ByteCount {
 public:
  ByteCount& operator+=(char) {
    ++bytes_;
    return *this;
  }
  ByteCount& operator+=(std::string_view text) {
    bytes_ += text.size();
    return *this;
  }
  void append(const char*, std::size_t n) { bytes_ += n; }
  void append(const char* first, const char* last) { bytes_ += static_cast<std::size_t>(last - first); }
  void append(std::size_t n, char) { bytes_ += n; }
  void append_quoted(const char*, std::size_t n) { bytes_ += n + 2; }
  void append_key(const char*, std::size_t n) { bytes_ += n + 4; }
  void append_next_key(const char*, std::size_t n) { bytes_ += n + 6; }
  bool append_quoted_if_plain(const char* text, std::size_t n) { return count_if_plain(text, n, 2); }
  bool append_key_if_plain(const char* text, std::size_t n) { return count_if_plain(text, n, 4); }
  bool append_next_key_if_plain(const char* text, std::size_t n) { return count_if_plain(text, n, 6); }
  void append_repr(double x) {
    char buf[pyfloat::REPR_MAX_CHARS];
    bytes_ += pyfloat::write_repr(x, buf);
  }
  template <class I>
  void append_integer(I i) {
    char buf[kIntegerMaxChars];
    bytes_ += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf);
  }
  [[nodiscard]] std::size_t bytes() const { return bytes_; }

 private:
  // A plain text and the `around` bytes of its quotes and separators.
  bool count_if_plain(const char* text, std::size_t n, std::size_t around) {
    if (!is_plain_text<true>(text, n)) return false;
    bytes_ += n + around;
    return true;
  }

  std::size_t bytes_ = 0;
};

// Out of line, so constant short lengths inlined below never meet it (nor a warning about it).
[[gnu::noinline]] void copy_long(char* to, const char* from, std::size_t n) { std::memcpy(to, from, n); }

// Copies n bytes, at least sizeof(Word) and at most twice that, as two words that overlap
// in the middle.
// The two words are handed back for a caller that tests them too.
template <class Word>
[[gnu::always_inline]] inline std::pair<Word, Word> copy_ends(char* to, const char* from, std::size_t n) {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
  return {head, tail};
}

struct SixteenBytes {
  std::uint64_t words[2];
};

// Copies a few bytes without a library call; longer runs go to memcpy.
[[gnu::always_inline]] inline void copy_bytes(char* to, const char* from, std::size_t n) {
  if (n > 32) {
    copy_long(to, from, n);
  } else if (n > 16) {
    copy_ends<SixteenBytes>(to, from, n);
  } else if (n >= 8) {
    copy_ends<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_ends<std::uint32_t>(to, from, n);
  } else if (n > 0) {
    const char first = from[0];
    const char middle = from[n / 2];
    const char last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

#if defined(__SSE2__)
// The bytes of a vector the writer escapes (is_special_string_byte<true>), as 0xff.
// Bytes below 0x20 and from 0x7f up in one compare: one more than each, as a signed byte,
// is below 0x21 exactly for them (0x7f and up wrap to the negative bytes or to 0).
[[gnu::always_inline]] inline __m128i escape_hits(__m128i v) {
  const __m128i outside = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x21));
  const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return _mm_or_si128(outside, marks);
}
#endif

// Copies a text to `to` and answers whether it holds no byte the writer escapes (what
// is_plain_text<true> answers), in one pass: each word or vector is tested where it is
// loaded for the copy, so a plain text (nearly every key and value) is read once. Bytes
// are written whatever the answer; a caller that gets false writes the text again, over
// them, through the escaping path. Writes exactly [to, to + n).
[[gnu::always_inline]] inline bool copy_if_plain(char* to, const char* from, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__SSE2__)
    if (n >= 16) {
      // Sixteen bytes at a time, the last vector overlapping the one before it.
      __m128i any = _mm_setzero_si128();
      std::size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        any = _mm_or_si128(any, escape_hits(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
      }
      if (i < n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
        any = _mm_or_si128(any, escape_hits(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), v);
      }
      return _mm_movemask_epi8(any) == 0;
    }
    if (n >= 8) {
      const auto [head, tail] = copy_ends<std::uint64_t>(to, from, n);
      const __m128i v = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head));
      return _mm_movemask_epi8(escape_hits(v)) == 0;
    }
    // The short ones in the low lanes of one vector too, the lanes above them not looked
    // at: fewer steps than the word test's constants.
    if (n >= 4) {
      const auto [lo, hi] = copy_ends<std::uint32_t>(to, from, n);
      const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(lo)), _mm_cvtsi32_si128(static_cast<int>(hi)));
      return (_mm_movemask_epi8(escape_hits(v)) & 0xff) == 0;
    }
    if (n > 0) {
      const auto first = static_cast<unsigned char>(from[0]);
      const auto middle = static_cast<unsigned char>(from[n / 2]);
      const auto last = static_cast<unsigned char>(from[n - 1]);
      to[0] = static_cast<char>(first);
      to[n / 2] = static_cast<char>(middle);
      to[n - 1] = static_cast<char>(last);
      const __m128i v = _mm_cvtsi32_si128(static_cast<int>(first | (middle << 8) | (last << 16)));
      return (_mm_movemask_epi8(escape_hits(v)) & 0x7) == 0;
    }
#endif
    if (n >= 4 && n < 8) {
      // The two halves as load_short_word puts them together, plain filler after them.
      const auto [lo, hi] = copy_ends<std::uint32_t>(to, from, n);
      const std::uint64_t w =
          (lo | (static_cast<std::uint64_t>(hi) << (8 * (n - 4)))) | (0x6161616161616161ULL << (8 * n));
      return special_marks<true>(w) == 0;
    }
    if (n > 0 && n < 4) {
      copy_bytes(to, from, n);
      return special_marks<true>(load_short_word(from, n)) == 0;
    }
    if (n == 0) return true;
  }
  copy_bytes(to, from, n);
  return is_plain_text<true>(from, n);
}

// The text of a document in a string kept longer than the text (`a_.len` bytes written,
// the rest room), so that an append is one bounds check and a copy; take() cuts it to the
// text. TextWriter appends through the same area (detail::TextArea) where it is called.
class TextBuffer {
 public:
  TextBuffer() { grow(kFirstBytes); }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  [[nodiscard]] std::string take() {
    text_.resize(a_.len);
    a_ = detail::TextArea{};
    return std::move(text_);
  }

  [[gnu::always_inline]] TextBuffer& operator+=(char c) {
    ensure(1);
    a_.data[a_.len++] = c;
    return *this;
  }
  [[gnu::always_inline]] TextBuffer& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  [[gnu::always_inline]] void append(const char* first, std::size_t n) {
    ensure(n);
    copy_bytes(a_.data + a_.len, first, n);
    a_.len += n;
  }
  void append(const char* first, const char* last) { append(first, static_cast<std::size_t>(last - first)); }
  void append(std::size_t n, char c) {
    ensure(n);
    std::memset(a_.data + a_.len, c, n);
    a_.len += n;
  }
  // A string without anything to escape, in its quotes.
  [[gnu::always_inline]] void append_quoted(const char* text, std::size_t n) {
    ensure(n + 2);
    a_.data[a_.len] = '"';
    copy_bytes(a_.data + a_.len + 1, text, n);
    a_.data[a_.len + 1 + n] = '"';
    a_.len += n + 2;
  }
  // A member name without anything to escape, in its quotes, and the key separator.
  [[gnu::always_inline]] void append_key(const char* text, std::size_t n) {
    ensure(n + 4);
    a_.data[a_.len] = '"';
    copy_bytes(a_.data + a_.len + 1, text, n);
    std::memcpy(a_.data + a_.len + 1 + n, "\": ", 3);
    a_.len += n + 4;
  }
  // The same after the item separator ", ", in one step.
  [[gnu::always_inline]] void append_next_key(const char* text, std::size_t n) {
    ensure(n + 6);
    char* to = a_.data + a_.len;
    std::memcpy(to, ", \"", 3);
    copy_bytes(to + 3, text, n);
    std::memcpy(to + 3 + n, "\": ", 3);
    a_.len += n + 6;
  }
  // The same three, when the text has nothing to escape (copy_if_plain); false, and
  // nothing appended, when it has.
  [[gnu::always_inline]] bool append_quoted_if_plain(const char* text, std::size_t n) {
    ensure(n + 2);
    char* to = a_.data + a_.len;
    to[0] = '"';
    if (!copy_if_plain(to + 1, text, n)) return false;
    to[n + 1] = '"';
    a_.len += n + 2;
    return true;
  }
  [[gnu::always_inline]] bool append_key_if_plain(const char* text, std::size_t n) {
    ensure(n + 4);
    char* to = a_.data + a_.len;
    to[0] = '"';
    if (!copy_if_plain(to + 1, text, n)) return false;
    std::memcpy(to + 1 + n, "\": ", 3);
    a_.len += n + 4;
    return true;
  }
  [[gnu::always_inline]] bool append_next_key_if_plain(const char* text, std::size_t n) {
    ensure(n + 6);
    char* to = a_.data + a_.len;
    std::memcpy(to, ", \"", 3);
    if (!copy_if_plain(to + 3, text, n)) return false;
    std::memcpy(to + 3 + n, "\": ", 3);
    a_.len += n + 6;
    return true;
  }
  void append_repr(double x) {
    ensure(pyfloat::REPR_MAX_CHARS);
    a_.len += pyfloat::write_repr(x, a_.data + a_.len);
  }
  template <class I>
  void append_integer(I i) {
    ensure(kIntegerMaxChars);
    char* to = a_.data + a_.len;
    a_.len += static_cast<std::size_t>(std::to_chars(to, to + kIntegerMaxChars, i).ptr - to);
  }
  // Room for n more bytes, for a writer that appends through the area itself.
  void reserve_more(std::size_t n) { ensure(n); }
  // Room for `bytes` in `spare`'s storage when it holds more than this one and nothing is
  // written yet. A spare too small starts afresh: growing it would copy its old bytes.
  void reserve_in(std::size_t bytes, std::string&& spare) {
    if (a_.len != 0) {
      if (bytes > a_.cap) reserve_more(bytes - a_.len);
      return;
    }
    if (spare.capacity() > text_.capacity()) text_ = std::move(spare);
    if (bytes > text_.capacity()) text_.clear();
    if (bytes > text_.size()) text_.resize(bytes);
    a_.data = text_.data();
    a_.cap = text_.size();
  }
  [[nodiscard]] detail::TextArea& area() { return a_; }

 private:
  static constexpr std::size_t kFirstBytes = 1024;

  [[gnu::always_inline]] void ensure(std::size_t n) {
    if (n > a_.cap - a_.len) [[unlikely]] grow(n);
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    text_.resize(std::max(text_.size() * 2, a_.len + n));
    a_.data = text_.data();
    a_.cap = text_.size();
  }

  std::string text_;
  detail::TextArea a_;
};

template <class Out>
class Writer {
 public:
  Writer(Out& out, const DumpsOptions& options, bool allow_nan)
      : out_(out), options_(options), allow_nan_(allow_nan) {
    const bool indented = options.indent.has_value();
    item_sep_ = options.item_separator ? std::string_view(*options.item_separator)
                                       : (indented ? std::string_view(",") : std::string_view(", "));
    key_sep_ = options.key_separator ? std::string_view(*options.key_separator) : std::string_view(": ");
    indent_ = indented ? std::max(0, *options.indent) : 0;
    plain_separators_ = !indented && item_sep_ == ", " && key_sep_ == ": ";
  }

  // Values are read through get_ptr under the type just switched on: no conversion and no
  // throwing path per value. Scalars (most values) are written here, in place where a member
  // or an item is written; containers and the rare kinds go out of line.
  [[gnu::always_inline]] bool value(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::number_float:
        return append_float(*v.get_ptr<const double*>());
      case Json::value_t::string:
        string(*v.get_ptr<const std::string*>());
        return true;
      case Json::value_t::number_integer:
        append_integer(*v.get_ptr<const std::int64_t*>());
        return true;
      case Json::value_t::null:
        out_.append("null", 4);
        return true;
      case Json::value_t::boolean:
        if (*v.get_ptr<const bool*>()) {
          out_.append("true", 4);
        } else {
          out_.append("false", 5);
        }
        return true;
      default:
        return other_value(v, level);
    }
  }

  bool other_value(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::discarded:
        out_ += "null";
        return true;
      case Json::value_t::number_unsigned:
        append_integer(*v.get_ptr<const std::uint64_t*>());
        return true;
      case Json::value_t::array:
        return array(v, level);
      case Json::value_t::object:
        return object(v, level);
      case Json::value_t::binary: {
        // No Python counterpart; written as the list of byte values.
        Json as_array = Json::array();
        for (const std::uint8_t b : v.get_binary()) as_array.push_back(b);
        return array(as_array, level);
      }
      case Json::value_t::null:
      case Json::value_t::boolean:
      case Json::value_t::number_integer:
      case Json::value_t::number_float:
      case Json::value_t::string:
        break;  // written by value()
    }
    return true;
  }

  template <class I>
  void append_integer(I i) {
    out_.append_integer(i);
  }

  bool append_float(double d) {
    if (std::isfinite(d)) {
      out_.append_repr(d);
      return true;
    }
    if (options_.non_finite_as_null) {
      out_ += "null";
      return true;
    }
    if (!allow_nan_) return false;  // Python: "Out of range float values are not JSON compliant"
    out_ += non_finite_token(d);
    return true;
  }

  void newline_indent(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(level), ' ');
  }

  // A text with nothing to escape (nearly all) is written here, in place; the others out
  // of line.
  [[gnu::always_inline]] void string(std::string_view s) {
    if (!out_.append_quoted_if_plain(s.data(), s.size())) escaped_string(s);
  }

  [[gnu::noinline]] void escaped_string(std::string_view s) {
    const bool ascii = options_.ensure_ascii;
    const std::size_t n = s.size();
    std::size_t i = scan_plain_string<true>(s.data(), 0, n);
    out_ += '"';
    std::size_t run = 0;
    for (;; i = scan_plain_string<true>(s.data(), i, n)) {
      if (i >= n) break;
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == 0x7f && !ascii) {
        ++i;
        continue;
      }
      if (c >= 0x80) {
        const utf8::Step step = utf8::decode(s, i);
        if (step.ok() && !ascii) {
          i += step.length;
          continue;
        }
        out_.append(s.data() + run, i - run);
        i += step.length;
        run = i;
        if (!ascii) {
          out_ += kReplacementUtf8;
        } else if (step.code_point >= 0x10000) {
          const std::uint32_t v = step.code_point - 0x10000;
          append_u_escape(out_, 0xD800 + (v >> 10));
          append_u_escape(out_, 0xDC00 + (v & 0x3FF));
        } else {
          append_u_escape(out_, step.code_point);
        }
        continue;
      }
      out_.append(s.data() + run, i - run);
      ++i;
      run = i;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        default: append_u_escape(out_, c); break;
      }
    }
    out_.append(s.data() + run, n - run);
    out_ += '"';
  }

 private:
  bool array(const Json& v, int level) {
    const auto& arr = *v.get_ptr<const Json::array_t*>();
    if (arr.empty()) {
      out_ += "[]";
      return true;
    }
    out_ += '[';
    if (plain_separators_) {
      // Each item after the first behind the constant separator, without a test per item.
      auto it = arr.begin();
      const auto end = arr.end();
      for (;;) {
        if (!value(*it, level + 1)) return false;
        if (++it == end) break;
        out_.append(", ", 2);
      }
      out_ += ']';
      return true;
    }
    const bool indented = options_.indent.has_value();
    if (indented) newline_indent(level + 1);
    bool first = true;
    for (const auto& item : arr) {
      if (!first) {
        out_ += item_sep_;
        if (indented) newline_indent(level + 1);
      }
      first = false;
      if (!value(item, level + 1)) return false;
    }
    if (indented) newline_indent(level);
    out_ += ']';
    return true;
  }

  // Inlined into the object's loop: a call per member cost more than the member's key.
  [[gnu::always_inline]] bool member(const std::string& key, const Json& item, bool first, int level) {
    if (plain_separators_) {
      // The default separators as constants; a key with nothing to escape is written with
      // its quotes and separator in one append.
      if (!(first ? out_.append_key_if_plain(key.data(), key.size())
                  : out_.append_next_key_if_plain(key.data(), key.size()))) {
        if (!first) out_.append(", ", 2);
        string(key);
        out_.append(": ", 2);
      }
      return value(item, level + 1);
    }
    if (!first) {
      out_ += item_sep_;
      if (options_.indent) newline_indent(level + 1);
    }
    string(key);
    out_ += key_sep_;
    return value(item, level + 1);
  }

  bool object(const Json& v, int level) {
    const auto& obj = *v.get_ptr<const Json::object_t*>();
    if (obj.empty()) {
      out_ += "{}";
      return true;
    }
    out_ += '{';
    if (options_.indent) newline_indent(level + 1);
    if (options_.sort_keys) {
      // UTF-8 byte order is code-point order, which is how Python sorts str keys.
      std::vector<const Json::object_t::value_type*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      bool first = true;
      for (const auto* kv : members) {
        if (!member(kv->first, kv->second, first, level)) return false;
        first = false;
      }
    } else if (plain_separators_ && obj.identifier_keys()) {
      // Keys the object knows need no escaping: copied without a look at their bytes.
      auto it = obj.begin();
      const auto end = obj.end();
      out_.append_key(it->first.data(), it->first.size());
      for (;;) {
        if (!value(it->second, level + 1)) return false;
        if (++it == end) break;
        out_.append_next_key(it->first.data(), it->first.size());
      }
    } else if (plain_separators_) {
      // The default separators as constants: a key with nothing to escape is written with
      // its quotes and separators in one append, and each member after the first behind
      // the item separator, without a test per member.
      auto it = obj.begin();
      const auto end = obj.end();
      if (!out_.append_key_if_plain(it->first.data(), it->first.size())) {
        string(it->first);
        out_.append(": ", 2);
      }
      for (;;) {
        if (!value(it->second, level + 1)) return false;
        if (++it == end) break;
        if (!out_.append_next_key_if_plain(it->first.data(), it->first.size())) {
          out_.append(", ", 2);
          string(it->first);
          out_.append(": ", 2);
        }
      }
    } else {
      bool first = true;
      for (const auto& kv : obj) {
        if (!member(kv.first, kv.second, first, level)) return false;
        first = false;
      }
    }
    if (options_.indent) newline_indent(level);
    out_ += '}';
    return true;
  }

  Out& out_;
  const DumpsOptions& options_;
  std::string_view item_sep_;
  std::string_view key_sep_;
  bool allow_nan_;
  bool plain_separators_ = false;
  int indent_ = 0;
};

// ---------------------------------------------------------------- parser

// Recursion is bounded by max_depth; past this the stack of a worker thread (and the
// larger frames of sanitizer builds) would be at risk, so larger settings are clamped.
constexpr std::size_t kHardDepthLimit = 1024;

// Space, tab, newline and carriage return as bits of one word: a byte is tested with one
// compare and one bit test.
constexpr std::uint64_t kJsonSpaceBits = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                         (std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\r');
bool is_json_space(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && ((kJsonSpaceBits >> u) & 1) != 0;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte that can stand inside a number's text.
bool is_number_byte(char c) { return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// The parser writes every value into a fresh null (the document, a new member or item), so
// a scalar is constructed in that place: no temporary, swap and destroy of an assignment.
template <class T>
[[gnu::always_inline]] inline void put_fresh(Json& out, T&& value) {
  ::new (static_cast<void*>(&out)) Json(std::forward<T>(value));
}

class Parser {
 public:
  // A document whose last byte cannot stand in a number (an object's or array's closing
  // bracket, a space) ends every number before its end: the number scan then reads without
  // a bounds test per byte.
  Parser(std::string_view text, const ParseOptions& options, Json&& spare = Json(),
         const MemberTexts* spare_texts = nullptr, MemberTexts* texts = nullptr)
      : spare_(std::move(spare)),
        spare_texts_(spare_texts != nullptr && spare_texts->options == options ? spare_texts : nullptr),
        texts_(texts),
        text_(text),
        options_(options),
        max_depth_(std::min(options.max_depth, kHardDepthLimit)),
        numbers_end_inside_(!text.empty() && !is_number_byte(text.back())) {}

  ParseResult run() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      if (!options_.allow_bom) {
        return Error{"JSONDecodeError", located("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0)};
      }
      text_.remove_prefix(3);
      base_offset_ = 3;
    }
    Json value;
    skip_ws();
    bool ok = parse_value(value);
    if (ok) {
      skip_ws();
      if (pos_ != text_.size()) ok = fail("Extra data", pos_);
    }
    if (texts_ != nullptr) keep_member_texts(ok && value.is_object());
    if (ok) return value;
    std::string message = error_text();
    return Error{utf8_error_ ? "UnicodeDecodeError" : "JSONDecodeError", std::move(message)};
  }

  // The member spans are already in texts_; the text and options go with them, or nothing
  // when the document gave no usable spans.
  void keep_member_texts(bool usable) {
    if (!usable || !member_texts_usable_ || text_.size() > UINT32_MAX) {
      texts_->members.clear();
      return;
    }
    texts_->text.assign(text_);
    texts_->options = options_;
  }

  bool fail(std::string message, std::size_t at) {
    error_message_ = std::move(message);
    error_pos_ = at;
    utf8_error_ = false;
    return false;
  }

  bool fail_utf8(const utf8::Step& step, std::size_t at) {
    error_message_ = utf8::decode_error_text(step, at + base_offset_, static_cast<unsigned char>(text_[at]));
    utf8_error_ = true;
    return false;
  }

  // Python decodes the whole document before parsing, so in strict mode an ill-formed
  // byte anywhere wins over a syntax error found first.
  std::string error_text() {
    if (options_.strict_utf8 && !utf8_error_) {
      if (auto decode_error = utf8::first_decode_error(text_, base_offset_)) {
        error_message_ = std::move(*decode_error);
        utf8_error_ = true;
      }
    }
    if (utf8_error_) return error_message_;
    return located(error_message_, error_pos_);
  }

  // "<msg>: line L column C (char P)" with P counted in code points, as Python counts str.
  std::string located(std::string_view message, std::size_t byte_pos) const {
    std::size_t chars = 0;
    std::size_t line = 1;
    std::size_t line_start_chars = 0;  // code-point index just past the last newline
    for (std::size_t i = 0; i < byte_pos && i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if ((c & 0xC0) == 0x80) continue;
      ++chars;
      if (c == '\n') {
        ++line;
        line_start_chars = chars;
      }
    }
    std::string out(message);
    out += ": line " + std::to_string(line) + " column " + std::to_string(chars - line_start_chars + 1) +
           " (char " + std::to_string(chars) + ")";
    return out;
  }

  // The first position at or after i that holds no JSON space.
  [[gnu::always_inline]] static std::size_t skip_ws_from(const char* b, std::size_t i, std::size_t n) {
    // Members are mostly apart by nothing or by one space, so those leave after a test or two.
    if (i < n && static_cast<unsigned char>(b[i]) > ' ') return i;
    if (i + 1 < n && b[i] == ' ' && static_cast<unsigned char>(b[i + 1]) > ' ') return i + 1;
    while (i < n && is_json_space(b[i])) ++i;
    return i;
  }

  void skip_ws() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) const { return text_.substr(pos_, word.size()) == word; }

  bool parse_value(Json& out) {
    if (pos_ >= text_.size()) return fail("Expecting value", pos_);
    switch (text_[pos_]) {
      case '"': {
        std::string_view s;
        if (!parse_string(s)) return false;
        put_fresh(out, s);
        return true;
      }
      case '{':
        return parse_object(out);
      case '[':
        return parse_array(out);
      case 'n':
        if (literal("null")) {
          pos_ += 4;
          put_fresh(out, nullptr);
          return true;
        }
        break;
      case 't':
        if (literal("true")) {
          pos_ += 4;
          put_fresh(out, true);
          return true;
        }
        break;
      case 'f':
        if (literal("false")) {
          pos_ += 5;
          put_fresh(out, false);
          return true;
        }
        break;
      case 'N':
        if (options_.allow_nan_literals && literal("NaN")) {
          pos_ += 3;
          put_fresh(out, std::numeric_limits<double>::quiet_NaN());
          return true;
        }
        break;
      case 'I':
        if (options_.allow_nan_literals && literal("Infinity")) {
          pos_ += 8;
          put_fresh(out, std::numeric_limits<double>::infinity());
          return true;
        }
        break;
      case '-':
        // A number unless an 'I' follows: most negative values never compare the literal.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == 'I' && options_.allow_nan_literals && literal("-Infinity")) {
          pos_ += 9;
          put_fresh(out, -std::numeric_limits<double>::infinity());
          return true;
        }
        return parse_number(out);
      default:
        if (is_digit(text_[pos_])) return parse_number(out);
        break;
    }
    return fail("Expecting value", pos_);
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)? ; a '.' or 'e' without digits ends the
  // number before it (the rest is then "Extra data" or a missing delimiter, as in Python).
  bool parse_number(Json& out) {
    return numbers_end_inside_ ? parse_number_in<true>(out) : parse_number_in<false>(out);
  }

  // kEndsInside: the text's last byte is no number byte, so every scan below stops on a
  // byte before the end (a '-', '.', 'e' or sign is never the last byte either) and reads
  // without the bounds tests.
  template <bool kEndsInside>
  [[gnu::always_inline]] bool parse_number_in(Json& out) {
    const std::size_t start = pos_;
    const std::size_t n = text_.size();
    const char* b = text_.data();
    std::size_t i = start;
    const bool negative = b[i] == '-';
    if (negative) ++i;
    if ((!kEndsInside && i >= n) || !is_digit(b[i])) return fail_expecting_value(start);
    if constexpr (kEndsInside) {
      if (put_plain_decimal(out, b + i, negative)) return true;
    }
    // The significant digits are gathered on the way (up to 19 fit a uint64 exactly).
    const std::size_t int_start = i;
    std::uint64_t mantissa = 0;
    if (b[i] == '0') {
      ++i;
    } else {
      while ((kEndsInside || i < n) && is_digit(b[i])) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(b[i] - '0');
        ++i;
      }
    }
    std::size_t digit_count = i - int_start;
    bool is_float = false;
    std::size_t fraction_digits = 0;
    if ((kEndsInside || i + 1 < n) && b[i] == '.' && is_digit(b[i + 1])) {
      is_float = true;
      ++i;
      const std::size_t fraction_start = i;
      while ((kEndsInside || i < n) && is_digit(b[i])) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(b[i] - '0');
        ++i;
      }
      fraction_digits = i - fraction_start;
      digit_count += fraction_digits;
    }
    std::int64_t exponent = 0;
    bool exponent_fits = true;
    if ((kEndsInside || i < n) && (b[i] == 'e' || b[i] == 'E')) {
      std::size_t e = i + 1;
      const bool exponent_negative = (kEndsInside || e < n) && b[e] == '-';
      if ((kEndsInside || e < n) && (b[e] == '+' || b[e] == '-')) ++e;
      const std::size_t digits_start = e;
      while ((kEndsInside || e < n) && is_digit(b[e])) {
        if (e - digits_start < 6) exponent = exponent * 10 + (b[e] - '0');
        ++e;
      }
      if (e > digits_start) {
        is_float = true;
        exponent_fits = e - digits_start <= 6;
        if (exponent_negative) exponent = -exponent;
        i = e;
      }
    }
    pos_ = i;
    if (!is_float) {
      // Up to 18 digits always fit an int64; longer ones take the checked conversions.
      if (digit_count <= 18) {
        const auto magnitude = static_cast<std::int64_t>(mantissa);
        put_fresh(out, negative ? -magnitude : magnitude);
        return true;
      }
    } else if (digit_count <= 19 && exponent_fits && mantissa <= (std::uint64_t{1} << 53)) {
      // Both the digits and the power of ten are exact doubles, so one multiplication or
      // division rounds correctly: the same value the full conversion gives.
      const std::int64_t scale = exponent - static_cast<std::int64_t>(fraction_digits);
      if (scale >= -22 && scale <= 22) {
        double value = static_cast<double>(mantissa);
        value = scale < 0 ? value / kExactPowersOfTen[-scale] : value * kExactPowersOfTen[scale];
        put_fresh(out, negative ? -value : value);
        return true;
      }
    }
    put_long_number(out, std::string_view(b + start, i - start), is_float);
    return true;
  }

  // The usual number, digits with or without a fraction and no exponent, in one pass when the
  // text ends inside (every scan stops on a byte before the end): an integer of up to 18
  // digits, or up to 15 digits divided once by an exact power of ten, the value the general
  // scan below computes for them. Anything else answers false, and the general scan reads it.
  [[gnu::always_inline]] bool put_plain_decimal(Json& out, const char* first, bool negative) {
    const char* p = first + 1;
    std::uint64_t mantissa = static_cast<std::uint64_t>(*first - '0');
    if (mantissa != 0) {
      for (unsigned d = 0; (d = static_cast<unsigned>(*p - '0')) < 10; ++p) mantissa = mantissa * 10 + d;
    }
    if (*p != '.') {
      if ((*p | 0x20) == 'e' || p - first > 18) return false;
      pos_ = static_cast<std::size_t>(p - text_.data());
      const auto magnitude = static_cast<std::int64_t>(mantissa);
      put_fresh(out, negative ? -magnitude : magnitude);
      return true;
    }
    const char* const fraction = p + 1;
    const char* q = fraction;
    for (unsigned d = 0; (d = static_cast<unsigned>(*q - '0')) < 10; ++q) mantissa = mantissa * 10 + d;
    const auto fraction_digits = static_cast<std::size_t>(q - fraction);
    if (fraction_digits == 0 || (*q | 0x20) == 'e' || static_cast<std::size_t>(p - first) + fraction_digits > 15) {
      return false;
    }
    pos_ = static_cast<std::size_t>(q - text_.data());
    const double value = static_cast<double>(mantissa) / kExactPowersOfTen[fraction_digits];
    put_fresh(out, negative ? -value : value);
    return true;
  }

  // Out of line, so the usual short numbers above keep a small frame: integers past 18
  // digits through the checked conversions (int64, then uint64, else a float, as Python's
  // int becomes a float here), other floats through the full conversion.
  [[gnu::noinline]] static void put_long_number(Json& out, std::string_view text, bool is_float) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (!is_float) {
      std::int64_t as_signed = 0;
      if (std::from_chars(first, last, as_signed).ec == std::errc{}) {
        put_fresh(out, as_signed);
        return;
      }
      std::uint64_t as_unsigned = 0;
      if (*first != '-' && std::from_chars(first, last, as_unsigned).ec == std::errc{}) {
        put_fresh(out, as_unsigned);
        return;
      }
    }
    put_fresh(out, pyfloat::decimal_to_double(text));
  }

  [[gnu::noinline, gnu::cold]] bool fail_expecting_value(std::size_t at) { return fail("Expecting value", at); }

  bool read_hex4(std::size_t at, std::uint32_t& unit) const {
    unit = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = hex_value(text_[at + k]);
      if (h < 0) return false;
      unit = (unit << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // pos_ at the opening quote. The result views the input when the string has no escapes
  // and no replaced bytes, else the scratch buffer (valid until the next string).
  bool parse_string(std::string_view& result) {
    const std::size_t quote = pos_;
    const std::size_t n = text_.size();
    const char* b = text_.data();
    std::size_t i = quote + 1;
    std::size_t run = i;
    bool copied = false;
    scratch_.clear();
    for (;;) {
      i = scan_plain_string<false>(b, i, n);
      if (i >= n) return fail("Unterminated string starting at", quote);
      const auto c = static_cast<unsigned char>(b[i]);
      if (c == '"') {
        if (copied) {
          scratch_.append(b + run, i - run);
          result = scratch_;
        } else {
          result = std::string_view(b + run, i - run);
        }
        pos_ = i + 1;
        return true;
      }
      if (c < 0x20) return fail("Invalid control character at", i);
      if (c >= 0x80) {
        const utf8::Step step = utf8::decode(text_, i);
        if (step.ok()) {
          i += step.length;
          continue;
        }
        if (options_.strict_utf8) return fail_utf8(step, i);
        scratch_.append(b + run, i - run);
        scratch_ += kReplacementUtf8;
        copied = true;
        i += step.length;
        run = i;
        continue;
      }
      // Backslash escape.
      scratch_.append(b + run, i - run);
      copied = true;
      if (i + 1 >= n) return fail("Unterminated string starting at", quote);
      const char e = b[i + 1];
      if (e != 'u') {
        char decoded = 0;
        switch (e) {
          case '"': decoded = '"'; break;
          case '\\': decoded = '\\'; break;
          case '/': decoded = '/'; break;
          case 'b': decoded = '\b'; break;
          case 'f': decoded = '\f'; break;
          case 'n': decoded = '\n'; break;
          case 'r': decoded = '\r'; break;
          case 't': decoded = '\t'; break;
          default: return fail("Invalid \\escape", i);
        }
        scratch_ += decoded;
        i += 2;
        run = i;
        continue;
      }
      // \uXXXX: Python wants a character after the four digits (a closing quote at least).
      std::uint32_t unit = 0;
      if (i + 6 >= n || !read_hex4(i + 2, unit)) return fail("Invalid \\uXXXX escape", i + 1);
      std::size_t next = i + 6;
      char32_t cp = unit;
      if (unit >= 0xD800 && unit <= 0xDBFF && next + 1 < n && b[next] == '\\' && b[next + 1] == 'u') {
        // A broken escape after a high surrogate is reported as Python reports it, before
        // any complaint about the surrogate itself.
        std::uint32_t low = 0;
        if (next + 6 >= n || !read_hex4(next + 2, low)) return fail("Invalid \\uXXXX escape", next + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          next += 6;
        }
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        if (options_.strict_utf8) return fail("Unpaired surrogate \\uXXXX escape", i);
        cp = 0xFFFD;  // not representable in UTF-8
      }
      utf8::append(scratch_, cp);
      i = next;
      run = i;
    }
  }

  bool enter(std::size_t at) {
    if (++depth_ > max_depth_) {
      return fail("Nesting deeper than " + std::to_string(max_depth_) + " levels", at);
    }
    return true;
  }

  bool parse_object(Json& out) {
    if (!enter(pos_)) return false;
    // The document's own object may take a caller's spare object. A stream sends the same
    // keys in the same order document after document, so the spare's members stay while the
    // document's keys come in their places: only their values are written over, and no key
    // is freed and made again. From the first key out of place on, the rest are dropped.
    std::size_t kept = 0;
    if (depth_ == 1 && spare_.is_object()) {
      auto& spare = spare_.get_ref<Json::object_t&>();
      // Keys written as they stand must have come as a record's member names: not a document's.
      if (spare.identifier_keys()) spare.clear();
      kept = spare.size();
      put_fresh(out, std::move(spare_));
    } else {
      put_fresh(out, Json::value_t::object);
    }
    auto& obj = out.get_ref<Json::object_t&>();
    std::size_t at = 0;  // the member the next key is
    const char* const b = text_.data();
    const std::size_t n = text_.size();
    // The document's own members: their spans are recorded, and the spare's may be taken as
    // they stand where their text reads the same.
    const bool top = depth_ == 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>>* spans = top && texts_ != nullptr ? &texts_->members : nullptr;
    if (spans != nullptr) spans->clear();
    std::size_t same_text_members = 0;
    if (top && spare_texts_ != nullptr) same_text_members = std::min(kept, spare_texts_->members.size());
    ++pos_;
    skip_ws();
    if (pos_ < n && b[pos_] == '}') {
      ++pos_;
      --depth_;
      if (kept > 0) obj.clear();
      return true;
    }
    for (;;) {
      std::size_t i = pos_;
      if (i >= n || b[i] != '"') return fail("Expecting property name enclosed in double quotes", i);
      const std::size_t key_pos = i;
      // A kept member whose text reads the same as before keeps its value: it read these
      // bytes under these options, its key at this place.
      if (!(at < same_text_members && same_member_text(i, spare_texts_->members[at]))) {
        std::string_view key;
        if (!parse_string(key)) return false;
        const std::size_t key_end = pos_;
        i = skip_ws_from(b, pos_, n);
        if (i >= n || b[i] != ':') return fail("Expecting ':' delimiter", i);
        pos_ = skip_ws_from(b, i + 1, n);
        Json* value = nullptr;
        if (at < kept) {
          // The keys before this one are the spare's own, each once, so a key in its place
          // cannot repeat an earlier one.
          auto& member = *(obj.begin() + static_cast<std::ptrdiff_t>(at));
          // The key's text as the spare's read it names the same key without a look at the
          // member's own key (a fetch of its own where it is long).
          if ((at < same_text_members && same_key_text(key_pos, key_end, spare_texts_->members[at])) ||
              member.first == key) {
            value = &member.second;
            if (!parse_over(*value)) return false;
          } else {
            obj.truncate(at);
            kept = 0;
            same_text_members = 0;  // the spare's members no longer stand where their texts did
          }
        }
        if (value == nullptr) {
          // The member is placed before its value is parsed: `key` may view the scratch buffer,
          // which the value's own strings reuse.
          auto [it, inserted] = obj.emplace(key, Json());
          if (!inserted) {
            if (options_.reject_duplicate_keys) return fail("Duplicate key " + dumps(Json(it->first)), key_pos);
            it->second = nullptr;  // a later duplicate wins, in the first one's place, as in a dict
            // Members and spans no longer pair up by position.
            if (top) member_texts_usable_ = false;
          }
          if (!parse_value(it->second)) return false;
        }
      }
      if (spans != nullptr) spans->emplace_back(static_cast<std::uint32_t>(key_pos), static_cast<std::uint32_t>(pos_));
      ++at;
      i = skip_ws_from(b, pos_, n);
      if (i < n && b[i] == '}') {
        pos_ = i + 1;
        break;
      }
      if (i >= n || b[i] != ',') return fail("Expecting ',' delimiter", i);
      pos_ = skip_ws_from(b, i + 1, n);
    }
    if (at < kept) obj.truncate(at);
    --depth_;
    return true;
  }

  // Whether the text at `at` starts with the spare's member text `span` and that text ends
  // there as it did: a number ends at the first byte that cannot continue it, so a number
  // byte after it would have read as a longer number. On a match pos_ is past the member.
  bool same_member_text(std::size_t at, std::pair<std::uint32_t, std::uint32_t> span) {
    const std::size_t length = span.second - span.first;
    if (length > text_.size() - at) return false;
    const char* here = text_.data() + at;
    if (std::memcmp(here, spare_texts_->text.data() + span.first, length) != 0) return false;
    if (at + length < text_.size() && is_number_byte(here[length])) return false;
    pos_ = at + length;
    return true;
  }

  // Whether the key text [begin, end) of this document (a whole string) starts the spare's
  // member text `span` too: the same bytes read under the same options are the same key.
  [[nodiscard]] bool same_key_text(std::size_t begin, std::size_t end,
                                   std::pair<std::uint32_t, std::uint32_t> span) const noexcept {
    const std::size_t length = end - begin;
    return span.second - span.first >= length &&
           std::memcmp(text_.data() + begin, spare_texts_->text.data() + span.first, length) == 0;
  }

  // parse_value over a kept member's value: a text over a text takes its room; any other
  // value is dropped first, as parse_value writes over nothing.
  bool parse_over(Json& value) {
    if (value.is_string() && pos_ < text_.size() && text_[pos_] == '"') {
      std::string_view s;
      if (!parse_string(s)) return false;
      value.get_ref<std::string&>().assign(s);
      return true;
    }
    if (!value.is_number() && !value.is_boolean()) value = nullptr;
    return parse_value(value);
  }

  bool parse_array(Json& out) {
    if (!enter(pos_)) return false;
    put_fresh(out, Json::value_t::array);
    auto& arr = out.get_ref<Json::array_t&>();
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      --depth_;
      return true;
    }
    for (;;) {
      arr.emplace_back();
      if (!parse_value(arr.back())) return false;
      skip_ws();
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        break;
      }
      if (pos_ >= text_.size() || text_[pos_] != ',') return fail("Expecting ',' delimiter", pos_);
      ++pos_;
      skip_ws();
    }
    --depth_;
    return true;
  }

  Json spare_;  // a value of the caller's whose object storage the document may take
  const MemberTexts* spare_texts_;  // the spare's member texts, when read under these options
  MemberTexts* texts_;              // receives this document's
  bool member_texts_usable_ = true;
  std::string_view text_;
  const ParseOptions& options_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool numbers_end_inside_;
  std::size_t base_offset_ = 0;  // bytes of a skipped BOM (decode errors count from the input's start)
  std::string scratch_;
  std::string error_message_;
  std::size_t error_pos_ = 0;
  bool utf8_error_ = false;
};

}  // namespace

namespace {

// An allocation failure is not caught: half-written text must never pass for a document.
std::optional<std::string> write(const Json& value, const DumpsOptions& options, bool allow_nan) {
  TextBuffer buffer;
  if (!Writer<TextBuffer>(buffer, options, allow_nan).value(value, 0)) return std::nullopt;
  return buffer.take();
}

}  // namespace

std::optional<std::string> try_dumps(const Json& value, const DumpsOptions& options) {
  return write(value, options, options.allow_nan);
}

std::string dumps(const Json& value, const DumpsOptions& options) {
  // With NaN allowed the writer has no refusal left.
  return *write(value, options, true);
}

std::size_t dumps_size(const Json& value, const DumpsOptions& options) {
  ByteCount count;
  (void)Writer<ByteCount>(count, options, true).value(value, 0);
  return count.bytes();
}

std::size_t string_size(std::string_view text, const DumpsOptions& options) {
  ByteCount count;
  Writer<ByteCount>(count, options, true).string(text);
  return count.bytes();
}

std::string dumps_compact(const Json& value, bool ensure_ascii, bool sort_keys) {
  DumpsOptions options;
  options.ensure_ascii = ensure_ascii;
  options.sort_keys = sort_keys;
  options.item_separator = ",";
  options.key_separator = ":";
  return dumps(value, options);
}

// ---------------------------------------------------------------- text writer

struct TextWriter::Impl {
  explicit Impl(bool non_finite_as_null) : writer(buffer, options, true) {
    options.non_finite_as_null = non_finite_as_null;  // read by the writer at each value
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // A text or a member's name through the escaping path, behind the separator when one is due.
  [[gnu::noinline]] void escaped_text(std::string_view value, bool separator) {
    if (separator) buffer.append(", ", 2);
    writer.escaped_string(value);
  }
  [[gnu::noinline]] void escaped_key(std::string_view name, bool separator) {
    escaped_text(name, separator);
    buffer.append(": ", 2);
  }

  // The shared records noted in this document, in the order written, and an open-addressed
  // table of their places by address (0: empty, else a place plus one). Past half full no
  // more are noted: they are written, not copied.
  struct Noted {
    std::shared_ptr<const void> record;
    detail::SharedText text;
  };
  static constexpr std::size_t kSharedSlots = 256;  // a slot is a hash's top 8 bits
  [[nodiscard]] static std::size_t shared_slot(const void* record) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(record) >> 4) * 0x9e3779b97f4a7c15ULL >> 56);
  }

  DumpsOptions options;
  TextBuffer buffer;
  Writer<TextBuffer> writer;
  std::vector<Noted> noted;
  std::array<std::uint8_t, kSharedSlots> noted_at{};
};

TextWriter::TextWriter() : impl_(std::make_unique<Impl>(false)), area_(&impl_->buffer.area()) {}
TextWriter::TextWriter(NonFiniteAsNull /*unused*/)
    : impl_(std::make_unique<Impl>(true)), area_(&impl_->buffer.area()) {}
TextWriter::~TextWriter() = default;

void TextWriter::grow_(std::size_t n) { impl_->buffer.reserve_more(n); }

void TextWriter::reserve(std::size_t bytes) {
  if (bytes > area_->cap) impl_->buffer.reserve_more(bytes - area_->len);
}

void TextWriter::reserve(std::size_t bytes, std::string&& spare) { impl_->buffer.reserve_in(bytes, std::move(spare)); }

namespace {

// Copies a text with nothing to escape (nearly all) behind the separator `comma` asks for,
// in its quotes and followed by `tail`, in one step, and sets `comma` to `comma_after`;
// false, and nothing of it counted, when it has a byte to escape or there is no room.
template <std::size_t N>
[[gnu::always_inline]] inline bool put_plain_quoted(detail::TextArea& area, bool& comma, bool comma_after,
                                                    std::string_view text, const char (&tail)[N]) {
  constexpr std::size_t kTail = N - 1;
  const std::size_t n = text.size();
  if (area.cap - area.len < n + 3 + kTail) return false;
  char* to = area.data + area.len;
  if (comma) {
    std::memcpy(to, ", ", 2);
    to += 2;
  }
  to[0] = '"';
  if (!copy_if_plain(to + 1, text.data(), n)) return false;
  std::memcpy(to + 1 + n, tail, kTail);
  area.len = static_cast<std::size_t>(to + 1 + n + kTail - area.data);
  comma = comma_after;
  return true;
}

}  // namespace

// The plain copy takes no call and no saved register; a text it refuses is written whole
// again by the document writer's escaping path, which writes the separator itself.
void TextWriter::key(std::string_view name) {
  if (put_plain_quoted(*area_, comma_, false, name, "\": ")) [[likely]] return;
  const bool separator = comma_;
  comma_ = false;
  impl_->escaped_key(name, separator);
}

void TextWriter::text(std::string_view value) {
  if (put_plain_quoted(*area_, comma_, true, value, "\"")) [[likely]] return;
  const bool separator = comma_;
  comma_ = true;
  impl_->escaped_text(value, separator);
}

namespace {

// Copies n bytes without a call, so a leaf writer that uses it saves no register: runs over
// sixteen bytes by vectors, the last one overlapping the one before.
[[gnu::always_inline]] inline void copy_inline(char* to, const char* from, std::size_t n) {
#if defined(__SSE2__)
  if (n > 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
    return;
  }
#endif
  copy_bytes(to, from, n);
}

}  // namespace

void TextWriter::listed_key(std::string_view name) {
  const std::size_t n = name.size();
  char* to = item_(n + 4);
  to[0] = '"';
  copy_inline(to + 1, name.data(), n);
  std::memcpy(to + 1 + n, "\": ", 3);
  end_item_(to + n + 4, false);
}

ListedRun ListedRun::of(std::string_view name) noexcept {
  ListedRun run;
  if (name.size() > kLongestName) return run;
  assert(is_plain_text<true>(name.data(), name.size()) && "ListedRun: the name needs escaping");
  std::memcpy(run.text, ", \"", 3);
  std::memcpy(run.text + 3, name.data(), name.size());
  std::memcpy(run.text + 3 + name.size(), "\": ", 3);
  run.size = static_cast<std::uint8_t>(name.size() + 6);
  return run;
}

void TextWriter::listed_text(std::string_view value) {
  assert(is_plain_text<true>(value.data(), value.size()) && "TextWriter::listed_text: the text needs escaping");
  const std::size_t n = value.size();
  // Growing is a call of its own, so this path keeps its values in scratch registers.
  if (area_->cap - area_->len < n + 4) [[unlikely]] return listed_text_grown_(value);
  char* to = item_(n + 2);
  to[0] = '"';
  copy_inline(to + 1, value.data(), n);
  to[n + 1] = '"';
  end_item_(to + n + 2, true);
}

void TextWriter::listed_text_grown_(std::string_view value) {
  grow_(value.size() + 4);
  listed_text(value);
}

void TextWriter::put_run_grown_(const ListedRun& run, bool comma) {
  grow_(ListedRun::kCopied);
  put_run_(run, comma);
}

// The values below are written by the document writer: the separator goes first, here.

void TextWriter::integer_(std::int64_t value) {
  char* to = item_(kIntegerMaxChars);
  end_item_(std::to_chars(to, to + kIntegerMaxChars, value).ptr, true);
}

// Python's repr, and NaN, Infinity, -Infinity as tokens or null (never refused here).
void TextWriter::number(double value) {
  char* to = item_(pyfloat::REPR_MAX_CHARS);
  std::size_t n = 0;
  if (std::isfinite(value)) {
    n = pyfloat::write_repr(value, to);
  } else if (impl_->options.non_finite_as_null) {
    std::memcpy(to, "null", 4);
    n = 4;
  } else {
    const std::string_view token = non_finite_token(value);
    std::memcpy(to, token.data(), token.size());
    n = token.size();
  }
  end_item_(to + n, true);
}

// A scalar (a record's raw value: mostly a number) by this writer's own paths, which write
// what the document writer does; containers and the rare kinds through that writer.
void TextWriter::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      number(*value.get_ptr<const double*>());
      return;
    case Json::value_t::number_integer:
      integer(*value.get_ptr<const std::int64_t*>());
      return;
    case Json::value_t::string:
      text(*value.get_ptr<const std::string*>());
      return;
    case Json::value_t::boolean:
      boolean(*value.get_ptr<const bool*>());
      return;
    case Json::value_t::null:
      null();
      return;
    default:
      break;
  }
  end_item_(item_(0), true);
  (void)impl_->writer.value(value, 0);
}

bool TextWriter::find_shared_(const void* record, detail::SharedText& text) const {
  for (std::size_t i = Impl::shared_slot(record);; i = (i + 1) % Impl::kSharedSlots) {
    const std::size_t at = impl_->noted_at[i];
    if (at == 0) return false;
    const Impl::Noted& noted = impl_->noted[at - 1];
    if (noted.record.get() == record) {
      text = noted.text;
      return true;
    }
  }
}

void TextWriter::keep_shared_(std::shared_ptr<const void> record, std::size_t begin) {
  auto& noted = impl_->noted;
  if (noted.size() >= Impl::kSharedSlots / 2) return;
  if (noted.empty()) noted.reserve(64);
  std::size_t i = Impl::shared_slot(record.get());
  while (impl_->noted_at[i] != 0) i = (i + 1) % Impl::kSharedSlots;
  noted.push_back({std::move(record), {begin, area_->len}});
  impl_->noted_at[i] = static_cast<std::uint8_t>(noted.size());
}

// From earlier in the same text: the two ranges never overlap.
void TextWriter::copy_shared_(detail::SharedText text) {
  const std::size_t n = text.end - text.begin;
  if (area_->cap - area_->len < n) grow_(n);
  std::memcpy(area_->data + area_->len, area_->data + text.begin, n);
  end_item_(area_->data + area_->len + n, true);
}

void TextWriter::check_shared_(detail::SharedText text, std::size_t begin) {
  const std::string_view first(area_->data + text.begin, text.end - text.begin);
  const std::string_view again(area_->data + begin, area_->len - begin);
  assert(first == again && "TextWriter::shared_record: a shared record wrote different text");
  (void)first;
  (void)again;
  end_item_(area_->data + begin, false);
}

std::string TextWriter::take() { return impl_->buffer.take(); }

ParseResult parse(std::string_view text, const ParseOptions& options) {
  try {
    return Parser(text, options).run();
  } catch (const std::exception& e) {
    return Error{"JSONDecodeError", std::string("JSON parse failed: ") + e.what()};
  }
}

ParseResult parse(std::string_view text, const ParseOptions& options, Json&& spare) {
  return parse(text, options, std::move(spare), nullptr, nullptr);
}

ParseResult parse(std::string_view text, const ParseOptions& options, Json&& spare, const MemberTexts* spare_texts,
                  MemberTexts* texts) {
  assert(texts == nullptr || texts != spare_texts);
  try {
    return Parser(text, options, std::move(spare), spare_texts, texts).run();
  } catch (const std::exception& e) {
    if (texts != nullptr) texts->members.clear();
    return Error{"JSONDecodeError", std::string("JSON parse failed: ") + e.what()};
  }
}

bool truthy(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;  // NaN is true, as in Python
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return false;
}

std::string text_form(const Json& value, TextRule rule) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  switch (rule) {
    case TextRule::as_str:
      break;
    case TextRule::or_empty:
      if (!truthy(value)) return {};
      break;
    case TextRule::nested_as_json:
      if (value.is_object() || value.is_array()) return dumps_compact(value);
      break;
  }
  return pyfloat::py_str(value);
}

}  // namespace flyvane_v2::pyjson
