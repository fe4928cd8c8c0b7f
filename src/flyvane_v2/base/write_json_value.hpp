// A typed record member written through a writer, straight to text (pyjson::TextWriter:
// the text of pyjson::dumps(to_json_value(member)), no tree) or into a tree
// (JsonTreeWriter: to_json_value(member)). A record that writes itself
// (`void write_json(pyjson::TextWriter&) const`) is asked to when writing text; any other
// record is written from its JSON form.
// Include it from .cpp files: it is templates over the full Json type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/to_json_value.hpp"

namespace flyvane_v2 {

// Builds a JSON value through the calls a pyjson::TextWriter takes, so one walk of a
// record serves both forms.
class JsonTreeWriter {
 public:
  void begin_object(std::size_t members = 0) {
    Json& object = put(Json::value_t::object);
    if (members > 0) object.get_ptr<Json::object_t*>()->reserve(members);
    open_.push_back(&object);
  }
  void end_object() { open_.pop_back(); }
  void begin_array(std::size_t items = 0) {
    Json& array = put(Json::value_t::array);
    if (items > 0) array.get_ptr<Json::array_t*>()->reserve(items);
    open_.push_back(&array);
  }
  void end_array() { open_.pop_back(); }
  // Keys are written once per object (the caller's member lists are distinct).
  void key(std::string_view name) {
    key_ = name;
    identifier_ = false;
  }
  void identifier_key(std::string_view name) {
    key_ = name;
    identifier_ = true;
  }

  void null() { put(nullptr); }
  void boolean(bool value) { put(value); }
  void integer(std::int64_t value) { put(value); }
  void number(double value) { put(value); }
  void text(std::string_view value) { put(value); }
  void listed_text(std::string_view value) { put(value); }
  void value(const Json& value) { put(value); }
  void value(Json&& value) { put(std::move(value)); }

  [[nodiscard]] Json take() { return std::move(root_); }

 private:
  // The containers' own members never move while a child is open: a parent gains its
  // next member only after the child is closed.
  // The value is made in its place from `made` (a scalar, a text, a JSON value).
  template <class V>
  Json& put(V&& made) {
    if (open_.empty()) {
      root_ = Json(std::forward<V>(made));
      return root_;
    }
    // Open containers are objects and arrays only: their storage without a checked look-up.
    Json& parent = *open_.back();
    if (auto* members = parent.get_ptr<Json::object_t*>()) {
      return identifier_ ? members->append_identifier_from(key_, std::forward<V>(made))
                         : members->append_new_from(key_, std::forward<V>(made));
    }
    return parent.get_ptr<Json::array_t*>()->emplace_back(std::forward<V>(made));
  }

  Json root_;
  std::vector<Json*> open_;
  std::string_view key_;
  bool identifier_ = false;
};

template <class R>
concept TextWritableRecord = std::is_class_v<R> && requires(const R& record, pyjson::TextWriter& writer) {
  { record.write_json(writer) };
};

template <class W>
void write_json_value(W& writer, const std::string& value) {
  writer.text(value);
}
template <class W>
void write_json_value(W& writer, std::string_view value) {
  writer.text(value);
}
template <class W>
void write_json_value(W& writer, const char* value) {
  writer.text(value);
}
template <class W>
void write_json_value(W& writer, double value) {
  writer.number(value);
}
template <class W>
void write_json_value(W& writer, std::int64_t value) {
  writer.integer(value);
}
template <class W>
void write_json_value(W& writer, int value) {
  writer.integer(value);
}
template <class W>
void write_json_value(W& writer, bool value) {
  writer.boolean(value);
}
template <class W>
void write_json_value(W& writer, const Json& value) {
  writer.value(value);
}
// A vocabulary's names as ready runs of the text writer, made at compile time.
template <base::NamedEnum E>
inline constexpr auto kQuotedEnumNames = [] {
  constexpr const auto& names = enum_names(E{});
  std::array<pyjson::ListedRun, names.size()> runs{};
  for (std::size_t i = 0; i < names.size(); ++i) runs[i] = pyjson::ListedRun::quoted(names[i]);
  return runs;
}();

template <class W, base::NamedEnum E>
void write_json_value(W& writer, E value) {
  // The names of a vocabulary are plain words.
  if constexpr (std::is_same_v<W, pyjson::TextWriter>) {
    const pyjson::ListedRun& run = kQuotedEnumNames<E>[static_cast<std::size_t>(value)];
    if (run.ready()) [[likely]] {
      writer.listed_text(run);
      return;
    }
  }
  writer.listed_text(base::enum_name(value));
}

template <class W, class T>
void write_json_value(W& writer, const std::optional<T>& value);
template <class W, class T>
void write_json_value(W& writer, const std::vector<T>& values);
template <class W, class T>
void write_json_value(W& writer, const std::shared_ptr<const T>& record);
template <class W, class... T>
void write_json_value(W& writer, const std::variant<T...>& value);
template <class W, class R>
  requires TextWritableRecord<R> || JsonWritableRecord<R>
void write_json_value(W& writer, const R& record);

template <class W, class T>
void write_json_value(W& writer, const std::optional<T>& value) {
  if (value.has_value()) {
    write_json_value(writer, *value);
  } else {
    writer.null();
  }
}

template <class W, class T>
void write_json_value(W& writer, const std::vector<T>& values) {
  writer.begin_array(values.size());
  for (const auto& value : values) write_json_value(writer, static_cast<const T&>(value));
  writer.end_array();
}

template <class W, class T>
void write_json_value(W& writer, const std::shared_ptr<const T>& record) {
  if (record == nullptr) {
    writer.null();
  } else if constexpr (std::is_same_v<W, pyjson::TextWriter> && TextWritableRecord<T>) {
    // A shared record may stand in several places of one document.
    writer.shared_record(record);
  } else {
    write_json_value(writer, *record);
  }
}

template <class W, class... T>
void write_json_value(W& writer, const std::variant<T...>& value) {
  std::visit([&](const auto& held) { write_json_value(writer, held); }, value);
}

template <class W, class R>
  requires TextWritableRecord<R> || JsonWritableRecord<R>
void write_json_value(W& writer, const R& record) {
  if constexpr (std::is_same_v<W, pyjson::TextWriter> && TextWritableRecord<R>) {
    record.write_json(writer);
  } else {
    writer.value(record.to_json());
  }
}

}  // namespace flyvane_v2
