// Forensic batches as they come back from the spool or a peer: any JSON text. What
// normalisation accepts fits the batch byte limit, comes back unchanged when normalised
// again (a normalised batch is a fixed point, so the spool and the backend agree on its id),
// and keeps its id when the privacy notice key or unknown keys are added. The projection
// takes any mapping without failing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"

namespace {

using namespace flyvane_v2;
namespace fx = core::forensic;

[[noreturn]] void forensic_fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s\n %s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pyjson::ParseResult parsed = pyjson::parse(text);
  if (!parsed.ok()) return 0;
  const Json& value = *parsed;
  if (value.is_object()) (void)fx::project(value);
  const std::optional<Json> clean = fx::normalize_batch(value);
  if (!clean) return 0;
  const std::optional<std::string> bytes = fx::encode(*clean);
  if (!bytes) forensic_fail("an accepted batch does not encode", std::string(text));
  if (bytes->size() > static_cast<std::size_t>(fx::MAX_BATCH_BYTES)) forensic_fail("over the byte limit", *bytes);
  const std::optional<Json> again = fx::normalize_batch(*clean);
  if (!again || fx::encode(*again) != bytes) forensic_fail("normalising twice differs", *bytes);
  const Result<std::string> id = fx::batch_id("123", "s", value);
  if (!id.ok() || id->size() != 64) forensic_fail("no id for an accepted batch", *bytes);
  Json noisy = value;
  noisy["privacy_notice_version"] = "forensic_privacy_v1_30_90";
  noisy["unknown_key"] = 1;
  const Result<std::string> noisy_id = fx::batch_id("123", "s", noisy);
  if (!noisy_id.ok() || *noisy_id != *id) forensic_fail("unread keys change the id", *bytes);
  return 0;
}
