// The JSON side of evidence records (evidence_record.hpp): the body of a record's
// to_json() from its member list. Include it from .cpp files only.
#pragma once

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/write_json_value.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

#define FLYVANE_EVIDENCE_RECORD_MEMBER_COUNT(type, name) +1
// The keys of a member list are fixed and distinct: appended without a duplicate scan.
#define FLYVANE_EVIDENCE_RECORD_MEMBER_PUT(type, name) \
  ::flyvane_v2::put_json_member(evidence_members_, #name, this->name);

// The statements of `Json to_json() const`: every member by name in list order. The
// object is made by its type (Json::object() goes through the out-of-line list
// constructor) and its members reached without get_ref's checked, throwing path.
#define FLYVANE_EVIDENCE_RECORD_TO_JSON(LIST)                                                   \
  ::flyvane_v2::Json evidence_out_(::flyvane_v2::Json::value_t::object);                       \
  auto& evidence_members_ = *evidence_out_.get_ptr<::flyvane_v2::Json::object_t*>();           \
  evidence_members_.reserve(0 LIST(FLYVANE_EVIDENCE_RECORD_MEMBER_COUNT));        \
  LIST(FLYVANE_EVIDENCE_RECORD_MEMBER_PUT)                                         \
  return evidence_out_

// The statements of `void write_json(pyjson::TextWriter& writer) const`: the same members
// as text, in the same order (member names need no escaping).
#define FLYVANE_EVIDENCE_RECORD_MEMBER_WRITE(type, name) \
  writer.identifier_key(#name);                          \
  ::flyvane_v2::write_json_value(writer, this->name);
#define FLYVANE_EVIDENCE_RECORD_WRITE_JSON(LIST) \
  writer.begin_object();                          \
  LIST(FLYVANE_EVIDENCE_RECORD_MEMBER_WRITE)      \
  writer.end_object()
