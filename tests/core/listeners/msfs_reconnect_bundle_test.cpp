// The reconnect store read back from a support bundle, on real ZIP archives written with
// libzip: the intact copy, the member's name, kind and size bounds, damage, encryption and
// an unknown compression method.
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_builder.hpp"
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

using test::TempDir;

struct Member {
  std::string name;
  std::string data;
  bool encrypted = false;
  bool symlink = false;
};

// A stored (uncompressed) archive, so a test can find the member's bytes in the file.
void write_zip(const std::filesystem::path& path, const std::vector<Member>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& member : members) {
    zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(archive);
    const auto i = static_cast<zip_uint64_t>(index);
    ASSERT_EQ(zip_set_file_compression(archive, i, ZIP_CM_STORE, 0), 0);
    if (member.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(archive, i, ZIP_EM_AES_256, "pw"), 0) << zip_strerror(archive);
    }
    if (member.symlink) {
      ASSERT_EQ(zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777U) << 16), 0);
    }
  }
  ASSERT_EQ(zip_close(archive), 0);
}

const char* kStore =
    R"({"schema":"flyvane_v2.msfs_connector_reconnect_event_store.v1","updated_at_utc":"2026-12-19T10:00:00Z",)"
    R"("events_dropped":2,"events":[],"instances":[]})";

std::string snapshot(const std::string& store) {
  return R"({"client":"x","msfs_connector_reconnect_diagnostics":)" + store + "}";
}

constexpr const char* kSanitized =
    R"({"schema": "flyvane_v2.msfs_connector_reconnect_event_store.v1", "updated_at_utc": "2026-12-19T10:00:00Z", )"
    R"("retention": {"max_events": 0, "max_bytes": 0, "retention_seconds": 0, "cleanup_trigger": null}, )"
    R"("events_dropped": 2, "instances": [], "events": []})";

TEST(ReconnectBundle, ReadsTheSnapshotCopyAndRefusesEverythingElse) {
  TempDir dir;
  const auto bundle = dir / "bundle.zip";
  write_zip(bundle, {{"notes.txt", "hello"}, {"diagnostics_snapshot.json", snapshot(kStore)}});
  EXPECT_EQ(pyjson::dumps(load_reconnect_store_from_support_bundle(bundle)), kSanitized);

  struct Row {
    const char* name;
    std::vector<Member> members;
  };
  const std::vector<Row> rows = {
      {"no member", {{"other.json", snapshot(kStore)}}},
      {"not at the root", {{"logs/diagnostics_snapshot.json", snapshot(kStore)}}},
      {"climbs out", {{"../diagnostics_snapshot.json", snapshot(kStore)}}},
      {"absolute", {{"/diagnostics_snapshot.json", snapshot(kStore)}}},
      {"drive letter", {{"C:diagnostics_snapshot.json", snapshot(kStore)}}},
      {"twice", {{"diagnostics_snapshot.json", snapshot(kStore)}, {"diagnostics_snapshot.json", snapshot(kStore)}}},
      {"a link", {{"diagnostics_snapshot.json", "/etc/passwd", false, true}}},
      {"encrypted", {{"diagnostics_snapshot.json", snapshot(kStore), true}}},
      {"empty member", {{"diagnostics_snapshot.json", ""}}},
      {"not an object", {{"diagnostics_snapshot.json", "[1]"}}},
      {"no store key", {{"diagnostics_snapshot.json", R"({"client":"x"})"}}},
      {"bad UTF-8", {{"diagnostics_snapshot.json", snapshot("\"\xff\"")}}},
      {"bad JSON", {{"diagnostics_snapshot.json", "{"}}},
      {"bad count", {{"diagnostics_snapshot.json", snapshot(R"({"schema":"flyvane_v2.msfs_connector_reconnect_event_store.v1","events_dropped":"x"})")}}},
  };
  for (const auto& row : rows) {
    if (std::string(row.name) == "twice") {
      // libzip refuses to write two members of one name: the second goes in under a
      // placeholder and its name is patched afterwards.
      write_zip(bundle, {{"diagnostics_snapshot.json", snapshot(kStore)}, {"diagnostics_snapshot.jsoX", snapshot(kStore)}});
      std::string bytes = test::read_file(bundle);
      for (std::size_t at = bytes.find("diagnostics_snapshot.jsoX"); at != std::string::npos;
           at = bytes.find("diagnostics_snapshot.jsoX", at)) {
        bytes[at + 24] = 'n';
      }
      test::write_file(bundle, bytes);
    } else {
      write_zip(bundle, row.members);
    }
    EXPECT_EQ(pyjson::dumps(load_reconnect_store_from_support_bundle(bundle)), "{}") << row.name;
  }
}

TEST(ReconnectBundle, DamageUnknownMethodsLinksAndTheSizeBound) {
  TempDir dir;
  const auto bundle = dir / "bundle.zip";
  const std::string data = snapshot(kStore);
  const auto corrupt = [&](const std::function<void(std::string&)>& change) {
    write_zip(bundle, {{"diagnostics_snapshot.json", data}});
    std::string bytes = test::read_file(bundle);
    change(bytes);
    test::write_file(bundle, bytes);
    return pyjson::dumps(load_reconnect_store_from_support_bundle(bundle));
  };
  // One byte of the stored member changed: the CRC no longer matches.
  EXPECT_EQ(corrupt([&](std::string& bytes) { bytes[bytes.find("updated_at_utc")] = 'U'; }), "{}");
  // An unknown compression method in both headers.
  EXPECT_EQ(corrupt([](std::string& bytes) {
              bytes[8] = 77;
              bytes[bytes.find("PK\x01\x02") + 10] = 77;
            }),
            "{}");
  // A declared size beyond 16 MiB in both headers.
  EXPECT_EQ(corrupt([](std::string& bytes) {
              for (const std::size_t at : {std::size_t{22}, bytes.find("PK\x01\x02") + 24}) {
                bytes.replace(at, 4, std::string("\x01\x00\x00\x01", 4));
              }
            }),
            "{}");
  EXPECT_EQ(corrupt([](std::string& bytes) { bytes.resize(bytes.size() / 2); }), "{}");
  EXPECT_EQ(corrupt([](std::string&) {}), kSanitized);

  // The bundle itself: a link to it, a folder, a missing file and a plain text file.
  std::filesystem::create_symlink(bundle, dir / "link.zip");
  test::write_file(dir / "plain.zip", "not a zip");
  for (const auto& path : {dir / "link.zip", dir.path(), dir / "missing.zip", dir / "plain.zip"}) {
    EXPECT_EQ(pyjson::dumps(load_reconnect_store_from_support_bundle(path)), "{}") << path;
  }
}

// The bundle builder and this reader stay in step: the store placed in a snapshot comes
// back from the bundle the builder writes.
TEST(ReconnectBundle, ReadsTheStoreBackFromABuiltBundle) {
  TempDir dir;
  diagnostics::SupportBundleRequest request;
  request.export_dir = dir.path();
  request.timestamp = "roundtrip";
  request.snapshot = pyjson::parse(snapshot(kStore)).value();
  const auto built = diagnostics::build_support_bundle(request);
  ASSERT_TRUE(built.ok()) << built.error().describe();
  EXPECT_EQ(pyjson::dumps(load_reconnect_store_from_support_bundle(built->path)), kSanitized);
}

}  // namespace
}  // namespace flyvane_v2::core
