#include "flyvane_v2/core/diagnostics/body_splice.hpp"

#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"

namespace flyvane_v2::core {
namespace {

// The mapping under `key` of a mapping; nullptr for anything else.
const Json* mapping_member(const Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto& members = value->get_ref<const Json::object_t&>();
  const auto it = members.find(key);
  return it == members.end() || !it->second.is_object() ? nullptr : &it->second;
}

// The mapping at `depth` of the splice's path, its members written as dumps writes them
// and the one the path goes on through written by the path's next step.
void write_along(pyjson::TextWriter& writer, const Json& mapping, const BodySplice& splice, std::size_t depth) {
  writer.begin_object();
  for (const auto& [key, value] : mapping.get_ref<const Json::object_t&>()) {
    writer.key(key);
    if (key != splice.path[depth] || !value.is_object()) {
      writer.value(value);
    } else if (depth + 1 == splice.path.size()) {
      splice.block->write_json(writer, splice.stripped);
    } else {
      write_along(writer, value, splice, depth + 1);
    }
  }
  writer.end_object();
}

}  // namespace

const Json* splice_placeholder(const Json& body, const BodySplice& splice) {
  const Json* at = &body;
  for (const std::string_view key : splice.path) at = mapping_member(at, key);
  return at;
}

Json* splice_placeholder(Json& body, const BodySplice& splice) {
  return const_cast<Json*>(splice_placeholder(std::as_const(body), splice));
}

void fill_splice(Json& body, const BodySplice& splice) {
  if (Json* place = splice_placeholder(body, splice)) *place = splice.block->to_json(splice.stripped);
}

std::string spliced_wire_text(const Json& body, const BodySplice& splice, std::size_t expected_bytes,
                              std::string spare) {
  pyjson::TextWriter writer{pyjson::TextWriter::NonFiniteAsNull{}};
  writer.reserve(expected_bytes, std::move(spare));
  if (splice_placeholder(body, splice) == nullptr) {
    writer.value(body);
  } else {
    write_along(writer, body, splice, 0);
  }
  return writer.take();
}

}  // namespace flyvane_v2::core
