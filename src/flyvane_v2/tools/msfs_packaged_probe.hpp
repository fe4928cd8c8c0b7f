// The packaged MSFS acquisition self-check: two recorded connector frames driven through the
// code the live client uses for MSFS authority (adapter, default profile, frame binding,
// runtime chain, outbound serializer, binding statistics and their diagnostics projection),
// the untouched pair binding and four forged variants refused, then the telemetry keep-alive
// check against a loopback HTTP server. Needs no simulator and no network.
//
// Failures end the check at once with a ProbeFailure whose kind and text the launcher shows
// ("RuntimeError: packaged burst unexpectedly qualified: ..."). Errors of the adapter, the
// profile loader and the contract operations pass through as they are.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::tools::msfs_packaged_probe {

class ProbeFailure : public std::runtime_error {
 public:
  ProbeFailure(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  // "RuntimeError", "ValueError", "KeyError", "TypeError", or the reader's error kind.
  [[nodiscard]] const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// Ends the check with the RuntimeError `message`.
[[noreturn]] inline void fail(const std::string& message) { throw ProbeFailure("RuntimeError", message); }

inline constexpr const char* PASS_LINE = "packaged_msfs_acquisition=PASS";
inline constexpr const char* TELEMETRY_ENDPOINT = "/api/flyvane/v2/telemetry-point";

// The whole check on the UTF-8 JSON array of two frames at `packets_json` (a leading
// byte-order mark is skipped). Returns when every check held; the file is never changed.
void run(const std::filesystem::path& packets_json);

// The two frame-binding records of one pair (frames in order), each frame through a new
// adapter, profile loader and sample, both through one new pair of continuity chains.
// Writes "connector_sent_at_utc" into the frames.
[[nodiscard]] std::vector<Json> observe_pair(Json& frames);

// Two telemetry points through the real backend transport in its persistent-telemetry mode
// to a loopback HTTP/1.1 server, which must see one connection and both bodies in order.
// NO_PROXY reads "127.0.0.1" meanwhile and is put back as it was after.
void probe_telemetry_keepalive();

}  // namespace flyvane_v2::tools::msfs_packaged_probe
