#include "flyvane_v2/base/json_flat_object.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/same_bytes.hpp"

namespace flyvane_v2 {

FlatJsonObject::FlatJsonObject(const Json& mapping) { copy_(mapping, {}); }

FlatJsonObject::FlatJsonObject(const Json& mapping, StaticNames names) { copy_(mapping, names); }

// One walk takes every member's kind and value, finds its key in `names` (the next name,
// or the one after it) and notes the texts still to copy (other keys, text values); they
// are then copied into a buffer sized once. A mapping of more texts than the note holds
// is walked a second time to copy them.
void FlatJsonObject::copy_(const Json& mapping, StaticNames names) {
  if (!mapping.is_object()) return;
  const auto& object = mapping.get_ref<const Json::object_t&>();
  members_.resize(object.size());
  struct Piece {
    const std::string* text;
    std::uint32_t* begin;
    std::uint32_t* size;
  };
  constexpr std::size_t kNotedPieces = 32;
  std::array<Piece, kNotedPieces> pieces;  // written before it is read
  std::size_t noted = 0;
  bool overflow = false;  // more texts than kNotedPieces
  std::size_t bytes = 0;
  std::size_t next_name = 0;
  bool any_static = false;
  Member* member = members_.data();
  const auto named = [&names](std::size_t at, const std::string& key) {
    return at < names.size() && names[at].size() == key.size() && same_bytes(names[at].data(), key.data(), key.size());
  };
  const auto note = [&](const std::string& text, std::uint32_t& begin, std::uint32_t& size) {
    bytes += text.size();
    if (noted < kNotedPieces) {
      pieces[noted++] = Piece{&text, &begin, &size};
    } else {
      overflow = true;
    }
  };
  for (const auto& [key, value] : object) {
    if (named(next_name, key)) {
      member->static_key = true;
      member->key_begin = static_cast<std::uint32_t>(next_name++);
      any_static = true;
    } else if (named(next_name + 1, key)) {
      member->static_key = true;
      member->key_begin = static_cast<std::uint32_t>(next_name + 1);
      next_name += 2;
      any_static = true;
    } else {
      note(key, member->key_begin, member->key_size);
    }
    switch (value.type()) {
      case Json::value_t::null: member->kind = Kind::null; break;
      case Json::value_t::boolean:
        member->kind = Kind::boolean;
        member->value.boolean = *value.get_ptr<const bool*>();
        break;
      case Json::value_t::number_integer:
        member->kind = Kind::integer;
        member->value.integer = *value.get_ptr<const std::int64_t*>();
        break;
      case Json::value_t::number_unsigned:
        member->kind = Kind::unsigned_integer;
        member->value.unsigned_integer = *value.get_ptr<const std::uint64_t*>();
        break;
      case Json::value_t::number_float:
        member->kind = Kind::number;
        member->value.number = *value.get_ptr<const double*>();
        break;
      case Json::value_t::string:
        member->kind = Kind::text;
        note(value.get_ref<const std::string&>(), member->value.text.begin, member->value.text.size);
        break;
      case Json::value_t::binary:
      case Json::value_t::discarded: member->kind = Kind::null; break;
      default:  // a container: the mapping is kept whole
        members_.clear();
        nested_ = std::make_shared<const Json>(mapping);
        return;
    }
    ++member;
  }
  if (bytes > std::numeric_limits<std::uint32_t>::max()) {
    members_.clear();
    nested_ = std::make_shared<const Json>(mapping);
    return;
  }
  if (any_static) names_ = names.data();
  text_.resize(bytes);
  char* out = text_.data();
  std::uint32_t at = 0;
  const auto place = [&](std::string_view part, std::uint32_t& begin, std::uint32_t& size) {
    begin = at;
    size = static_cast<std::uint32_t>(part.size());
    if (!part.empty()) std::memcpy(out + at, part.data(), part.size());
    at += size;
  };
  if (!overflow) {
    for (std::size_t i = 0; i < noted; ++i) place(*pieces[i].text, *pieces[i].begin, *pieces[i].size);
    return;
  }
  member = members_.data();
  for (const auto& [key, value] : object) {
    if (!member->static_key) place(key, member->key_begin, member->key_size);
    if (member->kind == Kind::text) {
      place(value.get_ref<const std::string&>(), member->value.text.begin, member->value.text.size);
    }
    ++member;
  }
}

std::string_view FlatJsonObject::key_(const Member& member) const noexcept {
  if (member.static_key) return names_[member.key_begin];
  return std::string_view(text_).substr(member.key_begin, member.key_size);
}

FlatJsonObject::Member& FlatJsonObject::add_static_(std::size_t name, Kind kind) {
  Member& member = members_.emplace_back();
  member.static_key = true;
  member.key_begin = static_cast<std::uint32_t>(name);
  member.kind = kind;
  return member;
}

FlatJsonObject::Builder::Builder(StaticNames names, std::size_t members, std::size_t text_bytes) {
  out_.names_ = names.data();
  out_.members_.reserve(members);
  out_.text_.reserve(text_bytes);
}

void FlatJsonObject::Builder::null(std::size_t name) { out_.add_static_(name, Kind::null); }

void FlatJsonObject::Builder::boolean(std::size_t name, bool value) {
  out_.add_static_(name, Kind::boolean).value.boolean = value;
}

void FlatJsonObject::Builder::integer(std::size_t name, std::int64_t value) {
  out_.add_static_(name, Kind::integer).value.integer = value;
}

void FlatJsonObject::Builder::number(std::size_t name, double value) {
  out_.add_static_(name, Kind::number).value.number = value;
}

void FlatJsonObject::Builder::text(std::size_t name, std::string_view value) {
  Member& member = out_.add_static_(name, Kind::text);
  member.value.text.begin = static_cast<std::uint32_t>(out_.text_.size());
  member.value.text.size = static_cast<std::uint32_t>(value.size());
  out_.text_.append(value);
}

Json FlatJsonObject::to_json() const {
  if (nested_ != nullptr) return *nested_;
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  object.reserve(members_.size());
  const std::string_view text = text_;
  for (const Member& member : members_) {
    const std::string_view key = key_(member);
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
    writer.key(key_(member));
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
