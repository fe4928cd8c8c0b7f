/*
 * Waits for a process to end, obtains the release archive and checks it against the expected size
 * and digest. download_archive prefers a local file and otherwise streams the HTTP body through an
 * ArchiveSink, which counts bytes and remembers why it refused a chunk. That remembered reason
 * takes precedence over what the HTTP layer reports. The three public steps do not call each
 * other: the caller has to run validate_archive on the returned path, and a failed transfer leaves
 * its partial file behind.
 */
#include "flyvane_v2/updater/archive_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/update/client_updates.hpp"
#include "flyvane_v2/platform/foreign_process.hpp"
#include "flyvane_v2/platform/http_client.hpp"
#include "flyvane_v2/platform/process.hpp"

namespace flyvane_v2::updater {
namespace {

constexpr int kMaxRedirects = 5;
constexpr double kNetworkTimeoutSec = 120.0;

Error runtime_error(std::string message) { return Error{"RuntimeError", std::move(message)}; }

// The archive file as the transfer fills it: opened (created or emptied) on the first
// chunk, or at the end for an empty body, after the origin test.
struct ArchiveSink {
  const UpdaterArgs* args = nullptr;
  std::filesystem::path target;
  std::int64_t limit = 0;
  std::int64_t total = 0;
  posix_io::UniqueFd file;
  // The sink callback can only answer true or false, so the reason for a refusal is kept here for
  // download_archive to return.
  std::optional<Error> failure;

  bool open_for(std::string_view final_url) {
    if (file.valid()) return true;
    if (const int err = posix_io::open_file(target, O_WRONLY | O_CREAT | O_TRUNC, file, 0600); err != 0) {
      failure = os_error(err, target.string());
      return false;
    }
    if (args->allowed_origin && !core::same_https_origin(*args->allowed_origin, final_url)) {
      failure = runtime_error("Release download redirected outside the trusted origin.");
      return false;
    }
    return true;
  }

