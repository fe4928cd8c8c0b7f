/*
 * Cuts a text down to its newest lines within a byte and a line budget and redacts what is left,
 * for a file or a text in memory. Both paths take a byte window from the end, repair its UTF-8,
 * drop the line the window may have cut, and share one last step that counts lines and redacts.
 * The JSON reader tries a full parse first and falls back to the file excerpt, which also supplies
 * the error for a missing file.
 */
#include "flyvane_v2/core/diagnostics/bounded_text_readers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

// A zero or negative bound becomes 1, so the cast to an unsigned size cannot turn -1 into a huge
// budget.
std::size_t at_least_one(std::int64_t bound) { return static_cast<std::size_t>(std::max<std::int64_t>(1, bound)); }

// Drops everything up to and including the first line feed, when there is one.
void drop_first_partial_line(std::string& text) {
  // A text with no line feed is kept whole: a window inside one very long line still gives an
  // excerpt instead of nothing.
  const auto newline = text.find('\n');
  if (newline != std::string::npos) text.erase(0, newline + 1);
}

// The last `max_lines` lines of valid UTF-8 `text`, joined by line feeds, redacted.
std::string last_lines_redacted(const std::string& text, std::size_t max_lines) {
  const auto lines = text::split_lines(text);
  const std::size_t first = lines.size() > max_lines ? lines.size() - max_lines : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined.append(lines[i]);
  }
  // Redaction comes last, over the joined lines, so only the text that is returned has to be
  // scanned.
  return redact_text(joined);
}

bool is_link_or_not_regular(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the path itself, so a link counts as not regular even when its target is a
  // plain file.
  if (::lstat(path.c_str(), &st) != 0) return false;  // a missing file is the reader's error
  return !S_ISREG(st.st_mode);
}

Json unreadable(std::string excerpt) {
  Json result = Json::object();
  result["readable"] = false;
  result["text_excerpt"] = std::move(excerpt);
  return result;
}

}  // namespace

Result<std::string> read_recent_text(const std::filesystem::path& path, std::int64_t max_bytes,
                                     std::int64_t max_lines) {
  const std::size_t safe_max_bytes = at_least_one(max_bytes);
  const std::size_t safe_max_lines = at_least_one(max_lines);
  posix_io::UniqueFd fd;
  // A link is refused and a FIFO never blocks the bundle build.
  if (const int err = posix_io::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, fd); err != 0) {
    return os_error(err, path.string());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno, path.string());
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR, path.string());
  if (!S_ISREG(st.st_mode)) return os_error(EINVAL, path.string());
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(0, st.st_size));
  // A file of 1000 bytes with a budget of 300 is read from offset 700; one that fits is read from
  // 0.
  const std::uint64_t start = size > safe_max_bytes ? size - safe_max_bytes : 0;
  std::string bytes(safe_max_bytes, '\0');
  std::size_t got = 0;
  while (got < safe_max_bytes) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, safe_max_bytes - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno, path.string());
    }
    // End of file before the buffer is full: the file is smaller than the budget or shrank after
    // fstat. The resize below removes the unused zero bytes.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // The window can start in the middle of a multi-byte character, so the bytes are made valid
  // UTF-8 before they are split into lines.
  std::string text = text::sanitize_utf8(bytes);
  if (got == safe_max_bytes && size > safe_max_bytes) drop_first_partial_line(text);
  return last_lines_redacted(text, safe_max_lines);
}

std::string capped_text(std::string_view text, std::int64_t max_bytes, std::int64_t max_lines) {
  const std::size_t safe_max_bytes = at_least_one(max_bytes);
  std::string bounded;
  // Size is compared in bytes before the repair, so the budget bounds the input taken and not the
  // length of the repaired text.
  if (text.size() > safe_max_bytes) {
    bounded = text::sanitize_utf8(text.substr(text.size() - safe_max_bytes));
    drop_first_partial_line(bounded);
  } else {
    bounded = text::sanitize_utf8(text);
  }
  return last_lines_redacted(bounded, at_least_one(max_lines));
}

std::string capped_text(const Json& value, std::int64_t max_bytes, std::int64_t max_lines) {
  return capped_text(std::string_view(pyjson::text_form(value, pyjson::TextRule::or_empty)), max_bytes, max_lines);
}

Result<Json> redacted_json_from_file(const std::filesystem::path& path) {
  if (is_link_or_not_regular(path)) return unreadable("");
  atomic_file::ReadOptions options;
  options.max_bytes = REDACTED_JSON_MAX_FILE_BYTES;
  auto bytes = atomic_file::read_file_safe(path, options);
  if (bytes.ok()) {
    pyjson::ParseOptions parse_options;
    parse_options.strict_utf8 = true;
    auto parsed = pyjson::parse(*bytes, parse_options);
    if (parsed.ok()) {
      // An object is returned as it is, redacted; an array such as [1, 2] becomes {"value": [1,
      // 2]}, so the caller gets a mapping in each case.
      if (parsed->is_object()) return redact_data(*parsed);
      Json wrapped = Json::object();
      wrapped["value"] = redact_data(*parsed);
      return wrapped;
    }
  }
  // Reached when the bounded read or the parse failed, whatever the reason. A missing file fails
  // again here, and that error is the one returned.
  auto excerpt = read_recent_text(path, JSON_FALLBACK_EXCERPT_MAX_BYTES, JSON_FALLBACK_EXCERPT_MAX_LINES);
  if (!excerpt.ok()) return excerpt.error();
  return unreadable(std::move(excerpt).value());
}

}  // namespace flyvane_v2::core::diagnostics
