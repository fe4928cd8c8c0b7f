// The chat client's pure edges: message model and store, text normaliser, address
// builders, client frames byte for byte and the server-frame gate's codes in order.
#include <gtest/gtest.h>

#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/chat/chat_frames.hpp"
#include "flyvane_v2/core/chat/chat_message_store.hpp"
#include "flyvane_v2/core/chat/pilot_chat_protocol.hpp"

namespace flyvane_v2::core {
namespace {

// The tests call the chat client's value types and pure functions directly, with no connection
// involved. Most are tables: a row holds an input and the code expected for it, and refusal()
// turns a thrown ChatValidationError into that code so that one comparison serves the row. JSON
// inputs are written as text and pass through parsed(), which records a test failure and yields
// null when the text is broken. Where several rules are broken at once, the expected code also
// fixes the order in which the rules are tested.
Json parsed(std::string_view text) {
  pyjson::ParseResult result = pyjson::parse(text);
  EXPECT_TRUE(result.ok()) << text;
  return result.ok() ? std::move(result).value() : Json();
}

// The code a callable throws as ChatValidationError, "" when it returns.
template <class F>
std::string refusal(F&& f) {
  // Only ChatValidationError is turned into a code. Other exceptions pass through and fail the
  // test, so a wrong exception type is not mistaken for a refusal.
  try {
    (void)f();
  } catch (const ChatValidationError& error) {
    return error.code();
  }
  return "";
}

// A message that breaks no rule. Tests change single members of it, so the code they get back
// comes from that change alone.
Json chat_message(const std::string& overrides = "") {
  std::string text = R"({"id":7,"room_code":"pilot_lounge","author":{"display_name":"Ann"},"deleted":false,)"
                     R"("text":"hi","created_at":"2026-01-01T00:00:00Z")";
  if (!overrides.empty()) text += "," + overrides;
  Json message = parsed(text + "}");
  return message;
}

TEST(ChatErrors, CarryTheirCodeAndStatusText) {
  const ChatHttpError http(404);
  EXPECT_EQ(http.status_code(), 404);
  // The text is made from the status, while a validation error uses its bare code as its text.
  EXPECT_STREQ(http.what(), "chat_http_404");
  const ChatValidationError validation("frame_too_large");
  EXPECT_EQ(validation.code(), "frame_too_large");
  EXPECT_STREQ(validation.what(), "frame_too_large");
}

TEST(ChatMessageModel, RefusesEachBrokenRuleWithItsCode) {
  struct Row {
    const char* name;
    std::string payload;  // "message" gives the base message with these members replaced
    const char* code;
  };
  // The value is JSON text, so a string needs its own quotes inside the literal. A key the base
  // message lacks, such as "direct", is added.
  const auto with = [](const char* key, const char* value) {
    Json message = chat_message();
    message[key] = parsed(value);
    return pyjson::dumps_compact(message, false);
  };
  const auto without = [](const char* key) {
    Json message = chat_message();
    message.erase(key);
    return pyjson::dumps_compact(message, false);
  };
  // Types are strict: true does not count as 1, nor 7.0 as 7, and 0 is not false. The large id is
  // 2^64 - 1, above the int64 maximum of 9223372036854775807. "direct" may be absent, as in the
  // base message, but null is refused.
  const Row rows[] = {
      {"array", "[]", "message_schema"},
      {"id 0", with("id", "0"), "message_id"},
      {"id -3", with("id", "-3"), "message_id"},
      {"id true", with("id", "true"), "message_id"},
      {"id 7.0", with("id", "7.0"), "message_id"},
      {"id text", with("id", "\"7\""), "message_id"},
      {"id beyond int64", with("id", "18446744073709551615"), "message_id"},
      {"id missing", without("id"), "message_id"},
      {"room in capitals", with("room_code", "\"PILOT_LOUNGE\""), "message_room"},
      {"room missing", without("room_code"), "message_room"},
      {"author text", with("author", "\"Ann\""), "message_author"},
      {"deleted 0", with("deleted", "0"), "message_deleted"},
      {"deleted null", with("deleted", "null"), "message_deleted"},
      {"text number", with("text", "5"), "message_text"},
      {"text missing", without("text"), "message_text"},
      {"created_at 65", with("created_at", ("\"" + std::string(65, 'x') + "\"").c_str()), "message_created_at"},
      {"created_at number", with("created_at", "1"), "message_created_at"},
      {"direct text", with("direct", "\"yes\""), "message_direct"},
      {"direct null", with("direct", "null"), "message_direct"},
      // the order of the rules: the room is tested before the author
      {"room and author broken", R"({"id":1,"room_code":"x","author":1})", "message_room"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(refusal([&] { return ChatMessage::from_payload(parsed(row.payload)); }), row.code);
  }
}

TEST(ChatMessageModel, AuthorFieldsFallBackTrimAndCut) {
  Json message = chat_message();
  message["id"] = 1;
  // Broken author details are repaired, not refused. The blank name trims to nothing and falls
  // back to "Former pilot", the empty callsign becomes none, "abc" is cut to two letters and tone
  // 99 is pulled down to 15.
  message["author"] = parsed(R"({"display_name":"   ","callsign":"","avatar_initials":"abc","avatar_tone":99})");
  message["deleted"] = true;
  // The number would be refused in a live message. With "deleted" set the text is not looked at
  // and the result has none.
  message["text"] = 5;
  // 64 characters is the longest accepted time; the table above shows 65 refused.
  message["created_at"] = std::string(64, 'x');
  const ChatMessage tomb = ChatMessage::from_payload(message);
  EXPECT_EQ(tomb.id, 1);
  EXPECT_EQ(tomb.display_name, "Former pilot");
  EXPECT_EQ(tomb.callsign, std::nullopt);
  EXPECT_EQ(tomb.avatar_initials, "ab");
  EXPECT_EQ(tomb.avatar_tone, 15);
  EXPECT_EQ(tomb.text, std::nullopt);
  EXPECT_TRUE(tomb.deleted);
  EXPECT_FALSE(tomb.direct);

  message = chat_message();
  // The blanks are trimmed before the cut: 70 letters become 64, with no blank among them.
  // Initials of the wrong type fall back to "FP", and tone -4 is raised to 0.
  message["author"] = parsed(R"({"display_name":"  )" + std::string(70, 'n') +
                             R"(  ","callsign":" DLH4 ","avatar_initials":7,"avatar_tone":-4})");
  // An empty time is accepted; only a missing value, a wrong type or too great a length counts
  // against it.
  message["created_at"] = "";
  message["direct"] = true;
  const ChatMessage live = ChatMessage::from_payload(message);
  EXPECT_EQ(live.display_name, std::string(64, 'n'));
  EXPECT_EQ(live.callsign, "DLH4");
  EXPECT_EQ(live.avatar_initials, "FP");
  EXPECT_EQ(live.avatar_tone, 0);
  EXPECT_EQ(live.text, "hi");
  EXPECT_TRUE(live.direct);
  // A tone that is not an integer gives 0. In particular 3.5 is not rounded or cut to 3.
  for (const char* tone : {"true", "3.5"}) {
    message["author"] = parsed(std::string(R"({"avatar_tone":)") + tone + "}");
    EXPECT_EQ(ChatMessage::from_payload(message).avatar_tone, 0) << tone;
  }
}

TEST(ChatMessageStore, EvictsTheSmallestIdsAndReplacesByServerId) {
  // With room for three, each further new id forces one out.
  PilotChatMessageStore store(3);
  const auto msg = [](std::int64_t id, const char* text = "hi") {
    Json message = chat_message();
    message["id"] = id;
    message["text"] = text;
    return ChatMessage::from_payload(message);
  };
  for (std::int64_t id : {5, 6, 7}) EXPECT_TRUE(store.upsert(msg(id)).is_new);
  auto result = store.upsert(msg(8));
  EXPECT_TRUE(result.is_new);
  // Eviction goes by id and not by time of arrival: 5 leaves because it is the smallest of 5, 6, 7
  // and 8.
  EXPECT_EQ(result.removed, (std::vector<std::int64_t>{5}));
  result = store.upsert(msg(4));  // the newcomer is the smallest: it goes itself
  EXPECT_TRUE(result.is_new);
  EXPECT_EQ(result.removed, (std::vector<std::int64_t>{4}));
  // A known id replaces its entry, so nothing is evicted although the store is full.
  result = store.upsert(msg(7, "edited"));
  EXPECT_FALSE(result.is_new);
  EXPECT_TRUE(result.removed.empty());
  EXPECT_EQ(store.get(7)->text, "edited");
  std::vector<std::int64_t> order;
  for (const auto& message : store.ordered()) order.push_back(message->id);
  // The order is newest first, by descending id.
  EXPECT_EQ(order, (std::vector<std::int64_t>{8, 7, 6}));

  EXPECT_FALSE(store.remove(99));
  EXPECT_EQ(store.get(99), nullptr);
  // Removal leaves a tombstone: the entry stays with its author, loses its text and still takes up
  // a place, so the size remains 3.
  EXPECT_TRUE(store.remove(6));
  const auto tomb = store.get(6);
  EXPECT_TRUE(tomb->deleted);
  EXPECT_EQ(tomb->text, std::nullopt);
  EXPECT_EQ(tomb->display_name, "Ann");
  EXPECT_EQ(store.size(), 3u);
  // Removing a tombstone again still returns true, because the result tells whether the id is
  // known.
  EXPECT_TRUE(store.remove(6));
  // A later message with the same id replaces the tombstone and brings the text back, yet it is
  // not reported as new.
  EXPECT_FALSE(store.upsert(msg(6, "back")).is_new);
  EXPECT_EQ(store.get(6)->text, "back");

  // Zero and negative limits are raised to 1, so a store can hold at least one message.
  EXPECT_EQ(PilotChatMessageStore(0).max_messages(), 1);
  EXPECT_EQ(PilotChatMessageStore(-5).max_messages(), 1);
  EXPECT_EQ(PilotChatMessageStore().max_messages(), 500);
  // Clearing drops the entries and leaves the limit alone.
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.max_messages(), 3);
}

