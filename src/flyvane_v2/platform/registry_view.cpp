/*
 * Answers registry reads either from a view with no keys or from a JSON file. An open re-reads and
 * parses that file, picks the first entry matching hive, view and path, and copies its values into
 * a table under a new handle. Queries then look only in that table until the handle is closed, so
 * an edit to the file shows up at the next open, not in keys already open. Opens, queries and
 * closes are also logged in call order.
 */
#include "flyvane_v2/platform/registry_view.hpp"

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::platform {
namespace {

const char* status_word(RegistryKeyOpen::Status status) {
  switch (status) {
    case RegistryKeyOpen::Status::opened: return "opened";
    case RegistryKeyOpen::Status::not_found: return "not_found";
    case RegistryKeyOpen::Status::access_denied: return "access_denied";
    case RegistryKeyOpen::Status::failed: return "failed";
  }
  return "failed";
}

// The order of the checks decides: a denied entry is access_denied even when it also has a type
// and data. {"type": "REG_DWORD", "data": 1} gives other_type, and so does a REG_SZ entry whose
// data is not a string.
RegistryValue value_of(const Json& entry) {
  if (entry.is_string()) return RegistryValue{RegistryValue::Status::text, entry.get<std::string>(), {}};
  if (!entry.is_object()) return RegistryValue{RegistryValue::Status::other_type, {}, {}};
  if (entry.contains("denied") && entry["denied"] == true) {
    return RegistryValue{RegistryValue::Status::access_denied, {}, "access denied"};
  }
  const std::string type = entry.contains("type") && entry["type"].is_string() ? entry["type"].get<std::string>() : "";
  if ((type == "REG_SZ" || type == "REG_EXPAND_SZ") && entry.contains("data") && entry["data"].is_string()) {
    return RegistryValue{RegistryValue::Status::text, entry["data"].get<std::string>(), {}};
  }
  return RegistryValue{RegistryValue::Status::other_type, {}, {}};
}

}  // namespace

// These spellings are also matched against the file's "hive" text and written to the call log, so
// changing one breaks both.
std::string_view registry_hive_name(RegistryHive hive) noexcept {
  return hive == RegistryHive::current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

RegistryView& system_registry_view() {
  static EmptyRegistryView view;
  return view;
}

RegistryKeyOpen FileRegistryView::open_key(RegistryHive hive, RegistryBitness view, std::string_view key_path) {
  const std::string view_word = view == RegistryBitness::view64 ? "64" : "32";
  RegistryKeyOpen result;
  const auto answer = [&](RegistryKeyOpen out) {
    // Each return goes through here, so failed opens are logged too.
    calls_.push_back("open " + std::string(registry_hive_name(hive)) + " " + view_word + " " + std::string(key_path) +
                     " -> " + status_word(out.status));
    return out;
  };
  auto text = atomic_file::read_file_safe(file_, atomic_file::ReadOptions{1u << 20, false, true});
  if (!text.ok()) {
    // The untouched result still has its default status, not_found.
    if (text.error().kind_name == "FileNotFoundError") return answer(result);
    return answer(RegistryKeyOpen{RegistryKeyOpen::Status::failed, 0, text.error().describe()});
  }
  auto parsed = pyjson::parse(*text);
  if (!parsed.ok() || !parsed->is_object() || !parsed->contains("keys") || !(*parsed)["keys"].is_array()) {
    return answer(RegistryKeyOpen{RegistryKeyOpen::Status::failed, 0, "malformed registry file"});
  }
  for (const Json& key : (*parsed)["keys"]) {
    if (!key.is_object()) continue;
    const auto text_of = [&](const char* name) {
      return key.contains(name) && key[name].is_string() ? key[name].get<std::string>() : std::string();
    };
    const std::string key_view = text_of("view");
    // The comparison is exact, including letter case. An entry without "view" yields an empty
    // string and matches neither view.
    if (text_of("hive") != registry_hive_name(hive) || text_of("path") != key_path ||
        (key_view != "shared" && key_view != view_word)) {
      continue;
    }
    const std::string open = text_of("open");
    // Refused before a handle is taken, so there is nothing to close.
    if (open == "denied") return answer(RegistryKeyOpen{RegistryKeyOpen::Status::access_denied, 0, "access denied"});
    if (open == "failed") return answer(RegistryKeyOpen{RegistryKeyOpen::Status::failed, 0, "registry failure"});
    std::map<std::string, RegistryValue, std::less<>> values;
    if (key.contains("values") && key["values"].is_object()) {
      for (auto it = key["values"].begin(); it != key["values"].end(); ++it) values.emplace(it.key(), value_of(it.value()));
    }
    // Counting starts at 1, so the default handle 0 of an unsuccessful open is never found in
    // open_.
    const std::uint64_t handle = next_handle_++;
    open_.emplace(handle, std::move(values));
    return answer(RegistryKeyOpen{RegistryKeyOpen::Status::opened, handle, {}});
  }
  return answer(result);
}

RegistryValue FileRegistryView::query_value(std::uint64_t handle, std::string_view name) {
  calls_.push_back("query " + std::string(name));
  const auto key = open_.find(handle);
  if (key == open_.end()) return RegistryValue{RegistryValue::Status::failed, {}, "invalid handle"};
  const auto value = key->second.find(name);
  // A name the key lacks gives the default status, not_found, while an unknown handle gives
  // failed.
  return value == key->second.end() ? RegistryValue{} : value->second;
}

void FileRegistryView::close_key(std::uint64_t handle) {
  calls_.push_back("close");
  // Erasing an unknown handle does nothing, though the call is still logged.
  open_.erase(handle);
}

}  // namespace flyvane_v2::platform
