// The performance run's loopback evidence sink (the HTTP/1.0 server that stands in for the
// backend and records every request) and `save`, the one writer of the run's JSON
// documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/tools/windows_probe_forensic.hpp"

namespace flyvane_v2::tools::performance {

// Writes `data` as the file `name` of `output_dir` (an existing one is replaced): two-blank
// indent, members in their own order, ": " after keys, non-ASCII as \u escapes, NaN and the
// infinities as null (no reader of the run's documents takes the bare tokens), then one
// line break. The write's OSError is returned unchanged.
[[nodiscard]] std::optional<Error> save(const std::filesystem::path& output_dir, std::string_view name,
                                        const Json& data);

// The exact text `save` writes for `data`.
[[nodiscard]] std::string saved_document_text(const Json& data);

// One POST whose body the sink has read.
struct SinkRequest {
  std::string path;        // the request target: path and any query
  std::int64_t bytes = 0;  // body bytes actually read
  double mono = 0.0;       // performance counter after the body was read, before the receiver
  [[nodiscard]] Json to_dict() const;
};

inline constexpr std::string_view FORBIDDEN_LIFECYCLE_ERROR_PREFIX = "Forbidden flight lifecycle request: ";

// The evidence receiver's answer to one request target and raw body (in the run,
// ProbeEvidenceReceiver::reply); a failure, like a throw, ends the request unanswered.
using SinkReceiver = std::function<Result<ProbeReply>(std::string_view target, std::string_view body)>;

struct SinkOptions {
  SinkReceiver receiver;                            // called on the serving thread only
  std::function<void(std::string)> record_error;    // the run's error list; must be thread-safe
  // The receiver's body limit: at most one byte more is read, whatever Content-Length
  // says, so the receiver still sees that the body is too large and answers so.
  std::size_t body_limit_bytes = MAX_PROBE_BODY_BYTES;
  iso_time::PerformanceCounter clock;               // unset: iso_time::perf_counter_seconds
};

// The loopback HTTP server with the sink's request handling: bound to 127.0.0.1 on a port
// the system assigns, one daemon serving thread, one request per connection (HTTP/1.0),
// only POST handled (anything else gets 501 and leaves no record).
class Sink {
 public:
  // Binds, listens and starts the serving thread; the socket's OSError when it cannot.
  [[nodiscard]] static Result<std::unique_ptr<Sink>> start(SinkOptions options);
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept;
  // "http://127.0.0.1:<port>": the client's backend address for the run.
  [[nodiscard]] std::string base_url() const;
  // Stops serving (a request in hand is cut off) and closes the socket. Idempotent.
  void shutdown();
  // The request records in arrival order.
  [[nodiscard]] std::vector<SinkRequest> requests() const;

 private:
  struct State;
  explicit Sink(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Whether a request target is a flight start or finish: a plain suffix test on the whole
// target, query included.
[[nodiscard]] bool is_forbidden_lifecycle_target(std::string_view target) noexcept;

}  // namespace flyvane_v2::tools::performance
