/*
 * Turns files and queued finishes into records for the diagnostics views. A path becomes a
 * basename, a hash of its full text and, when the file can be read, its size and time, so the full
 * path itself is not in the record. Filesystem errors are taken as missing data through error
 * codes, not exceptions. Queued finishes are filtered to JSON objects and copied, so the result
 * does not share the queue's entries.
 */
#include "flyvane_v2/launcher/diagnostics/diagnostics_file_refs.hpp"

#include <sys/stat.h>

#include <chrono>
#include <exception>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/app/sha256.hpp"

namespace flyvane_v2::launcher {

namespace {

// Path("a/b/").name is "b": a trailing separator names no empty last component.
std::string last_component(const std::filesystem::path& path) {
  auto name = path.filename();
  // The root is its own parent, so "/" fails the last test and keeps an empty name.
  if (name.empty() && path.has_parent_path() && path.parent_path() != path) name = path.parent_path().filename();
  return name.string();
}

}  // namespace

std::string diagnostics_path_fingerprint(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string text;
  text.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) {
    const auto step = utf8::decode(raw, pos);
    if (step.ok()) {
      text.append(raw, pos, step.length);
    } else {
      text.push_back('?');
    }
    // The position also moves past a bad step, so one "?" stands for all the bytes the decoder
    // counts in that step.
    pos += step.length;
  }
  return core::sha256_hex(text);
}

Json diagnostics_path_info(const std::optional<std::filesystem::path>& path) {
  Json record = Json::object();
  if (!path) {
    record["path_basename"] = nullptr;
    record["path_fingerprint"] = nullptr;
    record["exists"] = false;
    return record;
  }
  std::error_code error;
  const bool exists = std::filesystem::exists(*path, error) && !error;
  record["path_basename"] = last_component(*path);
  record["path_fingerprint"] = diagnostics_path_fingerprint(*path);
  record["exists"] = exists;
  if (!exists) return record;
  struct stat status {};
  // The file can vanish after the existence check; the record then keeps exists as true but has no
  // size or time.
  if (::stat(path->c_str(), &status) != 0) return record;
  record["size_bytes"] = static_cast<std::int64_t>(status.st_size);
  const auto since_epoch = std::chrono::seconds(status.st_mtim.tv_sec) +
                           std::chrono::microseconds(status.st_mtim.tv_nsec / 1000);
  record["modified_utc"] = iso_time::isoformat_utc(
      iso_time::SystemTime(std::chrono::duration_cast<iso_time::SystemTime::duration>(since_epoch)));
  return record;
}

Json diagnostics_pending_finish_payloads(const std::vector<std::shared_ptr<const Json>>& in_memory,
                                         const std::function<std::vector<std::shared_ptr<const Json>>()>& load_file) {
  // Declared outside the branch because source may point at it until the copy loop ends.
  std::vector<std::shared_ptr<const Json>> loaded;
  const auto* source = &in_memory;
  if (in_memory.empty() && load_file) {
    try {
      loaded = load_file();
    } catch (const std::exception&) {
      loaded.clear();
    }
    source = &loaded;
  }
  Json copies = Json::array();
  for (const auto& entry : *source) {
    if (entry && entry->is_object()) copies.push_back(*entry);
  }
  return copies;
}

}  // namespace flyvane_v2::launcher
