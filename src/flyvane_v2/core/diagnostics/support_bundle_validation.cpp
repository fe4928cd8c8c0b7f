/*
 * Loads a bundle into memory, opens that buffer as a ZIP through libzip and judges it from the
 * cheapest test to the dearest. Names, links, encryption and duplicates are settled entry by entry
 * from metadata, then the required members, then the summed sizes and ratio. Only an archive
 * within those bounds is decompressed for the CRC check. The first failure ends the run, so a
 * bundle with several faults reports just the earliest. The archive handle borrows the byte
 * buffer, which therefore has to outlive it.
 */
#include "flyvane_v2/core/diagnostics/support_bundle_validation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <unordered_set>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_limits.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

namespace fs = std::filesystem;

// The second signature is the end-of-directory record that opens an archive without entries; such
// a file passes this test and is left to the entry count check.
constexpr std::array<std::string_view, 3> kZipSignatures = {std::string_view("PK\x03\x04", 4),
                                                            std::string_view("PK\x05\x06", 4),
                                                            std::string_view("PK\x07\x08", 4)};
// Unix mode bits: the mask keeps the file type and drops the permissions, so a link with mode
// 0xA1FF gives 0xA000.
constexpr std::uint32_t kFileTypeMask = 0xF000;
constexpr std::uint32_t kSymlinkType = 0xA000;
constexpr std::size_t kReadChunk = 65536;

Error refused(std::string_view code) { return Error{"ValueError", std::string(code)}; }

// Discarding closes the archive without writing anything back and also releases the source it took
// over.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// The whole file from one descriptor that is the entry itself (never a link's target).
Result<std::string> read_bundle_bytes(const fs::path& path) {
  posix_io::UniqueFd fd;
  // O_NOFOLLOW turns a link in the last path component into ELOOP, and O_NONBLOCK keeps the open
  // from hanging on a FIFO, which the type check below then refuses.
  if (const int err = posix_io::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, fd); err != 0) {
    if (err == ELOOP || err == ENOENT || err == ENOTDIR) return refused(SUPPORT_BUNDLE_NOT_REGULAR_FILE);
    return os_error(err, path.string());
  }
  struct stat st {};
  // The type and size come from the descriptor, not the path, so a file swapped in under the same
  // name after the open cannot be the one measured.
  if (::fstat(fd.get(), &st) != 0) return os_error(errno, path.string());
  if (!S_ISREG(st.st_mode)) return refused(SUPPORT_BUNDLE_NOT_REGULAR_FILE);
  if (st.st_size <= 0 || st.st_size > SUPPORT_BUNDLE_MAX_BYTES) return refused(SUPPORT_BUNDLE_INVALID_SIZE);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  const int err = posix_io::read_to_end(fd.get(), bytes, static_cast<std::size_t>(SUPPORT_BUNDLE_MAX_BYTES), 0);
  // A file that grew past the bound or shrank to nothing while it was read fails the size
  // check on what was actually read.
  if (err == EFBIG) return refused(SUPPORT_BUNDLE_INVALID_SIZE);
  if (err != 0) return os_error(err, path.string());
  if (bytes.empty()) return refused(SUPPORT_BUNDLE_INVALID_SIZE);
  return bytes;
}

// Opens the archive over the caller's bytes without copying them: the 0 passed for the free flag
// leaves ownership with the caller, who must keep the string alive and unchanged while the archive
// is in use.
Result<Archive> open_archive(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  // Code and text are copied out before the error object is finalised, because the text may belong
  // to it.
  const int code = zip_error_code_zip(&error);
  const std::string reason = archive == nullptr ? zip_error_strerror(&error) : "";
  zip_error_fini(&error);
  if (archive != nullptr) return Archive(archive);
  // A successful open takes over the source; after a failed one it is still ours to free.
  if (source != nullptr) zip_source_free(source);
  if (code == ZIP_ER_MEMORY) return Error{"MemoryError", reason};
  return refused(SUPPORT_BUNDLE_INVALID_ZIP);
}

// Expects backslashes already turned into "/", since only "/" splits pieces. "a/b.txt" passes;
// "a/../b" fails on its second piece, "C:x" on the drive prefix, and "a//b" or a directory entry
// such as "a/" on an empty piece.
bool is_unsafe_name(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/') return true;
  const auto ascii_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':') return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view piece = std::string_view(name).substr(start, slash == std::string::npos ? name.npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

bool contains(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every member read to its end through the archive, which compares the CRC-32 and the
// declared size of what it decompressed; at most the declared size is taken.
std::optional<Error> check_member_data(zip_t* archive, std::int64_t count) {
  std::string chunk(kReadChunk, '\0');
  for (std::int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) return refused(SUPPORT_BUNDLE_CRC_FAILED);
    Member member(zip_fopen_index(archive, index, 0));
    if (!member) {
      const int code = zip_error_code_zip(zip_get_error(archive));
      // A method this libzip build cannot decode says nothing about damage, so it is kept apart
      // from the CRC refusal.
      if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP) {
        return Error{"NotImplementedError", zip_strerror(archive)};
      }
      if (code == ZIP_ER_MEMORY) return Error{"MemoryError", zip_strerror(archive)};
      return refused(SUPPORT_BUNDLE_CRC_FAILED);
    }
    zip_uint64_t total = 0;
    while (true) {
      const zip_int64_t got = zip_fread(member.get(), chunk.data(), chunk.size());
      if (got < 0) return refused(SUPPORT_BUNDLE_CRC_FAILED);
      if (got == 0) break;
      total += static_cast<zip_uint64_t>(got);
      // Tested after each chunk, so a member that inflates past its declared size is stopped there
      // instead of being expanded to its end. This is what makes the earlier limit on declared
      // sizes hold for the real data.
      if (total > st.size) return refused(SUPPORT_BUNDLE_CRC_FAILED);
    }
    // Catches the opposite case, data that ends early without a read error.
    if (total != st.size) return refused(SUPPORT_BUNDLE_CRC_FAILED);
  }
  return std::nullopt;
}

}  // namespace

