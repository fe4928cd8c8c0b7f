/*
 * Decodes message payloads with strict checks and keeps a bounded number of them in a map keyed by
 * id. Every stored message is an immutable shared object: an update or a deletion puts a new
 * object in its place, so a pointer handed out earlier keeps showing the old state. Growth past
 * the limit evicts from the front of the map, while the listing starts from its back. The methods
 * take no lock, so threads that share a store must coordinate outside it.
 */
#include "flyvane_v2/core/chat/chat_message_store.hpp"

#include <algorithm>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {
namespace {

// A text member with at least one non-white-space character, trimmed and cut to `limit`
// code points; nullopt otherwise.
std::optional<std::string> chat_author_text(const Json& author, const char* key, std::size_t limit) {
  const auto it = author.find(key);
  if (it == author.end() || !it->is_string()) return std::nullopt;
  std::string trimmed = text::strip(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // Cutting after the trim keeps leading blanks from using up the limit, but the cut itself can
  // leave a trailing space: "A B" at limit 2 gives "A ".
  if (text::code_point_count(trimmed) > limit) trimmed = text::truncate_code_points(trimmed, limit);
  return trimmed;
}

}  // namespace

std::optional<std::int64_t> chat_positive_id(const Json& value) {
  // Unsigned values also count as integers in the test further down, so they are handled first;
  // read as signed, one above INT64_MAX would come out negative.
  if (value.is_number_unsigned()) {
    const auto id = value.get<std::uint64_t>();
    if (id > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;  // beyond the id width
    return id >= 1 ? std::optional<std::int64_t>(static_cast<std::int64_t>(id)) : std::nullopt;
  }
  if (!value.is_number_integer()) return std::nullopt;  // booleans and floats are not integers here
  const auto id = value.get<std::int64_t>();
  return id >= 1 ? std::optional<std::int64_t>(id) : std::nullopt;
}

// Members that identify or carry the message must be present and well formed, or the payload is
// refused. Missing or blank author details fall back to placeholders instead, so an author object
// with nothing in it is accepted.
ChatMessage ChatMessage::from_payload(const Json& payload) {
  if (!payload.is_object()) throw ChatValidationError("message_schema");
  const auto member = [&](const char* key) -> const Json* {
    const auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
  };
  const Json* id = member("id");
  const std::optional<std::int64_t> message_id = id != nullptr ? chat_positive_id(*id) : std::nullopt;
  if (!message_id) throw ChatValidationError("message_id");
  const Json* room = member("room_code");
  if (room == nullptr || !room->is_string() || room->get_ref<const std::string&>() != ROOM_CODE) {
    throw ChatValidationError("message_room");
  }
  const Json* author = member("author");
  if (author == nullptr || !author->is_object()) throw ChatValidationError("message_author");
  const Json* deleted = member("deleted");
  if (deleted == nullptr || !deleted->is_boolean()) throw ChatValidationError("message_deleted");
  const bool is_deleted = deleted->get<bool>();
  std::optional<std::string> body;
  // Text sent along with a deleted message is ignored, so a deleted message never has a body. For
  // the others an empty string is accepted, but a missing one is not.
  if (!is_deleted) {
    const Json* text_value = member("text");
    if (text_value == nullptr || !text_value->is_string()) throw ChatValidationError("message_text");
    body = text_value->get<std::string>();
  }
  const Json* created = member("created_at");
  // Only the type and the length are checked; the text is kept as received and need not be a valid
  // time.
  if (created == nullptr || !created->is_string() ||
      text::code_point_count(created->get_ref<const std::string&>()) > 64) {
    throw ChatValidationError("message_created_at");
  }
  ChatMessage message;
  message.id = *message_id;
  message.display_name = chat_author_text(*author, "display_name", 64).value_or("Former pilot");
  // No fallback here: a missing callsign stays absent.
  message.callsign = chat_author_text(*author, "callsign", 32);
  message.avatar_initials = chat_author_text(*author, "avatar_initials", 2).value_or("FP");
  const auto tone = author->find("avatar_tone");
  if (tone != author->end() && tone->is_number_integer()) {
    message.avatar_tone = tone->is_number_unsigned() ? 15 : std::clamp<std::int64_t>(tone->get<std::int64_t>(), 0, 15);
  }
  const Json* direct = member("direct");
  // Absent means false, but a value that is present must be a boolean, so an explicit null is
  // refused.
  if (direct != nullptr && !direct->is_boolean()) throw ChatValidationError("message_direct");
  message.created_at = created->get<std::string>();
  message.text = std::move(body);
  message.deleted = is_deleted;
  message.direct = direct != nullptr && direct->get<bool>();
  return message;
}

// Keeps the id, author and time, so the deleted message can still be shown in its place.
ChatMessage ChatMessage::tombstone() const {
  ChatMessage copy = *this;
  copy.text.reset();
  copy.deleted = true;
  return copy;
}

// At least 1: a limit of 0 would evict each message as it is added, and a negative one would make
// the loop in upsert erase from an empty map.
PilotChatMessageStore::PilotChatMessageStore(std::int64_t max_messages) : max_messages_(std::max<std::int64_t>(1, max_messages)) {}

// Null for an unknown id. A message deleted through remove() is still found, as its tombstone.
std::shared_ptr<const ChatMessage> PilotChatMessageStore::get(std::int64_t id) const {
  const auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const ChatMessage>> PilotChatMessageStore::ordered() const {
  std::vector<std::shared_ptr<const ChatMessage>> out;
  out.reserve(messages_.size());
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) out.push_back(it->second);
  return out;
}

PilotChatMessageStore::UpsertResult PilotChatMessageStore::upsert(ChatMessage message) {
  UpsertResult result;
  // Read before the message is moved into its shared object below.
  const std::int64_t id = message.id;
  // Must come before the assignment, because messages_[id] creates the entry.
  result.is_new = !messages_.contains(id);
  messages_[id] = std::make_shared<const ChatMessage>(std::move(message));
  // The new message is not exempt: if its id sorts to the front of a full map, it is evicted at
  // once, and the result has is_new true and lists that same id in removed.
  while (static_cast<std::int64_t>(messages_.size()) > max_messages_) {
    result.removed.push_back(messages_.begin()->first);
    messages_.erase(messages_.begin());
  }
  return result;
}

// Rows are stored one at a time, so when a row throws, those before it stay in the store. An id
// counts as added if it was not stored when its row was reached, even if it is evicted later in
// the same call.
PilotChatMessageStore::MergeResult PilotChatMessageStore::merge_payloads(const Json& rows) {
  if (!rows.is_array()) throw ChatValidationError("history_messages");
  MergeResult result;
  for (const Json& row : rows) {
    UpsertResult upserted = upsert(ChatMessage::from_payload(row));
    if (upserted.is_new) ++result.added;
    result.removed.insert(result.removed.end(), upserted.removed.begin(), upserted.removed.end());
  }
  return result;
}

// The entry stays in the map as a tombstone, so the size does not shrink and a second call for the
// same id also returns true. False means only that the id is not stored.
bool PilotChatMessageStore::remove(std::int64_t id) {
  const auto it = messages_.find(id);
  if (it == messages_.end()) return false;
  it->second = std::make_shared<const ChatMessage>(it->second->tombstone());
  return true;
}

}  // namespace flyvane_v2::core
