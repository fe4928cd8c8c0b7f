// Writing a document straight from typed values: the text pyjson::dumps(value) gives with
// its default options for the JSON tree of the same values (", " and ": ", ASCII only,
// NaN and the infinities as their tokens, keys in the order written), without building
// the tree. Records that leave the process often write themselves through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::pyjson {

// The caller opens and closes the containers and names each member before its value;
// the separators are the writer's. One writer writes one document.
class TextWriter {
 public:
  TextWriter();
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // The sizes are hints for writers that build a tree (JsonTreeWriter); ignored here.
  void begin_object(std::size_t members = 0);
  void end_object();
  void begin_array(std::size_t items = 0);
  void end_array();
  // A member's name, escaped as any text.
  void key(std::string_view name);
  // A member's name made only of ASCII letters, digits and '_' (a record's member name):
  // written as it stands.
  void identifier_key(std::string_view name);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void number(double value);  // Python's repr; NaN, Infinity, -Infinity as tokens
  void text(std::string_view value);
  void value(const Json& value);

  // The document written so far; the writer is spent afterwards.
  [[nodiscard]] std::string take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flyvane_v2::pyjson
