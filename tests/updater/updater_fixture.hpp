// What the updater tests share: ZIP archives built with libzip (and one hand-made form for
// declared sizes no real data backs), a release payload, the built updater run as a child
// in folders of its own, and readers of the update state and log it leaves.
#pragma once

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/raw_zip.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::test {

struct ZipEntry {
  std::string name;
  std::string content;
  std::optional<std::uint32_t> unix_mode;  // with its type bits, e.g. 0100755; absent: no Unix type
  std::uint32_t dos_attributes = 0;        // low bits of the external attributes (0x400: reparse point)
};

// A file entry, a directory entry ("name/"), an executable.
inline ZipEntry file_entry(std::string name, std::string content = "x") { return {std::move(name), std::move(content), 0100644, 0}; }
inline ZipEntry dir_entry(std::string name) { return {std::move(name), "", 0040755, 0}; }
inline ZipEntry exe_entry(std::string name, std::string content) { return {std::move(name), std::move(content), 0100755, 0}; }

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = -1;
    if (!entry.name.empty() && entry.name.back() == '/' && entry.content.empty()) {
      index = zip_dir_add(archive, entry.name.substr(0, entry.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
      if (index >= 0) zip_rename(archive, static_cast<zip_uint64_t>(index), entry.name.c_str());
    } else {
      zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(archive));
    const std::uint32_t attributes = (entry.unix_mode.value_or(0) << 16) | entry.dos_attributes;
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                     entry.unix_mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS, attributes);
  }
  if (zip_close(archive) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
}

// A stored archive written byte by byte, whose central directory may declare sizes its data
// does not have (the checks read only the directory).
struct DeclaredEntry {
  std::string name;
  std::uint32_t declared_size;
};
inline void write_declared_zip(const std::filesystem::path& path, const std::vector<DeclaredEntry>& entries) {
  std::vector<RawZipMember> members;
  for (const DeclaredEntry& entry : entries) {
    RawZipMember& member = members.emplace_back(entry.name, "");
    member.declared_size = entry.declared_size;
  }
  write_file(path, raw_zip(members));
}

inline std::string release_identity_text(const std::string& version, const std::string& platform = app_meta::APP_PLATFORM,
                                         const std::string& channel = "stable") {
  return "{\"schema\": \"flyvane_v2.release_identity.v1\", \"version\": \"" + version + "\", \"channel\": \"" + channel +
         "\", \"platform\": \"" + platform + "\", \"source_commit\": \"" + std::string(40, 'a') + "\"}";
}

// The client of a release payload: a script that notes where it was started from.
inline std::string client_script() { return "#!/bin/sh\npwd > relaunched.txt\n"; }

// The entries of a whole release below `top` ("" or "folder/").
inline std::vector<ZipEntry> release_entries(const std::string& version, const std::string& top = "release/") {
  return {exe_entry(top + app_meta::APP_PRODUCT_EXECUTABLE, client_script()),
          exe_entry(top + app_meta::APP_UPDATER_EXECUTABLE, "#!/bin/sh\nexit 0\n"),
          file_entry(top + "release_identity.json", release_identity_text(version)),
          file_entry(top + "data/readme.txt", "new release " + version)};
}

using ProgramRun = ChildResult;

// Runs `binary` with `args` and the parent's environment changed by `env` (absent unsets),
// in `cwd`; waits for it.
inline ProgramRun run_program(const std::filesystem::path& binary, const std::vector<std::string>& args,
                              const ChildEnv& env, const std::filesystem::path& scratch,
                              const std::filesystem::path& cwd) {
  return run_child(binary.string(), args, scratch, env, cwd);
}

inline Json read_json_file(const std::filesystem::path& path) {
  auto parsed = pyjson::parse(read_file(path));
  return parsed.ok() ? *parsed : Json(nullptr);
}

// The update log's events, in order.
inline std::vector<Json> log_events(const std::filesystem::path& config_dir) {
  std::vector<Json> events;
  const std::string text = read_file(config_dir / "client_update.log");
  for (const std::string_view line : text::split_lines(text)) {
    if (line.empty()) continue;
    auto parsed = pyjson::parse(line);
    if (parsed.ok()) events.push_back(*parsed);
  }
  return events;
}

inline std::vector<std::string> event_names(const std::filesystem::path& config_dir) {
  std::vector<std::string> names;
  for (const Json& event : log_events(config_dir)) names.push_back(event["event"].get<std::string>());
  return names;
}

inline std::string sha256_of(const std::filesystem::path& path) { return core::compute_sha256(path.string()).value(); }

}  // namespace flyvane_v2::test
