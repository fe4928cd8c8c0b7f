// The pilot chat client's edges on realistic inputs: the server-frame gate on a 4 KiB message
// frame beside the plain parse of the same bytes, and the composer normaliser on 500
// characters beside ICU's NFC alone. scripts/bench --instructions counts the same pairs.
#include <benchmark/benchmark.h>

#include "chat_texts.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/chat/chat_frames.hpp"

namespace {

void BM_ChatParseServerFrame(benchmark::State& state) {
  const std::string frame = flyvane_bench::chat_message_frame_4k();
  for (auto _ : state) benchmark::DoNotOptimize(flyvane_v2::core::parse_server_frame(frame));
}
BENCHMARK(BM_ChatParseServerFrame);

void BM_ChatPlainParse(benchmark::State& state) {
  const std::string frame = flyvane_bench::chat_message_frame_4k();
  for (auto _ : state) benchmark::DoNotOptimize(flyvane_v2::pyjson::parse(frame));
}
BENCHMARK(BM_ChatPlainParse);

void BM_ChatNormalizeMessage(benchmark::State& state) {
  const std::string text = flyvane_bench::chat_composer_text_500();
  for (auto _ : state) benchmark::DoNotOptimize(flyvane_v2::core::normalize_message_text(std::string_view(text)));
}
BENCHMARK(BM_ChatNormalizeMessage);

void BM_ChatIcuNfc(benchmark::State& state) {
  const std::string text = flyvane_bench::chat_composer_text_500();
  for (auto _ : state) benchmark::DoNotOptimize(flyvane_v2::text::nfc(text));
}
BENCHMARK(BM_ChatIcuNfc);

}  // namespace