  bool write(std::string_view final_url, std::string_view chunk) {
    if (!open_for(final_url)) return false;
    // The chunk is counted before it is written, so the one that crosses the limit is not stored:
    // with a limit of 100 and 90 bytes held, a chunk of 20 makes 110 and is refused while the file
    // stays at 90.
    total += static_cast<std::int64_t>(chunk.size());
    if (total > limit) {
      failure = runtime_error("Downloaded archive exceeds bounded size.");
      return false;
    }
    if (const int err = posix_io::write_all(file.get(), chunk); err != 0) {
      failure = os_error(err, target.string());
      return false;
    }
    return true;
  }
};

}  // namespace

std::optional<Error> wait_for_pid(std::optional<std::int64_t> pid, double timeout_sec,
                                  std::optional<double> own_start_time) {
  // The upper bound keeps the cast to pid_t from turning a large number into some other process's
  // id.
  if (!pid || *pid <= 0 || *pid > 0x7fffffff) return std::nullopt;
  const auto process = platform::ForeignProcess::open(static_cast<pid_t>(*pid));
  if (!process) return std::nullopt;
  // The pidfd pins the process, so its start time read now is that process's own.
  if (own_start_time) {
    // A start time that cannot be read, or one equal to own_start_time, does not show that the pid
    // was reused, so the wait goes ahead.
    const std::optional<double> started = platform::process_start_time(process->pid());
    if (started && *started > *own_start_time) return std::nullopt;
  }
  // A timeout of 2.5 becomes 2500 ms, while 0.2 or a negative one is raised to 1000 ms.
  const auto wait_ms = static_cast<std::int64_t>(std::max(1.0, timeout_sec) * 1000.0);
  switch (process->wait(wait_ms)) {
    case platform::ForeignProcess::WaitResult::exited: return std::nullopt;
    case platform::ForeignProcess::WaitResult::timed_out: {
      char shown[64];
      std::snprintf(shown, sizeof shown, "%.1f", timeout_sec);
      return Error{"TimeoutError", "Timed out waiting for client process " + std::to_string(*pid) + " to exit after " +
                                       shown + "s."};
    }
    // Leaves the switch for the error below it; a failed wait must not be taken for an exit.
    case platform::ForeignProcess::WaitResult::failed: break;
  }
  return runtime_error("WaitForSingleObject returned unexpected result -1 for process " + std::to_string(*pid) + ".");
}

Result<std::filesystem::path> download_archive(const UpdaterArgs& args, const std::filesystem::path& working_dir) {
  if (args.archive_path) {
    struct stat info {};
    // A given path that cannot be found is not an error yet: control falls through to the download
    // URL.
    if (::stat(args.archive_path->c_str(), &info) == 0) return *args.archive_path;
  }
  if (!args.download_url || args.download_url->empty()) {
    return runtime_error("No archive path or download URL was provided.");
  }
  ArchiveSink sink;
  sink.args = &args;
  sink.target = working_dir / std::string(UPDATE_ARCHIVE_FILE_NAME);
  // The announced size can only tighten the bound: a file_size of 50 gives 50, while none, or one
  // above the maximum, gives the maximum. It caps the body but does not notice a short one, which
  // is left to validate_archive.
  sink.limit = args.file_size && *args.file_size < MAX_RELEASE_ARCHIVE_BYTES ? *args.file_size : MAX_RELEASE_ARCHIVE_BYTES;

  platform::HttpRequest request;
  request.url = *args.download_url;
  request.method = "GET";
  request.headers = {{"User-Agent", std::string(UPDATER_USER_AGENT)}};
  request.wait_timeout_sec = kNetworkTimeoutSec;
  request.total_timeout_sec = 0.0;  // a large archive on a slow line may take long; each wait is bounded
  request.max_reply_bytes = 1 << 20;  // bodies of redirects and error replies only
  // The lambda holds a reference to the local sink, so the sink must outlive the request.
  request.body_sink = [&sink](std::string_view url, std::string_view chunk) { return sink.write(url, chunk); };
  platform::FollowedOutcome outcome = platform::http_get_following_redirects(std::move(request), kMaxRedirects);
  // Tested before the outcome, since a refused chunk also ends the transfer and the HTTP layer's
  // own error would hide the cause.
  if (sink.failure) return *sink.failure;
  if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
    return Error{failure->error_class, failure->message};
  }
  const auto& followed = std::get<platform::FollowedReply>(outcome);
  if (followed.reply.status < 200 || followed.reply.status >= 300) {
    return Error{"HTTPError", "HTTP Error " + std::to_string(followed.reply.status) + ": " + followed.reply.reason};
  }
  // An empty body never reached the sink: the origin is tested and the file made here.
  if (!sink.open_for(followed.final_url)) return *sink.failure;
  // Closed with a check before the path is returned, because a write error may surface only at
  // close.
  if (const int err = sink.file.close_checked(); err != 0) return os_error(err, sink.target.string());
  return sink.target;
}

std::optional<Error> validate_archive(const UpdaterArgs& args, const std::filesystem::path& archive_path) {
  struct stat info {};
  if (::stat(archive_path.c_str(), &info) != 0) return os_error(errno, archive_path.string());
  const auto size = static_cast<std::int64_t>(info.st_size);
  if (size > MAX_RELEASE_ARCHIVE_BYTES) return runtime_error("Release archive exceeds bounded size.");
  // Size comes before the digest, so a file of the wrong length is rejected without being hashed.
  if (args.file_size && *args.file_size != size) {
    return runtime_error("Downloaded archive size mismatch: expected " + std::to_string(*args.file_size) + ", got " +
                         std::to_string(size) + ".");
  }
  // This digest only supplies the "got" value of the mismatch message; the verdict comes from
  // verify_sha256 below.
  auto digest = core::compute_sha256(archive_path.string());
  if (!digest.ok()) return digest.error();
  auto matches = core::verify_sha256(archive_path.string(), args.expected_sha256);
  if (!matches.ok()) return matches.error();
  if (!*matches) {
    return runtime_error("SHA256 mismatch: expected " + args.expected_sha256 + ", got " + *digest + ".");
  }
  return std::nullopt;
}

}  // namespace flyvane_v2::updater
