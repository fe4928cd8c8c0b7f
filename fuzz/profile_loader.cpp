// The profile loader, its cache and the folder inventory, all reading the same profiles
// folder built from the input. The input is a requested name on the first line, then
// entries, each starting with a line "==> NAME" (the file NAME.json with the bytes up to the
// next entry), "==> NAME/" (a folder NAME.json) or "==> NAME -> TARGET" (a link NAME.json to
// TARGET.json). A load fails only with the loader's own failures, never with a cycle; what it
// gives is a complete record, the same on a second load and through the cache.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profile_resolution.hpp"
#include "scratch_folder.hpp"
#include "support/files.hpp"

namespace {

using namespace flyvane_v2;
namespace fs = std::filesystem;

constexpr std::size_t kMaxEntries = 12;
constexpr std::string_view kEntryMark = "==> ";

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// One folder for the whole run, emptied before each input: a fresh mkdtemp per input would
// cost more than the loads themselves.
const fs::path& profiles_folder() {
  static const fuzz::ScratchFolder dir("flyvane_fuzz_profiles");
  return dir.path();
}

void empty_folder(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

// A file name the folder can hold: no separator, no NUL, not empty.
std::optional<std::string> entry_file_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name) + ".json";
}

void write_entry(const fs::path& folder, std::string_view header, std::string_view bytes) {
  std::error_code ec;
  if (!header.empty() && header.back() == '/') {
    if (auto name = entry_file_name(header.substr(0, header.size() - 1))) fs::create_directory(folder / *name, ec);
    return;
  }
  if (const auto arrow = header.find(" -> "); arrow != std::string_view::npos) {
    const auto name = entry_file_name(header.substr(0, arrow));
    const auto target = entry_file_name(header.substr(arrow + 4));
    if (name && target) fs::create_symlink(*target, folder / *name, ec);
    return;
  }
  if (auto name = entry_file_name(header)) {
    try {
      test::write_file(folder / *name, bytes);
    } catch (const std::runtime_error&) {
      // An earlier entry made a folder of that name: the later file is left out.
    }
  }
}

void build_folder(const fs::path& folder, std::string_view text) {
  std::size_t entries = 0;
  std::size_t at = text.find(kEntryMark);
  while (at != std::string_view::npos && entries++ < kMaxEntries) {
    const std::size_t header_start = at + kEntryMark.size();
    const std::size_t header_end = std::min(text.find('\n', header_start), text.size());
    const std::size_t next = text.find(std::string("\n") + std::string(kEntryMark), header_end);
    const std::size_t body_start = std::min(header_end + 1, text.size());
    const std::size_t body_end = next == std::string_view::npos ? text.size() : next;
    write_entry(folder, text.substr(header_start, header_end - header_start),
                text.substr(body_start, body_end > body_start ? body_end - body_start : 0));
    at = next == std::string_view::npos ? next : next + 1;
  }
}

void check_record(const core::AircraftProfile& profile, std::string_view requested) {
  if (profile.category.empty()) fail("a loaded profile without a category", requested);
  if (!profile.limits.is_object() || !profile.metadata.is_object() || !profile.behavior_hints.is_object()) {
    fail("a loaded profile mapping that is not an object", requested);
  }
}

// The record, or the failure's kind; anything but the loader's failures escaping is a fault.
std::optional<core::AircraftProfile> load(const core::ProfileLoader& loader, std::string_view requested) {
  try {
    return loader.load_profile(requested);
  } catch (const core::ProfileCycleError& e) {
    fail("a cycle reached the caller", e.what());
  } catch (const core::ProfileLoadError& e) {
    if (e.kind_name().empty() || std::string_view(e.what()).empty()) fail("a failure without a reason", requested);
    return std::nullopt;
  } catch (const std::exception& e) {
    fail("an exception that is not a load failure", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path& folder = profiles_folder();
  empty_folder(folder);
  const std::size_t first_line_end = std::min(text.find('\n'), text.size());
  const std::string_view requested = text.substr(0, first_line_end);
  build_folder(folder, text.substr(first_line_end));

  const std::string normalised = core::ProfileLoader::normalize_profile_name(requested);
  if (normalised.find_first_of("/\\") != std::string::npos) fail("a name that leaves the folder", normalised);
  const core::ProfileLoader loader(folder);
  if (!normalised.empty() && loader.profile_path(normalised).parent_path() != folder) {
    fail("a profile path outside the folder", normalised);
  }

  const auto first = load(loader, requested);
  const auto second = load(loader, requested);
  if (first.has_value() != second.has_value()) fail("two loads of unchanged files disagree", requested);
  if (first) {
    check_record(*first, requested);
    const std::string first_text = pyjson::dumps(first->to_dict());
    if (first_text != pyjson::dumps(second->to_dict())) fail("two loads of unchanged files differ", first_text);

    core::ProfileCache cache(folder, [] { return 0.0; });
    const auto cached = cache.load(requested);
    if (!cached || pyjson::dumps(cached->to_dict()) != first_text) fail("the cache differs from the loader", first_text);
    // Within its check interval the cache answers from memory.
    if (cache.load(requested) != cached || cache.file_loads() != 1) fail("the cache read the files again", requested);
  } else {
    int failures_told = 0;
    core::ProfileCache cache(folder, [] { return 0.0; },
                             [&](std::string_view, const core::ProfileLoadError&) { ++failures_told; });
    if (cache.load(requested) || cache.load(requested)) fail("the cache loads what the loader refuses", requested);
    if (failures_told != 1) fail("the cache told a failure more or less than once", requested);
  }

  // The context of the requested name: names reach it as JSON text, so UTF-8 only.
  if (!utf8::first_decode_error(requested)) {
    try {
      const core::ResolvedProfileContext context =
          core::resolve_profile_context(Json(std::string(requested)), {.loader = &loader});
      (void)pyjson::dumps(context.to_dict());
    } catch (const core::ProfileLoadError&) {
    } catch (const std::exception& e) {
      fail("resolution threw an exception that is not a load failure", e.what());
    }
  }

  const core::ProfileInventory inventory = core::profile_inventory(&loader);
  if (!std::is_sorted(inventory.repo_profiles.begin(), inventory.repo_profiles.end())) {
    fail("the inventory is not sorted", pyjson::dumps(inventory.to_dict()));
  }
  return 0;
}
