// Scripted stand-ins for the chat worker's HTTP session and WebSocket, a manual clock, and
// an event log drained as the window drains it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/chat/pilot_chat_client.hpp"
#include "flyvane_v2/core/chat/pilot_chat_client_detail.hpp"

namespace flyvane_v2::core::test_chat {

// One scripted reply to a request. Left at its defaults, it is a success with an empty JSON
// object.
struct ScriptedAnswer {
  ScriptedAnswer() = default;
  ScriptedAnswer(long status_, std::string body_, std::string kind = {}, bool hold_ = false)
      : status(status_), body(std::move(body_)), transport_kind(std::move(kind)), hold(hold_) {}
  long status = 200;
  std::string body = "{}";
  std::string transport_kind;  // non-empty: the request fails with this kind
  bool hold = false;           // waits until release() before answering
};

// Replies to requests from a queue per path and keeps a copy of each request. One mutex guards it
// all, because requests can arrive on the worker's thread while the test scripts or reads.
class ScriptedChatHttp final : public ChatHttpSessionInterface {
 public:
  // Answers for one path (without query), in order; the last repeats.
  void script(const std::string& path, std::vector<ScriptedAnswer> answers) {
    const std::lock_guard lock(mutex_);
    // Replaces whatever was left for the path. The list must hold at least one answer, since
    // request() takes the front without checking.
    scripts_[path] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
  }
  ChatHttpResponse request(const ChatHttpRequest& request) override {
    std::unique_lock lock(mutex_);
    // Recorded before the lookup and any wait, so a test can see a request that is still held or
    // is about to fail.
    requests_.push_back(request);
    const std::string url = request.url;
    std::string path = url.substr(url.find('/', url.find("//") + 2));
    ScriptedAnswer answer;
    auto it = scripts_.find(path);
    if (it == scripts_.end()) {
      // A path nobody scripted gets a 599 reply instead of an exception, so it shows up as a
      // failed request.
      answer.status = 599;
    } else {
      answer = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    // Waiting gives up the mutex, so release() and other requests can get through. The answer was
    // copied out before, so scripting the path again meanwhile does not change it.
    if (answer.hold) released_.wait(lock, [&] { return release_; });
    if (!answer.transport_kind.empty()) throw ChatTransportError(answer.transport_kind, "scripted failure");
    return ChatHttpResponse{answer.status, answer.body};
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      // Stays set for good: held answers requested after the first release() no longer wait.
      release_ = true;
    }
    released_.notify_all();
  }
  std::vector<ChatHttpRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const ChatHttpRequest& request : requests()) out.push_back(request.url.substr(request.url.find('/', 8)));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
  std::vector<ChatHttpRequest> requests_;
};

// The server side of scripted sockets: frames the test pushes reach the open socket; every
// send and receive turn lands in one ordered call log.
class ScriptedChatServer {
 public:
  struct Incoming {
    ChatReceived received;
  };
  void push(std::string frame) { push(ChatReceived{ChatReceived::Kind::frame, std::move(frame), false}); }
  void push(ChatReceived received) {
    {
      const std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(received));
    }
    ready_.notify_all();
  }
  std::vector<std::string> sent() const {
    const std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  int sockets_opened() const {
    const std::lock_guard lock(mutex_);
    return opened_;
  }
  int sockets_closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
  }
  std::vector<std::string> urls() const {
    const std::lock_guard lock(mutex_);
    return urls_;
  }
  // Defined further down, because it creates a ScriptedChatSocket and needs that class complete.
  ChatSocketFactory factory();
  // While held, a receive waits for release() whatever its time-out.
  void hold_receives() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release_receives() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    ready_.notify_all();
  }
  std::size_t receives() const {
    const std::lock_guard lock(mutex_);
    return receives_;
  }

 private:
  // A socket has no lock of its own; it works on the server's queues and counters under the
  // server's mutex.
  friend class ScriptedChatSocket;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  // The queue belongs to the server, not to a socket, so frames pushed before a connection or left
  // over from an earlier one go to whichever socket receives next.
  std::deque<ChatReceived> incoming_;
  std::vector<std::string> sent_;
  std::vector<std::string> calls_;
  std::vector<std::string> urls_;
  int opened_ = 0;
  int closed_ = 0;
  bool held_ = false;
  std::size_t receives_ = 0;
};

