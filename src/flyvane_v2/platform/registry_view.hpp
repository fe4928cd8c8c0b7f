// The Windows registry as the installer-registration checks read it. This platform has no
// registry: the system view is empty (every key is missing). A file-backed view stands in
// for one in tests: typed values, keys and values whose access is denied, and a log of
// every call made through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::platform {

enum class RegistryHive { current_user, local_machine };
enum class RegistryBitness { view64, view32 };

// "HKEY_CURRENT_USER" / "HKEY_LOCAL_MACHINE".
[[nodiscard]] std::string_view registry_hive_name(RegistryHive hive) noexcept;

struct RegistryKeyOpen {
  enum class Status { opened, not_found, access_denied, failed };
  Status status = Status::not_found;
  std::uint64_t handle = 0;  // for query_value and close_key, when opened
  std::string error;         // what failed, for the other statuses
};

struct RegistryValue {
  // text: a plain or expandable string, as stored (never expanded); other_type: any other
  // registry type (a number, a list of strings, bytes).
  enum class Status { text, other_type, not_found, access_denied, failed };
  Status status = Status::not_found;
  std::string text;
  std::string error;
};

// One thread at a time; every open key is closed once by its opener.
class RegistryView {
 public:
  virtual ~RegistryView() = default;
  [[nodiscard]] virtual RegistryKeyOpen open_key(RegistryHive hive, RegistryBitness view, std::string_view key_path) = 0;
  [[nodiscard]] virtual RegistryValue query_value(std::uint64_t handle, std::string_view name) = 0;
  virtual void close_key(std::uint64_t handle) = 0;
};

// What this platform has: no key at all.
class EmptyRegistryView final : public RegistryView {
 public:
  RegistryKeyOpen open_key(RegistryHive, RegistryBitness, std::string_view) override { return {}; }
  RegistryValue query_value(std::uint64_t, std::string_view) override { return {}; }
  void close_key(std::uint64_t) override {}
};

// The registry view of the running system (empty here).
[[nodiscard]] RegistryView& system_registry_view();

// A registry read from a JSON file at every open, so a test may change it between calls:
//   {"keys": [{"hive": "HKEY_CURRENT_USER", "view": "shared" | "64" | "32", "path": "...",
//              "open": "denied" | "failed" (optional),
//              "values": {"Name": "text", "Other": {"type": "REG_DWORD", "data": 1},
//                         "Denied": {"denied": true}}}]}
// "shared" is a key both views see, as the current-user hive is on Windows. A missing file
// is an empty registry; a malformed one fails every open.
class FileRegistryView final : public RegistryView {
 public:
  explicit FileRegistryView(std::filesystem::path file) : file_(std::move(file)) {}
  RegistryKeyOpen open_key(RegistryHive hive, RegistryBitness view, std::string_view key_path) override;
  RegistryValue query_value(std::uint64_t handle, std::string_view name) override;
  void close_key(std::uint64_t handle) override;

  // "open <hive> <64|32> <path> -> <opened|not_found|access_denied|failed>", "query <name>",
  // "close", in call order.
  [[nodiscard]] const std::vector<std::string>& calls() const noexcept { return calls_; }
  [[nodiscard]] std::size_t open_keys() const noexcept { return open_.size(); }

 private:
  std::filesystem::path file_;
  std::map<std::uint64_t, std::map<std::string, RegistryValue, std::less<>>> open_;
  std::uint64_t next_handle_ = 1;
  std::vector<std::string> calls_;
};

}  // namespace flyvane_v2::platform
