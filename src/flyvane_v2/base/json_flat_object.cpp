#include "flyvane_v2/base/json_flat_object.hpp"

#include <limits>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"

namespace flyvane_v2 {

FlatJsonObject::FlatJsonObject(const Json& mapping) {
  if (!mapping.is_object()) return;
  const auto& object = mapping.get_ref<const Json::object_t&>();
  std::size_t bytes = 0;
  for (const auto& [key, value] : object) {
    if (value.is_structured()) {
      nested_ = std::make_shared<const Json>(mapping);
      return;
    }
    bytes += key.size();
    if (value.is_string()) bytes += value.get_ref<const std::string&>().size();
  }
  if (bytes > std::numeric_limits<std::uint32_t>::max()) {
    nested_ = std::make_shared<const Json>(mapping);
    return;
  }
  text_.reserve(bytes);
  members_.reserve(object.size());
  const auto append = [this](std::string_view part, std::uint32_t& begin, std::uint32_t& size) {
    begin = static_cast<std::uint32_t>(text_.size());
    size = static_cast<std::uint32_t>(part.size());
    text_.append(part);
  };
  for (const auto& [key, value] : object) {
    Member& member = members_.emplace_back();
    append(key, member.key_begin, member.key_size);
    if (value.is_boolean()) {
      member.kind = Kind::boolean;
      member.value.boolean = value.get<bool>();
    } else if (value.is_number_unsigned()) {
      member.kind = Kind::unsigned_integer;
      member.value.unsigned_integer = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
      member.kind = Kind::integer;
      member.value.integer = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
      member.kind = Kind::number;
      member.value.number = value.get<double>();
    } else if (value.is_string()) {
      member.kind = Kind::text;
      append(value.get_ref<const std::string&>(), member.value.text.begin, member.value.text.size);
    }
  }
}

Json FlatJsonObject::to_json() const {
  if (nested_ != nullptr) return *nested_;
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  object.reserve(members_.size());
  const std::string_view text = text_;
  for (const Member& member : members_) {
    const std::string_view key = text.substr(member.key_begin, member.key_size);
    switch (member.kind) {
      case Kind::null: object.append_new(key, Json(nullptr)); break;
      case Kind::boolean: object.append_new(key, Json(member.value.boolean)); break;
      case Kind::integer: object.append_new(key, Json(member.value.integer)); break;
      case Kind::unsigned_integer: object.append_new(key, Json(member.value.unsigned_integer)); break;
      case Kind::number: object.append_new(key, Json(member.value.number)); break;
      case Kind::text:
        object.append_new(key, Json(text.substr(member.value.text.begin, member.value.text.size)));
        break;
    }
  }
  return out;
}

void FlatJsonObject::write_json(pyjson::TextWriter& writer) const {
  if (nested_ != nullptr) {
    writer.value(*nested_);
    return;
  }
  writer.begin_object(members_.size());
  const std::string_view text = text_;
  for (const Member& member : members_) {
    writer.key(text.substr(member.key_begin, member.key_size));
    switch (member.kind) {
      case Kind::null: writer.null(); break;
      case Kind::boolean: writer.boolean(member.value.boolean); break;
      case Kind::integer: writer.integer(member.value.integer); break;
      case Kind::unsigned_integer:
        if (member.value.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          writer.integer(static_cast<std::int64_t>(member.value.unsigned_integer));
        } else {
          writer.value(Json(member.value.unsigned_integer));
        }
        break;
      case Kind::number: writer.number(member.value.number); break;
      case Kind::text: writer.text(text.substr(member.value.text.begin, member.value.text.size)); break;
    }
  }
  writer.end_object();
}

}  // namespace flyvane_v2
