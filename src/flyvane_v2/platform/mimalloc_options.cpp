// mimalloc's options for the programs that link it (flyvane_use_fast_allocator adds this
// source to each of them), set while the program's statics are made, before its threads run.
#include <mimalloc.h>

namespace {

// In a live flight the sender builds and frees a telemetry point of a few megabytes of JSON
// twice a second. With mimalloc's default delay (25 ms) the freed pages went back to the
// kernel between two points and were faulted in again for the next one, about a quarter of
// the sender thread's CPU; a second bridges that gap, and what is free for longer is still
// handed back.
constexpr long kDecommitDelayMs = 1000;

[[maybe_unused]] const bool options_set = [] {
  mi_option_set(mi_option_decommit_delay, kDecommitDelayMs);
  return true;
}();

}  // namespace
