#include "flyvane_v2/core/update/startup_provenance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core {

namespace {

constexpr int kPathLimit = 4096;

std::optional<std::string> bounded(const std::optional<std::string>& value, int limit = kPathLimit) {
  return value ? safe_string(Json(*value), limit) : std::nullopt;
}

std::optional<std::string> env_value(const EnvMap& env, const char* name) {
  const auto it = env.find(name);
  return it == env.end() ? std::nullopt : bounded(it->second);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string rstrip_separators(std::string text) {
  while (!text.empty() && is_separator(text.back())) text.pop_back();
  return text;
}

// The drive ("c:") or share ("\\host\share") at the start of a Windows path, and the rest.
std::pair<std::string, std::string> split_drive(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return {path.substr(0, 2), path.substr(2)};
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) &&
      (path.size() == 2 || !is_separator(path[2]))) {
    std::size_t host_end = path.find_first_of("\\/", 2);
    if (host_end == std::string::npos) return {path, ""};
    std::size_t share_end = path.find_first_of("\\/", host_end + 1);
    if (share_end == std::string::npos) return {path, ""};
    return {path.substr(0, share_end), path.substr(share_end)};
  }
  return {"", path};
}

std::vector<std::string> split_parts(const std::string& rest) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : rest) {
    if (is_separator(c)) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Windows path normalisation without the file system, lower-cased: the comparison key.
std::string path_key(const std::string& path) {
  auto [drive, rest] = split_drive(path);
  drive = text::replace_all(drive, "/", "\\");
  const bool rooted = !rest.empty() && is_separator(rest.front());
  std::vector<std::string> parts;
  for (std::string& part : split_parts(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string key = drive + (rooted ? "\\" : "") + text::join(parts, "\\");
  if (key.empty()) key = ".";
  return text::to_lower(key);
}

bool is_same_or_child(const std::string& path, const std::string& parent) {
  const std::string key = path_key(path);
  const std::string parent_key = rstrip_separators(path_key(parent));
  return key == parent_key || (key.size() > parent_key.size() && key.compare(0, parent_key.size(), parent_key) == 0 &&
                               key[parent_key.size()] == '\\');
}

// Path components by Windows rules (drive or share with its root first), case-folded.
std::vector<std::string> folded_components(const std::string& path) {
  auto [drive, rest] = split_drive(path);
  std::vector<std::string> components;
  const bool rooted = !rest.empty() && is_separator(rest.front());
  if (!drive.empty() || rooted) components.push_back(text::casefold(drive + (rooted ? "\\" : "")));
  for (const std::string& part : split_parts(rest)) {
    if (part != ".") components.push_back(text::casefold(part));
  }
  return components;
}

bool is_delimiter(char c) { return c == '.' || c == '_' || c == '-'; }

// (?:^|[._-])stag(?:e|ed|ing)(?:[._-]|$) anywhere in the text.
bool has_staging_token(std::string_view text) {
  for (std::size_t at = text.find("stag"); at != std::string_view::npos; at = text.find("stag", at + 1)) {
    if (at != 0 && !is_delimiter(text[at - 1])) continue;
    for (std::string_view ending : {"e", "ed", "ing"}) {
      const std::size_t end = at + 4 + ending.size();
      if (text.substr(at + 4, ending.size()) == ending && (end == text.size() || is_delimiter(text[end]))) return true;
    }
  }
  return false;
}

std::optional<std::string> resolved_path(const std::optional<std::string>& raw_value,
                                         const std::optional<std::string>& cwd) {
  const auto text = bounded(raw_value);
  if (!text) return std::nullopt;
  if (text->find('\0') != std::string::npos) return *text;
  try {
    std::filesystem::path path(expand_user_path(*text));
    if (!path.is_absolute() && cwd && !cwd->empty()) path = std::filesystem::path(expand_user_path(*cwd)) / path;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path)).string();
  } catch (...) {
    return *text;
  }
}

std::optional<std::string> current_directory() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::nullopt : std::optional<std::string>(path.string());
}

std::optional<std::string> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::nullopt : std::optional<std::string>(path.string());
}

