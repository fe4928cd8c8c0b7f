// The tail of a log another process writes (the MSFS connector's log, shown in the
// client): the input gives the file's bytes, the number of characters asked for and the
// size of the window read from the end. The tail must be valid UTF-8 of at most the
// characters asked for (at least one), taken from the end of the file's text: of the whole
// text when the window covers the file, else of the window's text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "scratch_folder.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/bounded_logs.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;

[[noreturn]] void fail(const char* what, const std::string& tail, const std::string& text) {
  std::fprintf(stderr, "%s\n tail: %s\n text: %s\n", what, tail.c_str(), text.c_str());
  std::abort();
}

const std::filesystem::path& log_folder() { return fuzz::run_folder("flyvane_fuzz_log_tail"); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)log_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::int64_t max_chars = input.ConsumeIntegralInRange<std::int64_t>(-2, 300);
  const std::int64_t scan = input.ConsumeIntegralInRange<std::int64_t>(-2, 400);
  const std::string content = input.ConsumeRemainingBytesAsString();
  const std::filesystem::path log = log_folder() / "connector.log";
  test::write_file(log, content);

  const std::string tail = core::read_text_tail(log, max_chars, scan);
  const std::size_t chars = static_cast<std::size_t>(std::max<std::int64_t>(1, max_chars));
  const std::size_t window = std::max<std::size_t>(chars, static_cast<std::size_t>(std::max<std::int64_t>(0, scan)));
  if (!text::is_valid_utf8(tail)) fail("a tail that is not UTF-8", tail, content);
  if (text::code_point_count(tail) > chars) fail("a tail longer than asked for", tail, content);
  const std::string source = text::sanitize_utf8(content.size() <= window ? content
                                                                           : content.substr(content.size() - window));
  if (!source.ends_with(tail)) fail("a tail that is not the end of the text", tail, source);
  if (content.size() <= window && text::code_point_count(tail) != std::min(chars, text::code_point_count(source))) {
    fail("a tail of a small file cut short", tail, source);
  }
  return 0;
}
