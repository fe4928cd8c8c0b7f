// Writing a document straight from typed values: the text pyjson::dumps(value) gives with
// its default options for the JSON tree of the same values (", " and ": ", ASCII only,
// NaN and the infinities as their tokens, keys in the order written), or with
// non_finite_as_null where the writer is made so, without building the tree. Records that
// leave the process often write themselves through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::pyjson {

namespace detail {
// The text a writer has written so far and the room it has: reached by the appends made
// where they are called (a record's member names, nulls, booleans) without a call.
struct TextArea {
  char* data = nullptr;
  std::size_t len = 0;
  std::size_t cap = 0;
};
// Where a shared record's text stands in the document: [begin, end).
struct SharedText {
  std::size_t begin = 0;
  std::size_t end = 0;
};
}  // namespace detail

// A member's name from a static table, made ready once for a writer that meets it often:
// its run in the text (the item separator, the name in its quotes and the key separator,
// `, "name": `) in a slot that one copy of fixed size reads, so writing the name takes no
// length test. A name too long for the slot is not made ready (size stays 0). A word of a
// vocabulary is made ready the same way as a value (`, "word"`), at compile time.
struct ListedRun {
  static constexpr std::size_t kCopied = 48;                 // the bytes each write copies
  static constexpr std::size_t kLongestName = kCopied - 6;  // with its quotes and separators
  [[nodiscard]] static ListedRun of(std::string_view name) noexcept;
  // A word with a byte to escape is not made ready either (the caller's other path checks it).
  [[nodiscard]] static constexpr ListedRun quoted(std::string_view word) noexcept {
    ListedRun run;
    if (word.size() > kCopied - 4) return run;
    for (const char c : word) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') return run;
    }
    run.text[0] = ',';
    run.text[1] = ' ';
    run.text[2] = '"';
    for (std::size_t i = 0; i < word.size(); ++i) run.text[3 + i] = word[i];
    run.text[3 + word.size()] = '"';
    run.size = static_cast<std::uint8_t>(word.size() + 4);
    return run;
  }
  [[nodiscard]] bool ready() const noexcept { return size != 0; }

  // The run, then filler (without the separator a write starts at text + 2); a slot of 64
  // bytes, so a table of runs is indexed by a shift.
  char text[63] = {};
  std::uint8_t size = 0;  // the run's bytes with the separator
};
static_assert(sizeof(ListedRun) == 64 && ListedRun::kCopied + 2 <= sizeof(ListedRun::text));

// The caller opens and closes the containers and names each member before its value;
// the separators are the writer's. One writer writes one document.
class TextWriter {
 public:
  TextWriter();
  // The text dumps gives with `non_finite_as_null` (NaN and the infinities as null), the
  // form of a document that leaves the process.
  struct NonFiniteAsNull {};
  explicit TextWriter(NonFiniteAsNull /*unused*/);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // The sizes are hints for writers that build a tree (JsonTreeWriter); ignored here.
  void begin_object(std::size_t /*members*/ = 0) { open_('{'); }
  void end_object() { close_('}'); }
  void begin_array(std::size_t /*items*/ = 0) { open_('['); }
  void end_array() { close_(']'); }
  // A member's name, escaped as any text.
  void key(std::string_view name);
  // A member's name from a table of names that need no escaping, of a length known only at
  // run time: copied as it stands.
  void listed_key(std::string_view name);
  // The same from its ready run (ListedRun::ready()).
  [[gnu::always_inline]] void listed_key(const ListedRun& run) { put_run_(run, false); }
  // A member's name made only of ASCII letters, digits and '_' (a record's member name):
  // written as it stands. Inline, so a literal name is copied by its known length.
  [[gnu::always_inline]] void identifier_key(std::string_view name) {
    const std::size_t n = name.size();
    char* to = item_(n + 4);
    to[0] = '"';
    std::memcpy(to + 1, name.data(), n);
    std::memcpy(to + 1 + n, "\": ", 3);
    end_item_(to + n + 4, false);
  }

  [[gnu::always_inline]] void null() { word_("null", 4); }
  [[gnu::always_inline]] void boolean(bool value) {
    if (value) {
      word_("true", 4);
    } else {
      word_("false", 5);
    }
  }
  // A single digit (generations, counters, indices: most integers a record holds) where
  // it is called; the others out of line.
  [[gnu::always_inline]] void integer(std::int64_t value) {
    if (static_cast<std::uint64_t>(value) < 10) {
      char* to = item_(1);
      *to = static_cast<char>('0' + value);
      end_item_(to + 1, true);
      return;
    }
    integer_(value);
  }
  void number(double value);  // Python's repr; NaN, Infinity, -Infinity as tokens (or null)
  void text(std::string_view value);
  // A text from the program's own tables that needs no escaping (an enum's name, a word
  // of a vocabulary): copied as it stands. Debug builds check that it needs none.
  void listed_text(std::string_view value);
  // The same from its ready run (ListedRun::quoted, ready()).
  [[gnu::always_inline]] void listed_text(const ListedRun& run) { put_run_(run, true); }
  void value(const Json& value);
  // Members another writer of the same options wrote (the text between an object's braces,
  // not empty), put where the next member is due, as if they were written here.
  void written_members(std::string_view members) {
    char* to = item_(members.size());
    std::memcpy(to, members.data(), members.size());
    end_item_(to + members.size(), true);
  }

