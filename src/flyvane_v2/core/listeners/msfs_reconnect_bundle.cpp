// The copy of the reconnect store inside a support bundle: the archive member
// "diagnostics_snapshot.json" at the root, read with libzip within a fixed size bound and
// sanitized like the store file. A bundle is a file a user sent: every failure, an
// encrypted member or an unknown compression method among them, gives the empty result.
#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::string_view SNAPSHOT_MEMBER = "diagnostics_snapshot.json";
constexpr std::string_view STORE_KEY = "msfs_connector_reconnect_diagnostics";

struct ArchiveCloser {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* file) const noexcept { (void)zip_fclose(file); }
};

// A Unix symbolic link or folder stored as the member; other systems' entries carry no
// such bits.
bool is_plain_file_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return true;
  const auto mode = static_cast<mode_t>(attributes >> 16);
  return (mode & S_IFMT) == 0 || S_ISREG(mode);
}

// The index of the one member named exactly SNAPSHOT_MEMBER: only that root name counts, so
// absolute names, "..", drive letters and folders never match; two such members are an
// archive nobody wrote and count as none.
std::optional<zip_uint64_t> snapshot_index(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::optional<zip_uint64_t> found;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr || std::string_view(name) != SNAPSHOT_MEMBER) continue;
    if (found) return std::nullopt;
    found = static_cast<zip_uint64_t>(i);
  }
  return found;
}

// The member's bytes, at most RECONNECT_MAX_BUNDLE_MEMBER_BYTES whatever its header says;
// the read runs to the end so the CRC is checked.
std::optional<std::string> read_member(zip_t* archive, zip_uint64_t index) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, index, 0, &info) != 0) return std::nullopt;
  if ((info.valid & ZIP_STAT_SIZE) == 0 || info.size == 0 ||
      info.size > static_cast<zip_uint64_t>(RECONNECT_MAX_BUNDLE_MEMBER_BYTES)) {
    return std::nullopt;
  }
  if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE) return std::nullopt;
  if (!is_plain_file_entry(archive, index)) return std::nullopt;
  const std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(archive, index, 0));
  if (!member) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.size));
  char buffer[65536];
  for (;;) {
    const zip_int64_t got = zip_fread(member.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > static_cast<std::size_t>(RECONNECT_MAX_BUNDLE_MEMBER_BYTES)) return std::nullopt;
  }
  return bytes;
}

}  // namespace

Json load_reconnect_store_from_support_bundle(const std::filesystem::path& path) {
  posix_io::UniqueFd fd;
  if (posix_io::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, fd) != 0) return Json::object();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Json::object();
  int error = 0;
  zip_t* opened = zip_fdopen(fd.get(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (opened == nullptr) return Json::object();
  // The archive owns the descriptor from here on.
  (void)fd.release();
  const std::unique_ptr<zip_t, ArchiveCloser> archive(opened);

  const auto index = snapshot_index(archive.get());
  if (!index) return Json::object();
  const auto bytes = read_member(archive.get(), *index);
  if (!bytes) return Json::object();
  pyjson::ParseOptions options;
  options.strict_utf8 = true;
  auto snapshot = pyjson::parse(*bytes, options);
  if (!snapshot.ok() || !snapshot->is_object()) return Json::object();
  const auto it = snapshot->find(STORE_KEY);
  if (it == snapshot->end()) return Json::object();
  auto store = sanitize_reconnect_store(*it);
  return store.ok() ? std::move(*store) : Json::object();
}

}  // namespace flyvane_v2::core
