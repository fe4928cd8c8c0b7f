// One validated chat message and the bounded index of messages by server id that the Chat
// page fills. The server's integer id is the message's identity, order and age.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/chat/pilot_chat_protocol.hpp"

namespace flyvane_v2::core {

struct ChatMessage {
  std::int64_t id = 0;
  std::string display_name;
  std::optional<std::string> callsign;
  std::string avatar_initials;
  std::int64_t avatar_tone = 0;  // 0..15
  std::string created_at;        // as the server sent it, at most 64 characters
  std::optional<std::string> text;
  bool deleted = false;
  bool direct = false;

  // The gate every server message passes; throws ChatValidationError with the rule's code.
  [[nodiscard]] static ChatMessage from_payload(const Json& payload);
  [[nodiscard]] ChatMessage tombstone() const;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The id of a JSON value that is an integer (never a boolean or a number with a fraction)
// of at least 1; nullopt otherwise.
[[nodiscard]] std::optional<std::int64_t> chat_positive_id(const Json& value);

// Used from one thread only (the Chat page's).
class PilotChatMessageStore {
 public:
  struct UpsertResult {
    bool is_new = false;
    std::vector<std::int64_t> removed;  // evicted ids, in eviction order
  };
  struct MergeResult {
    std::int64_t added = 0;
    std::vector<std::int64_t> removed;
  };

  explicit PilotChatMessageStore(std::int64_t max_messages = MESSAGE_CACHE_MAX);

  [[nodiscard]] std::int64_t max_messages() const noexcept { return max_messages_; }
  [[nodiscard]] std::size_t size() const noexcept { return messages_.size(); }
  [[nodiscard]] std::shared_ptr<const ChatMessage> get(std::int64_t id) const;
  void clear() { messages_.clear(); }
  // Highest id (newest) first.
  [[nodiscard]] std::vector<std::shared_ptr<const ChatMessage>> ordered() const;
  UpsertResult upsert(ChatMessage message);
  // Throws "history_messages" for rows that are not an array, and the first bad row's
  // code; the rows before it stay stored.
  MergeResult merge_payloads(const Json& rows);
  bool remove(std::int64_t id);  // the design's `delete` (a C++ keyword): tombstones the record

 private:
  std::int64_t max_messages_;
  std::map<std::int64_t, std::shared_ptr<const ChatMessage>> messages_;
};

}  // namespace flyvane_v2::core