  // A shared immutable record that one document may hold in several places (a contract
  // that derived contracts repeat as their dependencies): written at its first place, its
  // text copied at the later ones. R writes itself (`void write_json(TextWriter&) const`);
  // `record` is not null. The writer holds each record it noted until the document is
  // taken, so an address stands for one record in the whole document. Debug builds write
  // each copied record afresh too and check that the bytes are the same.
  template <class R>
  void shared_record(const std::shared_ptr<const R>& record) {
    const std::size_t at = start_shared_();
    if (detail::SharedText seen; find_shared_(record.get(), seen)) {
#ifndef NDEBUG
      record->write_json(*this);
      check_shared_(seen, at);
#endif
      copy_shared_(seen);
      return;
    }
    record->write_json(*this);
    keep_shared_(record, at);
  }

  // Room for a document of `bytes` in all, made at once: a large document whose size is
  // known roughly (the last of its kind) is written into one buffer instead of one doubled
  // up from a kilobyte, each step copying and clearing what came before. The text is the same.
  void reserve(std::size_t bytes);
  // The same room made in the storage of `spare`, a document taken before and let go of,
  // before anything is written: its bytes are written over, and only room past its length
  // is cleared, so a sender of like documents clears a few bytes a document, not all of it.
  void reserve(std::size_t bytes, std::string&& spare);

  // The document written so far; the writer is spent afterwards.
  [[nodiscard]] std::string take();

 private:
  struct Impl;

  // Room for the item separator and n bytes; where the item's own bytes go, after the
  // separator when one is due.
  [[gnu::always_inline]] char* item_(std::size_t n) {
    if (area_->cap - area_->len < n + 2) [[unlikely]] grow_(n + 2);
    char* to = area_->data + area_->len;
    if (comma_) {
      std::memcpy(to, ", ", 2);
      to += 2;
    }
    return to;
  }
  // The item ends at `end`; `comma`: whether a separator precedes the next item (not
  // after a member's name, nor at the start of a container).
  [[gnu::always_inline]] void end_item_(char* end, bool comma) {
    area_->len = static_cast<std::size_t>(end - area_->data);
    comma_ = comma;
  }
  // Growing is a call after which the run is put again, so the common path keeps its
  // values in scratch registers.
  [[gnu::always_inline]] void put_run_(const ListedRun& run, bool comma) {
    if (area_->cap - area_->len < ListedRun::kCopied) [[unlikely]] return put_run_grown_(run, comma);
    detail::TextArea& area = *area_;
    const std::size_t skip = comma_ ? 0 : 2;
    char* to = area.data + area.len;
    // The length first: the copy's stores would otherwise make the area be read again.
    area.len += run.size - skip;
    comma_ = comma;
    std::memcpy(to, run.text + skip, ListedRun::kCopied);
  }
  [[gnu::always_inline]] void word_(const char* text, std::size_t n) {
    char* to = item_(n);
    std::memcpy(to, text, n);
    end_item_(to + n, true);
  }
  [[gnu::always_inline]] void open_(char bracket) {
    char* to = item_(1);
    *to = bracket;
    end_item_(to + 1, false);
  }
  [[gnu::always_inline]] void close_(char bracket) {
    if (area_->cap == area_->len) [[unlikely]] grow_(1);
    area_->data[area_->len++] = bracket;
    comma_ = true;
  }
  void grow_(std::size_t n);
  [[gnu::noinline]] void listed_text_grown_(std::string_view value);
  [[gnu::noinline]] void put_run_grown_(const ListedRun& run, bool comma);
  void integer_(std::int64_t value);
  // The item separator, when due; where the next item's own bytes begin.
  [[gnu::always_inline]] std::size_t start_shared_() {
    end_item_(item_(0), false);
    return area_->len;
  }
  // Whether the record was noted, and where its text stands.
  [[nodiscard]] bool find_shared_(const void* record, detail::SharedText& text) const;
  void keep_shared_(std::shared_ptr<const void> record, std::size_t begin);
  void copy_shared_(detail::SharedText text);
  void check_shared_(detail::SharedText text, std::size_t begin);

  std::unique_ptr<Impl> impl_;
  detail::TextArea* area_;  // the text of impl_'s buffer
  bool comma_ = false;
};

}  // namespace flyvane_v2::pyjson
