// The updater's command line, read once into the record every step of a run takes its
// inputs from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace flyvane_v2::updater {

struct UpdaterArgs {
  std::filesystem::path install_dir;                 // resolved
  std::optional<std::string> download_url;           // trimmed, absent when empty
  std::optional<std::filesystem::path> archive_path;  // trimmed, then resolved
  std::string expected_sha256;                        // trimmed, lower case
  std::string target_version;                         // trimmed
  std::optional<std::int64_t> wait_pid;               // above 0 only
  std::filesystem::path restart_path;                 // resolved
  std::filesystem::path config_dir;                   // resolved
  std::optional<std::int64_t> file_size;              // bytes, above 0 only
  std::optional<std::string> protocol_version;
  std::optional<std::string> connector_bundle_version;
  // "https://<approved host>" once a signed statement has passed; the only origin a
  // download may finally come from.
  std::optional<std::string> allowed_origin;
  std::optional<std::string> signed_statement;            // as given, untrimmed
  std::optional<std::string> signed_statement_signature;  // as given
};

// Absolute against the working folder, "." and ".." removed, links followed as far as the
// path exists.
[[nodiscard]] std::filesystem::path resolve_path(const std::filesystem::path& path);

// The record, or the exit the command line ends in: usage and the error on standard error
// with status 2 for a rejected line, the help text on standard output with status 0.
struct ArgsExit {
  int status = 2;
};
using ParsedArgs = std::variant<UpdaterArgs, ArgsExit>;
[[nodiscard]] ParsedArgs parse_updater_args(const std::vector<std::string>& argv, const std::string& prog,
                                            std::FILE* out, std::FILE* err);

}  // namespace flyvane_v2::updater