// How many leading characters of `text` fold to exactly `folded_prefix`; none when the
// prefix ends inside one character's folding. Folding may change a length ("ß" folds to
// "ss"), so the prefix's own length would cut the text in the wrong place.
std::optional<std::size_t> characters_folding_to(const std::u32string& text, std::string_view folded_prefix) {
  std::size_t folded = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (folded == folded_prefix.size()) return i;
    const char32_t c = text[i];
    const std::string piece = c < 0x80 ? std::string(1, text::ascii_lower_char(static_cast<char>(c)))
                                       : text::casefold(text::from_u32(std::u32string(1, c)));
    if (folded_prefix.substr(folded, piece.size()) != piece) return std::nullopt;
    folded += piece.size();
  }
  return folded == folded_prefix.size() ? std::optional<std::size_t>(text.size()) : std::nullopt;
}

ReleaseIdentityResult with_status(ReleaseIdentityResult result, const char* status) {
  result.status = status;
  return result;
}

}  // namespace

std::optional<std::string> safe_string(const Json& value, int limit) {
  if (!pyjson::truthy(value)) return std::nullopt;
  std::string text = text::strip(value.is_string() ? value.get<std::string>() : pyfloat::py_str(value));
  if (text.empty()) return std::nullopt;
  return text::truncate_code_points(text, static_cast<std::size_t>(std::max(1, limit)));
}