Result<SupportBundleValidation> validate_support_bundle(const fs::path& path) {
  if (!is_support_bundle_name(path.filename().native())) return refused(SUPPORT_BUNDLE_INVALID_FILENAME);
  auto bytes = read_bundle_bytes(path);
  if (!bytes.ok()) return bytes.error();
  // A file shorter than four bytes yields a shorter view, which equals none of the signatures.
  const std::string_view start = std::string_view(*bytes).substr(0, 4);
  if (std::find(kZipSignatures.begin(), kZipSignatures.end(), start) == kZipSignatures.end()) {
    return refused(SUPPORT_BUNDLE_NOT_ZIP);
  }
  auto opened = open_archive(*bytes);
  if (!opened.ok()) return opened.error();
  zip_t* archive = opened->get();

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // Bounding the count first also bounds the loop, the name set and the entry list below.
  if (count <= 0 || count > SUPPORT_BUNDLE_MAX_ENTRIES) return refused(SUPPORT_BUNDLE_INVALID_ENTRY_COUNT);

  SupportBundleValidation validation;
  std::unordered_set<std::string> seen;
  std::uint64_t uncompressed = 0;
  std::uint64_t compressed = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // The raw flag returns the name as stored, without character set conversion. A null result
    // becomes an empty name, which is_unsafe_name refuses.
    const char* stored = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    std::string name = stored == nullptr ? std::string() : std::string(stored);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (is_unsafe_name(name)) return refused(SUPPORT_BUNDLE_UNSAFE_PATH);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // The upper 16 bits of the external attributes carry the Unix mode: 0xA1FF0000 shifts down to
    // 0xA1FF, whose type bits mark a link.
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
        (((attributes >> 16) & 0xFFFFu) & kFileTypeMask) == kSymlinkType) {
      return refused(SUPPORT_BUNDLE_SYMLINK);
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) return refused(SUPPORT_BUNDLE_INVALID_ZIP);
    // The valid bit tells whether libzip filled in encryption_method at all.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
      return refused(SUPPORT_BUNDLE_ENCRYPTED_ENTRY);
    }
    // Names are folded for this test but compared exactly with the allowed list. "A.txt" after
    // "a.txt" is thus reported as a duplicate, before its spelling is looked up.
    if (!seen.insert(text::casefold(name)).second) return refused(SUPPORT_BUNDLE_DUPLICATE_ENTRY);
    if (!contains(SUPPORT_BUNDLE_ALLOWED_ENTRIES, name)) return refused(SUPPORT_BUNDLE_UNKNOWN_ENTRY);
    // The name is moved away here, so every check that reads it has to come earlier.
    validation.entries.push_back(std::move(name));
    uncompressed += st.size;
    compressed += st.comp_size;
  }
  for (const auto required : SUPPORT_BUNDLE_REQUIRED_ENTRIES) {
    if (!contains(validation.entries, required)) return refused(SUPPORT_BUNDLE_MISSING_REQUIRED_ENTRY);
  }
  if (uncompressed > static_cast<std::uint64_t>(SUPPORT_BUNDLE_MAX_UNCOMPRESSED_BYTES)) {
    return refused(SUPPORT_BUNDLE_UNCOMPRESSED_TOO_LARGE);
  }
  // The ratio covers the archive as a whole, not single members: 5,000,000 declared bytes over
  // 100,000 compressed give 50. The floor of 1 avoids dividing by zero when all members are empty.
  const double ratio = static_cast<double>(uncompressed) / static_cast<double>(std::max<std::uint64_t>(1, compressed));
  if (ratio > SUPPORT_BUNDLE_MAX_COMPRESSION_RATIO) return refused(SUPPORT_BUNDLE_COMPRESSION_RATIO);
  if (auto error = check_member_data(archive, count)) return *error;

  validation.path = path;
  validation.sha256 = sha256_hex(*bytes);
  validation.size_bytes = static_cast<std::int64_t>(bytes->size());
  // Equals the archive's entry count, because each pass of the loop either appended a name or
  // returned.
  validation.member_count = static_cast<std::int64_t>(validation.entries.size());
  return validation;
}

}  // namespace flyvane_v2::core::diagnostics