class ScriptedChatSocket final : public ChatSocket {
 public:
  explicit ScriptedChatSocket(ScriptedChatServer& server) : server_(server) {}
  void send(std::string_view text) override {
    const std::lock_guard lock(server_.mutex_);
    if (closed_) throw ChatTransportError("ConnectionResetError", "closed");
    server_.sent_.emplace_back(text);
    server_.calls_.push_back("send");
  }
  ChatReceived recv(double timeout_sec) override {
    std::unique_lock lock(server_.mutex_);
    // Logged and counted before any waiting, so a test can tell that a receive has begun while it
    // is still held.
    server_.calls_.push_back("recv");
    ++server_.receives_;
    // This wait has no time-out, and close() does not end it. A test that holds receives must call
    // release_receives() before it waits for the worker to finish.
    server_.ready_.wait(lock, [&] { return !server_.held_; });
    // Checked after the hold, so a socket closed in the meantime reports that and leaves queued
    // frames alone.
    if (closed_) return ChatReceived{ChatReceived::Kind::closed, {}, false};
    // Real time, but short: an idle worker turns over quickly in tests.
    server_.ready_.wait_for(lock, std::chrono::duration<double>(std::min(timeout_sec, 0.05)),
                            [&] { return !server_.incoming_.empty(); });
    if (server_.incoming_.empty()) return ChatReceived{};
    ChatReceived out = std::move(server_.incoming_.front());
    server_.incoming_.pop_front();
    return out;
  }
  void close() noexcept override {
    const std::lock_guard lock(server_.mutex_);
    // Closing again is harmless and counted once, which keeps sockets_closed() comparable with
    // sockets_opened().
    if (!closed_) ++server_.closed_;
    closed_ = true;
  }

 private:
  ScriptedChatServer& server_;
  bool closed_ = false;
};

inline ChatSocketFactory ScriptedChatServer::factory() {
  // The factory keeps a pointer to the server and each socket a reference, so the server must
  // outlive the client that uses them.
  return [this](const std::string& url, double) -> std::unique_ptr<ChatSocket> {
    {
      const std::lock_guard lock(mutex_);
      ++opened_;
      urls_.push_back(url);
    }
    return std::make_unique<ScriptedChatSocket>(*this);
  };
}

// A clock in seconds that the worker can read while the test moves it. Time and read count are
// shared atomics, so copies of the clock and functions from fn() all refer to the same values.
struct ManualClock {
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
  std::shared_ptr<std::atomic<long>> reads = std::make_shared<std::atomic<long>>(0);
  // The load and the store are two separate steps, so only one thread may advance the clock.
  void advance(double seconds) { now->store(now->load() + seconds); }
  // Advances once the worker reads the clock twice more: a wait it has begun has then
  // taken its deadline, so the step counts against that deadline.
  void advance_when_waiting(double seconds) {
    const long seen = reads->load();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // After 5 real seconds it stops waiting and advances anyway, so a worker that never reads the
    // clock cannot hang the test here.
    while (reads->load() < seen + 2 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    advance(seconds);
  }
  std::function<double()> fn() const {
    auto held = now;
    auto counted = reads;
    return [held, counted] {
      counted->fetch_add(1);
      return held->load();
    };
  }
};

// Every event drained so far, oldest first.
class ChatEventLog {
 public:
  explicit ChatEventLog(PilotChatClient& client) : client_(client) {}
  // Drains until `done` holds over the log or 10 s pass; true when it held.
  bool until(const std::function<bool(const std::vector<ChatEvent>&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      // Events from each poll are moved into the log and kept, so `done` also sees those gathered
      // by earlier calls.
      for (ChatEvent& event : client_.poll_events()) events_.push_back(std::move(event));
      if (done(events_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool until_count(const std::string& kind, const std::string& text, std::size_t count = 1) {
    // Counts over the whole log, not from this call on: to wait for a second event like one
    // already seen, pass a count of 2.
    return until([&](const std::vector<ChatEvent>&) { return matching(kind, text) >= count; });
  }
  // Events of `kind` whose compact payload text contains `text`.
  std::size_t matching(const std::string& kind, const std::string& text) const {
    std::size_t n = 0;
    for (const ChatEvent& event : events_) {
      if (event.kind == kind && pyjson::dumps_compact(event.payload, false).find(text) != std::string::npos) ++n;
    }
    return n;
  }
  // "kind payload" lines, for comparing sequences.
  std::vector<std::string> lines(const std::string& kind = "") const {
    std::vector<std::string> out;
    for (const ChatEvent& event : events_) {
      if (kind.empty() || event.kind == kind) out.push_back(event.kind + " " + pyjson::dumps_compact(event.payload, false));
    }
    return out;
  }
  const std::vector<ChatEvent>& events() const { return events_; }

 private:
  PilotChatClient& client_;
  std::vector<ChatEvent> events_;
};

inline const char* kHistoryPage = R"({"room_code":"pilot_lounge","messages":[],"has_older":false,"next_before_id":null})";
inline const char* kTicket =
    R"({"protocol_version":"pilot_chat_protocol_v1","expires_in":60,"ticket":"t-1","websocket_path":"/ws/chat"})";
inline const char* kAuthOk = R"({"version":"pilot_chat_protocol_v1","type":"auth.ok","room_code":"pilot_lounge","muted":false})";
// `rest` holds the remaining members without braces and must not be empty, because a comma comes
// before it. Passing "type":"x" gives {"version":"pilot_chat_protocol_v1","type":"x"}.
inline std::string server_frame(const std::string& rest) {
  return R"({"version":"pilot_chat_protocol_v1",)" + rest + "}";
}

}  // namespace flyvane_v2::core::test_chat
