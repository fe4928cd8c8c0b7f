/*
 * Turns the base library's error values and errno into the exceptions that end a probe, and gives
 * JSON the text forms the probes need. Failures to create a folder or write a file reach the
 * caller as exceptions, while a failed JSON copy comes back as a Result. The functions share no
 * state and can be called in any order.
 */
#include "flyvane_v2/tools/packaged_probe_support.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_sources.hpp"
#include "flyvane_v2/core/forensic/forensic_spool.hpp"

namespace flyvane_v2::tools {

void require(bool condition, const std::string& message) {
  if (!condition) throw AssertionError(message);
}

void create_new_folder(const std::filesystem::path& folder) {
  // A one-part relative path such as run1 has an empty parent, so there is nothing to create above
  // it and mkdir works in the current directory.
  const std::filesystem::path parent = folder.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw OSError(os_error(ec.value(), parent.string()).message);
  }
  // mkdir itself refuses what exists, with no gap between a test and the creation.
  if (::mkdir(folder.c_str(), 0777) != 0) {
    // Saved at once, because the calls below may allocate and change errno before it is compared
    // with EEXIST.
    const int err = errno;
    const Error error = os_error(err, folder.string());
    if (err == EEXIST) throw FileExistsError(error.message);
    throw OSError(error.message);
  }
}

std::string pretty_json(const Json& record) {
  pyjson::DumpsOptions options;
  options.indent = 2;
  options.allow_nan = false;
  std::optional<std::string> text = pyjson::try_dumps(record, options);
  if (!text) throw std::invalid_argument("Out of range float values are not JSON compliant");
  return std::move(*text);
}

// A string loses its quotes and no type mark is added, so the string "7" and the number 7 both
// give the text 7.
std::string id_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : pyjson::dumps(value);
}

Json forensic_capability_reply() {
  Json reply = Json::object();
  reply["enabled"] = true;
  reply["contract"] = core::forensic::SCHEMA;
  reply["notice"] = core::forensic::PRIVACY_NOTICE_VERSION;
  reply["source_catalog"] = core::forensic_sources::SOURCE_CATALOG;
  reply["field_context_contract"] = core::forensic::FIELD_CONTEXT;
  return reply;
}

Result<Json> json_copy(const Json& value) {
  pyjson::DumpsOptions strict;
  strict.allow_nan = false;
  const std::optional<std::string> text = pyjson::try_dumps(value, strict);
  if (!text) return Error{"ValueError", "Out of range float values are not JSON compliant"};
  return pyjson::parse(*text);
}

void raise_if(const std::optional<Error>& error) {
  if (error) throw std::runtime_error(error->describe());
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
  atomic_file::WriteOptions options;
  options.mode = 0644;  // a report the pilot or support reads, nothing secret
  if (std::optional<Error> error = atomic_file::write_file_atomic(path, text, options)) {
    throw OSError(error->message);
  }
}

}  // namespace flyvane_v2::tools