ReleaseIdentityResult read_release_identity(const std::filesystem::path& runtime_dir) {
  ReleaseIdentityResult result;
  result.path = runtime_dir / RELEASE_IDENTITY_FILE_NAME;
  struct stat info {};
  if (::stat(result.path.c_str(), &info) != 0) {
    return with_status(std::move(result), (errno == ENOENT || errno == ENOTDIR) ? "missing" : "unreadable");
  }
  if (!S_ISREG(info.st_mode)) return with_status(std::move(result), "missing");
  if (static_cast<std::uintmax_t>(info.st_size) > MAX_RELEASE_IDENTITY_BYTES) {
    return with_status(std::move(result), "oversized");
  }
  posix_io::UniqueFd fd;
  std::string bytes;
  if (posix_io::open_file(result.path, O_RDONLY, fd) != 0 ||
      posix_io::read_to_end(fd.get(), bytes, MAX_RELEASE_IDENTITY_BYTES) != 0) {
    return with_status(std::move(result), "unreadable");
  }
  std::string_view body(bytes);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (!text::is_valid_utf8(body)) return with_status(std::move(result), "unreadable");
  const auto parsed = pyjson::parse(body);
  if (!parsed.ok() || !parsed->is_object()) return with_status(std::move(result), "malformed");
  const auto field = [&](const char* key, int limit) -> std::optional<std::string> {
    const auto it = parsed->find(key);
    return it == parsed->end() ? std::nullopt : safe_string(*it, limit);
  };
  result.schema = field("schema", 128);
  result.version = field("version", 64);
  result.channel = field("channel", 32);
  result.platform = field("platform", 32);
  result.source_commit = field("source_commit", 64);
  if (result.schema != RELEASE_IDENTITY_SCHEMA) return with_status(std::move(result), "invalid_schema");
  if (!result.version || !result.channel || !result.platform) return with_status(std::move(result), "invalid_fields");
  const std::string commit = result.source_commit ? text::to_lower(*result.source_commit) : std::string();
  const bool hex40 = commit.size() == 40 && std::all_of(commit.begin(), commit.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
  if (!hex40) return with_status(std::move(result), "invalid_source_commit");
  result.source_commit = commit;
  return with_status(std::move(result), "valid");
}

std::optional<std::filesystem::path> expected_install_dir(const EnvMap& env) {
  const auto local = env_value(env, "LOCALAPPDATA");
  if (!local) return std::nullopt;
  return std::filesystem::path(*local) / "Programs" / EXPECTED_INSTALL_DIR_NAME;
}

Json redact_provenance_path(const std::optional<std::string>& raw_value, const EnvMap& env) {
  const auto text = bounded(raw_value);
  if (!text) return nullptr;
  static constexpr std::pair<const char*, const char*> kPlaceholders[] = {{"LOCALAPPDATA", "%LOCALAPPDATA%"},
                                                                          {"USERPROFILE", "%USERPROFILE%"},
                                                                          {"HOME", "%USERPROFILE%"},
                                                                          {"TEMP", "%TEMP%"},
                                                                          {"TMP", "%TEMP%"}};
  std::vector<std::pair<std::u32string, const char*>> prefixes;
  for (const auto& [name, placeholder] : kPlaceholders) {
    if (auto value = env_value(env, name)) prefixes.emplace_back(text::to_u32(rstrip_separators(*value)), placeholder);
  }
  // The longest folder wins (the temporary folder inside local app data is %TEMP%).
  std::stable_sort(prefixes.begin(), prefixes.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  const std::string slashed = text::replace_all(*text, "\\", "/");
  const std::string folded = text::casefold(slashed);
  for (const auto& [value, placeholder] : prefixes) {
    const std::string prefix = rstrip_separators(text::replace_all(text::from_u32(value), "\\", "/"));
    const std::string folded_prefix = text::casefold(prefix);
    if (folded == folded_prefix) return placeholder;
    if (folded.size() > folded_prefix.size() && folded.compare(0, folded_prefix.size(), folded_prefix) == 0 &&
        folded[folded_prefix.size()] == '/') {
      const std::u32string characters = text::to_u32(slashed);
      const auto cut = characters_folding_to(characters, folded_prefix);
      if (cut && *cut < characters.size() && characters[*cut] == U'/') {
        return std::string(placeholder) + text::from_u32(characters.substr(*cut));
      }
    }
  }
  // No known folder: a users folder at the start still loses its user name.
  std::string out = *text;
  const auto user_run_end = [&](std::size_t from, bool any_separator) {
    std::size_t end = from;
    while (end < out.size() && !(out[end] == '/' || (any_separator && out[end] == '\\'))) ++end;
    return end;
  };
  if (out.size() > 9 && std::isalpha(static_cast<unsigned char>(out[0])) && out[1] == ':' && is_separator(out[2]) &&
      text::ascii_iequals(std::string_view(out).substr(3, 5), "users") && is_separator(out[8]) &&
      !is_separator(out[9])) {
    out = "%USERPROFILE%" + out.substr(user_run_end(9, true));
  }
  for (std::string_view folder : {"home", "users"}) {
    const std::size_t run = 1 + folder.size() + 1;
    if (out.size() > run && out[0] == '/' &&
        text::ascii_iequals(std::string_view(out).substr(1, folder.size()), folder) && out[run - 1] == '/' &&
        out[run] != '/') {
      out = "%USERPROFILE%" + out.substr(user_run_end(run, false));
      break;
    }
  }
  return out;
}

std::string classify_runtime_location(const std::optional<std::string>& runtime_dir,
                                      const std::optional<std::string>& expected_dir, const EnvMap& env) {
  const auto text = bounded(runtime_dir);
  if (!text) return "unknown";
  if (expected_dir && path_key(*text) == path_key(*expected_dir)) return "canonical_install";
  const std::vector<std::string> components = folded_components(*text);
  const std::string normalised = text::casefold(text::replace_all(*text, "\\", "/"));
  const auto has_component = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(components.begin(), components.end(),
                       [&](const std::string& c) { return std::find(names.begin(), names.end(), c) != names.end(); });
  };
  const std::string wrapped = "/" + text::strip_chars(normalised, "/") + "/";
  if (has_component({"updater_runtime"}) || wrapped.find("/updater_runtime/") != std::string::npos) {
    return "updater_runtime";
  }
  // A delimited "backup" always lies inside one component, so the component test covers it.
  if (std::any_of(components.begin(), components.end(),
                  [](const std::string& c) { return c.find("backup") != std::string::npos; })) {
    return "backup_dir";
  }
  if (has_component({"stage", "staged", "staging", ".staging"}) || has_staging_token(normalised)) return "staged_dir";
  for (const char* name : {"TEMP", "TMP"}) {
    if (auto temp = env_value(env, name); temp && is_same_or_child(*text, *temp)) return "temp_runtime";
  }
  if (has_component({"temp", "tmp"})) return "temp_runtime";
  return "other_local_path";
}

Json build_startup_runtime_identity(const StartupIdentityInputs& inputs) {
  const EnvMap env = inputs.env ? *inputs.env : platform::Env::snapshot();
  const auto cwd_text = bounded(inputs.cwd ? inputs.cwd : current_directory());
  const auto runtime_text = bounded(inputs.runtime_dir);
  const auto executable_text = bounded(inputs.sys_executable ? inputs.sys_executable : running_executable());
  const auto argv0_text = bounded(inputs.argv0);
  const auto runtime_resolved = resolved_path(runtime_text, cwd_text);
  const auto executable_resolved = resolved_path(executable_text, cwd_text);
  const auto argv0_resolved = resolved_path(argv0_text, cwd_text);
  const auto expected = expected_install_dir(env);
  const auto expected_resolved = expected ? resolved_path(expected->string(), cwd_text) : std::optional<std::string>();
  const std::string identity_dir = runtime_resolved ? *runtime_resolved
                                   : runtime_text   ? *runtime_text
                                                    : current_directory().value_or(".");
  const ReleaseIdentityResult release = read_release_identity(identity_dir);
  const std::string reported = strip_client_version_prefix(inputs.reported_client_version);
  Json match = nullptr;
  if (release.version && !release.version->empty()) match = reported == strip_client_version_prefix(*release.version);
  const auto redact = [&](const std::optional<std::string>& value) { return redact_provenance_path(value, env); };
  const auto state_field = [&](const char* name) -> Json {
    if (inputs.update_state == nullptr || !inputs.update_state->is_object()) return nullptr;
    const auto it = inputs.update_state->find(name);
    return it == inputs.update_state->end() ? Json(nullptr) : to_json_value(safe_string(*it, 128));
  };
  Json out = Json::object();
  out["reported_client_version"] = to_json_value(bounded(inputs.reported_client_version, 128));
  out["release_identity_status"] = release.status;
  out["release_identity_schema"] = to_json_value(release.schema);
  out["release_identity_version"] = to_json_value(release.version);
  out["release_identity_channel"] = to_json_value(release.channel);
  out["release_identity_platform"] = to_json_value(release.platform);
  out["release_identity_source_commit"] = to_json_value(release.source_commit);
  out["release_identity_match"] = match;
  out["release_identity_path"] = redact(release.path.string());
  out["argv0_raw"] = redact(argv0_text);
  out["argv0_resolved"] = redact(argv0_resolved);
  out["sys_executable_raw"] = redact(executable_text);
  out["sys_executable_resolved"] = redact(executable_resolved);
  out["process_executable_path"] = redact(executable_resolved);
  out["cwd"] = redact(cwd_text);
  out["runtime_base_dir_raw"] = redact(runtime_text);
  out["runtime_base_dir_resolved"] = redact(runtime_resolved);
  out["expected_install_dir"] = redact(expected_resolved);
  out["runtime_is_expected_install_dir"] =
      runtime_resolved && expected_resolved && path_key(*runtime_resolved) == path_key(*expected_resolved);
  out["runtime_location_class"] =
      classify_runtime_location(runtime_resolved ? runtime_resolved : runtime_text, expected_resolved, env);
  out["packaged_runtime"] = inputs.packaged_runtime ? Json(*inputs.packaged_runtime) : Json(nullptr);
  out["update_state_status"] = state_field("status");
  out["update_state_target_version"] = state_field("target_version");
  return out;
}

Json update_recovery_identity_fields(const Json& payload) {
  Json out = Json::object();
  for (const char* key : {"release_identity_status", "release_identity_version", "release_identity_source_commit",
                          "release_identity_match", "runtime_location_class", "runtime_base_dir_resolved",
                          "argv0_resolved", "process_executable_path"}) {
    const auto it = payload.is_object() ? payload.find(key) : payload.end();
    out[key] = (payload.is_object() && it != payload.end()) ? *it : Json(nullptr);
  }
  return out;
}

}  // namespace flyvane_v2::core