TEST(ChatMessageStore, MergeIsNotAtomicAndRefusesNonArrays) {
  PilotChatMessageStore store;
  EXPECT_EQ(refusal([&] { return store.merge_payloads(Json::object()); }), "history_messages");
  Json first = chat_message();
  first["id"] = 1;
  Json third = chat_message();
  third["id"] = 3;
  // The middle row has a valid id and no room, so it fails with message_room. By then row 1 is
  // stored, and row 3 is not reached: callers must expect a partly applied merge after an error.
  Json rows = Json::array({first, parsed(R"({"id":2})"), third});
  EXPECT_EQ(refusal([&] { return store.merge_payloads(rows); }), "message_room");
  EXPECT_NE(store.get(1), nullptr);
  EXPECT_EQ(store.get(3), nullptr);
  const auto merged = store.merge_payloads(Json::array({first, third}));
  // Row 1 is already there and counts as replaced, so only row 3 is added.
  EXPECT_EQ(merged.added, 1);
}

TEST(ChatTextNormaliser, AppliesTheRulesInOrder) {
  struct Row {
    const char* name;
    std::string raw;
    const char* code;  // "" when accepted
    std::string normalized;
  };
  const std::string four_bytes = "\xF0\x9F\x98\x80";
  std::string six_hundred_emoji;
  for (int i = 0; i < 600; ++i) six_hundred_emoji += four_bytes;
  // Eight CR LF pairs turn into eight line feeds, the most that pass, since nine are refused.
  // Counting CR and LF separately would give 16.
  std::string eight_breaks;
  for (int i = 0; i < 8; ++i) eight_breaks += "a\r\n";
  // The rows also fix the order of the limits: 600 emoji are 2400 bytes and more than 500
  // characters, and the byte code wins. Among the forbidden characters the first one in the text
  // decides. The NUL row passes its length, as a plain literal would end at the NUL.
  const Row rows[] = {
      {"empty", "", "text_empty", ""},
      {"three blanks kept", "   ", "", "   "},
      {"CR LF and lone CR", "a\r\nb\rc", "", "a\nb\nc"},
      {"eight CR LF pass", eight_breaks, "", std::string("a\na\na\na\na\na\na\na\n")},
      {"nine line feeds", std::string(9, '\n'), "text_too_many_newlines", ""},
      {"decomposed accent composed", "e\xCC\x81", "", "\xC3\xA9"},
      {"500 characters", std::string(500, 'a'), "", std::string(500, 'a')},
      {"501 characters", std::string(501, 'a'), "text_too_long", ""},
      {"600 four-byte characters", six_hundred_emoji, "text_too_many_bytes", ""},
      // 250 decomposed letters are 750 bytes and 500 code points before NFC, 250 after
      {"count after composition", [] {
         std::string s;
         // The 260 pairs are 780 bytes and 520 code points, which is over 500. Composed they are
         // 260 characters, so the text passes only if the length is counted after composition.
         for (int i = 0; i < 260; ++i) s += "e\xCC\x81";
         return s;
       }(), "", [] {
         std::string s;
         for (int i = 0; i < 260; ++i) s += "\xC3\xA9";
         return s;
       }()},
      {"tab", "a\tb", "text_control_character", ""},
      {"NUL", std::string("a\0b", 3), "text_control_character", ""},
      {"DEL", "a\x7F", "text_control_character", ""},
      {"RLO", "a\xE2\x80\xAE", "text_bidi_control", ""},
      {"LRM", "\xE2\x80\x8E", "text_bidi_control", ""},
      {"earlier character decides", "\x01\xE2\x80\x8E", "text_control_character", ""},
      {"ZWJ and BOM pass", "a\xE2\x80\x8D\xEF\xBB\xBF", "", "a\xE2\x80\x8D\xEF\xBB\xBF"},
      {"C1 control passes", "\xC2\x85", "", "\xC2\x85"},
      {"invalid UTF-8 is no text", "\xFF", "text_type", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty code means the text is accepted, and then the normalised result is compared as
    // well.
    if (*row.code != '\0') {
      EXPECT_EQ(refusal([&] { return normalize_message_text(std::string_view(row.raw)); }), row.code);
    } else {
      EXPECT_EQ(normalize_message_text(std::string_view(row.raw)), row.normalized);
    }
  }
  // 2001 letters break the byte limit and the 500 character limit together; the byte limit is
  // reported.
  std::string just_over(2001, 'a');
  EXPECT_EQ(refusal([&] { return normalize_message_text(std::string_view(just_over)); }), "text_too_many_bytes");
  EXPECT_EQ(refusal([&] { return normalize_message_text(Json(5)); }), "text_type");
}

TEST(ChatAddresses, BuildersKeepTheServersOriginAndRefuseTheRest) {
  struct Row {
    const char* base;
    std::string ws;    // or the code
    std::string http;  // the history address, or the code
  };
  // Both builders keep host and port and drop the base path, so "/prefix/" vanishes. They differ
  // elsewhere: the WebSocket builder writes its scheme in small letters and refuses user info, a
  // query or a fragment, while the HTTP builder keeps the scheme as typed, keeps user info and
  // drops the other two. A bare "?" counts as no query.
  const Row rows[] = {
      {"https://chat.example:8443/prefix/", "wss://chat.example:8443/ws/chat", "https://chat.example:8443/api/chat/history"},
      {"  HTTPS://Chat.Example  ", "wss://Chat.Example/ws/chat", "HTTPS://Chat.Example/api/chat/history"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/chat", "http://127.0.0.1:8080/api/chat/history"},
      {"http://localhost", "ws://localhost/ws/chat", "http://localhost/api/chat/history"},
      {"https://chat.example?", "wss://chat.example/ws/chat", "https://chat.example/api/chat/history"},
      {"https://u:p@chat.example", "server_url", "https://u:p@chat.example/api/chat/history"},
      {"https://chat.example/?q=1", "server_url", "https://chat.example/api/chat/history"},
      {"https://chat.example/#f", "server_url", "https://chat.example/api/chat/history"},
      {"ftp://chat.example", "server_url", "server_url"},
      {"", "server_url", "server_url"},
      {"https://", "server_url", "server_url"},
      {"chat.example", "server_url", "server_url"},
      // the key only over TLS: plain http only to this machine
      {"http://chat.example", "server_url", "server_url"},
  };
  const Json path(std::string("/ws/chat"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.base);
    const std::string ws_code = refusal([&] { return build_websocket_url(row.base, path); });
    // One column holds either the address or the refusal code. The first call finds the code, and
    // only when there is none is the address built again for the comparison.
    EXPECT_EQ(ws_code.empty() ? build_websocket_url(row.base, path) : ws_code, row.ws);
    const std::string http_code = refusal([&] { return chat_http_url(row.base, HISTORY_PATH); });
    EXPECT_EQ(http_code.empty() ? chat_http_url(row.base, HISTORY_PATH) : http_code, row.http);
  }
  // The path must match exactly: a closing slash or capitals are enough to refuse it.
  for (const char* bad : {"\"/ws/chat/\"", "\"/WS/CHAT\"", "5", "null"}) {
    EXPECT_EQ(refusal([&] { return build_websocket_url("https://chat.example", parsed(bad)); }), "websocket_path") << bad;
  }
  // The IPv6 bracket is left open. The WebSocket builder reports this as a validation code, the
  // HTTP builder as a ChatTransportError, which refusal() would let through.
  EXPECT_EQ(refusal([&] { return build_websocket_url("https://[::1", path); }), "server_url");
  EXPECT_THROW((void)chat_http_url("https://[::1", HISTORY_PATH), ChatTransportError);
  // A full address as the path must not lead the request, and the key with it, to another host.
  EXPECT_EQ(refusal([&] { return chat_http_url("https://chat.example", "https://evil.example/x"); }), "cross_host_http");
  // By the usual rules for joining addresses, two leading slashes would name a new host. Here they
  // collapse into a path on the configured server.
  EXPECT_EQ(chat_http_url("https://chat.example", "//evil.example/x"), "https://chat.example/evil.example/x");
}

TEST(ChatFrames, ClientFramesByteForByte) {
  // The whole text is compared, so the order of the members is fixed as well as their values.
  EXPECT_EQ(build_auth_frame(Json("abc")), R"({"version":"pilot_chat_protocol_v1","type":"auth","ticket":"abc"})");
  EXPECT_EQ(refusal([] { return build_auth_frame(Json("")); }), "ticket");
  EXPECT_EQ(refusal([] { return build_auth_frame(Json(3)); }), "ticket");

  // The id is accepted in braces and capitals and is sent in its canonical small form. The same
  // form is returned beside the frame. In the text the umlauts stay as UTF-8 and only the line
  // break is escaped.
  const auto [frame, id] = build_message_send_frame(Json("Grüß\ndich"), "{0123ABCD-0000-4000-8000-00000000FFFF}");
  EXPECT_EQ(id, "0123abcd-0000-4000-8000-00000000ffff");
  EXPECT_EQ(frame, "{\"version\":\"pilot_chat_protocol_v1\",\"type\":\"message.send\",\"client_message_id\":"
                   "\"0123abcd-0000-4000-8000-00000000ffff\",\"text\":\"Grüß\\ndich\"}");
  for (const char* form : {"0123abcd00004000800000000000ffff", "urn:uuid:0123ABCD-0000-4000-8000-00000000FFFF",
                           "0123abcd-0000-4000-8000-00000000ffff"}) {
    EXPECT_EQ(build_message_send_frame(Json("x"), form).second, "0123abcd-0000-4000-8000-00000000ffff") << form;
  }
  // The second form is one digit short. The third has all 32 digits but a misplaced hyphen, so
  // hyphens are not simply stripped before the digits are counted.
  for (const char* bad : {"not-a-uuid", "0123abcd-0000-4000-8000-00000000fff", "0123-abcd0000-4000-8000-00000000ffff"}) {
    EXPECT_EQ(refusal([&] { return build_message_send_frame(Json("x"), bad); }), "client_message_id") << bad;
  }
  // Text and id are both wrong here, and the text is tested first.
  EXPECT_EQ(refusal([] { return build_message_send_frame(Json(""), "bad"); }), "text_empty");
  const auto fresh = build_message_send_frame(Json("x")).second;
  EXPECT_EQ(fresh.size(), 36u);
  // Without an id a random one is made. After eight digits, a hyphen, four digits and a hyphen,
  // index 14 holds the version digit, 4 for a random UUID.
  EXPECT_EQ(fresh[14], '4');
  EXPECT_EQ(canonical_uuid_text(fresh), fresh);

  EXPECT_EQ(build_pong_frame(Json(12)), R"({"version":"pilot_chat_protocol_v1","type":"pong","timestamp":12})");
  // The timestamp goes back in the form it had: 12 stays an integer and 12.5 keeps its fraction.
  EXPECT_EQ(build_pong_frame(Json(12.5)), R"({"version":"pilot_chat_protocol_v1","type":"pong","timestamp":12.5})");
  // JSON has no NaN, so it must not get into a frame, and true is not taken for the number 1.
  for (const Json& bad : {Json(true), Json("12"), Json(std::nan("")), Json(nullptr)}) {
    EXPECT_EQ(refusal([&] { return build_pong_frame(bad); }), "ping_timestamp") << bad.dump();
  }
}

TEST(ChatServerFrames, GateCodesInOrder) {
  const std::string head = R"({"version":"pilot_chat_protocol_v1",)";
  const std::string message = pyjson::dumps_compact(chat_message(), false);
  struct Row {
    const char* name;
    std::string raw;
    const char* code;  // "" when accepted
  };
  std::string exactly_max = head + R"("type":"ping","timestamp":1,"pad":")";
  // The 2 leaves room for the closing quote and brace, which brings the frame to exactly
  // FRAME_MAX_BYTES. The row for 4097 bytes takes those two off and puts one more "x" before them.
  exactly_max += std::string(FRAME_MAX_BYTES - exactly_max.size() - 2, 'x') + "\"}";
  // The gates run from the outside in: size, JSON, object, protocol version, event type, and then
  // the rules of that type. A frame that breaks several gets the earliest code. NaN gets past the
  // parser, so the ping rule has to catch it. The mute expiry is not checked, and the bare
  // moderation events pass.
  const Row rows[] = {
      {"4096 bytes pass", exactly_max, ""},
      {"4097 bytes of valid JSON", exactly_max.substr(0, exactly_max.size() - 2) + "x\"}", "frame_too_large"},
      {"not JSON", "{", "invalid_json"},
      {"array", "[]", "event_schema"},
      {"number", "5", "event_schema"},
      {"null", "null", "event_schema"},
      {"other protocol", R"({"version":"v0","type":"ping","timestamp":1})", "protocol_version"},
      {"client kind", head + R"("type":"message.send"})", "event_type"},
      {"type array", head + R"("type":[]})", "event_type"},
      {"created without message", head + R"("type":"message.created"})", "message_schema"},
      {"created, other room", head + R"("type":"message.created","message":{"id":1,"room_code":"x"}})", "message_room"},
      {"ack passes", head + R"("type":"message.ack","message":)" + message + "}", ""},
      {"deleted id 0", head + R"("type":"message.deleted","message_id":0})", "message_id"},
      {"deleted id true", head + R"("type":"message.deleted","message_id":true})", "message_id"},
      {"auth.ok without muted", head + R"("type":"auth.ok","room_code":"pilot_lounge"})", "auth_ok_schema"},
      {"auth.ok other room", head + R"("type":"auth.ok","room_code":"x","muted":false})", "auth_ok_schema"},
      {"auth.ok with any expiry", head + R"("type":"auth.ok","room_code":"pilot_lounge","muted":true,"mute_expires_at":5})", ""},
      {"chat.error without code", head + R"("type":"chat.error"})", "chat_error_schema"},
      {"ping true", head + R"("type":"ping","timestamp":true})", "ping_timestamp"},
      {"ping text", head + R"("type":"ping","timestamp":"1"})", "ping_timestamp"},
      {"ping NaN", head + R"("type":"ping","timestamp":NaN})", "ping_timestamp"},
      {"muted bare", head + R"("type":"moderation.muted"})", ""},
      {"unmuted bare", head + R"("type":"moderation.unmuted"})", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(refusal([&] { return parse_server_frame(row.raw); }), row.code);
  }
  // The text would fail on its missing version, so this code shows that the binary flag is tested
  // before the content.
  EXPECT_EQ(refusal([] { return parse_server_frame("{}", /*binary=*/true); }), "text_frame_required");
  // Members the gate does not know are kept, in their order, and reach the caller.
  const Json kept = parse_server_frame(head + R"("type":"moderation.unmuted","extra":[1,2]})");
  EXPECT_EQ(pyjson::dumps_compact(kept, false),
            R"({"version":"pilot_chat_protocol_v1","type":"moderation.unmuted","extra":[1,2]})");
}

TEST(ChatFrames, IsoNowHasWholeSecondsAndZ) {
  const std::string now = chat_iso_now();
  // Ten characters of date, the T, eight of time and the Z make 20, which leaves no room for a
  // fraction or a numeric offset.
  ASSERT_EQ(now.size(), 20u) << now;
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now.back(), 'Z');
  EXPECT_EQ(now.find('.'), std::string::npos);
  EXPECT_EQ(now.find('+'), std::string::npos);
}

}  // namespace
}  // namespace flyvane_v2::core
