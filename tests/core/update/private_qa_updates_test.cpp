// The private QA policy on real folders: the configuration folder named by the
// environment, a policy file, the release identity beside the runtime and the server.
#include "flyvane_v2/core/update/private_qa_updates.hpp"

#include <gtest/gtest.h>
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core::private_qa_updates {
namespace {

namespace fs = std::filesystem;

const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
const std::string kServer = "http://127.0.0.1:8080";

std::string policy_json(const std::string& commit = kCommit, const std::string& server = kServer) {
  return R"({"schema": "flyvane.private_qa_updates.v1", "mode": "DISABLED_SOURCE_PINNED_QA", "source_commit": ")" +
         commit + R"(", "server_url": ")" + server + R"(", "note": 1})";
}

// A QA copy whose every condition holds until a test breaks one.
struct QaCopy {
  test::TempDir root{"flyvane_private_qa"};
  fs::path config = root / "config";
  fs::path runtime = root / "runtime";
  EnvMap env;

  QaCopy() {
    fs::create_directories(config);
    write_policy(policy_json());
    test::write_file(runtime / "release_identity.json",
                     R"({"schema": "flyvane_v2.release_identity.v1", "version": "2.4.147", "channel": "stable", )"
                     R"("platform": "linux-x64", "source_commit": ")" +
                         kCommit + "\"}");
    env["FLYVANE_V2_CONFIG_DIR"] = config.string();
  }
  void write_policy(const std::string& bytes) const { test::write_file(config / POLICY_FILE_NAME, bytes); }
  [[nodiscard]] bool disabled_for(const std::string& server = kServer) const {
    return disabled(config, runtime, server, env);
  }
};

TEST(PrivateQaUpdates, AgreeingPolicyIdentityAndLocalServerDisableUpdates) {
  QaCopy copy;
  EXPECT_TRUE(copy.disabled_for());
}

TEST(PrivateQaUpdates, ConfigurationFolderMustBeNamedAsTheSameFolder) {
  QaCopy copy;
  copy.env.erase("FLYVANE_V2_CONFIG_DIR");
  EXPECT_FALSE(copy.disabled_for());
  copy.env["FLYVANE_V2_CONFIG_DIR"] = "";
  EXPECT_FALSE(copy.disabled_for());
  copy.env["FLYVANE_V2_CONFIG_DIR"] = (copy.root / "other").string();
  fs::create_directories(copy.root / "other");
  EXPECT_FALSE(copy.disabled_for());

  // Relative to the current folder, with a trailing slash and dot segments, or through a
  // link: the same folder.
  const fs::path before = fs::current_path();
  fs::current_path(copy.root.path());
  copy.env["FLYVANE_V2_CONFIG_DIR"] = "./runtime/../config/";
  EXPECT_TRUE(copy.disabled_for());
  fs::current_path(before);
  fs::create_directory_symlink(copy.config, copy.root / "config-link");
  copy.env["FLYVANE_V2_CONFIG_DIR"] = (copy.root / "config-link").string();
  EXPECT_TRUE(copy.disabled_for());
  // Given through the link while the environment names the folder itself.
  copy.env["FLYVANE_V2_CONFIG_DIR"] = copy.config.string();
  EXPECT_TRUE(disabled(copy.root / "config-link", copy.runtime, kServer, copy.env));
}

TEST(PrivateQaUpdates, ProcessEnvironmentIsReadWhenNoneIsGiven) {
  QaCopy copy;
  test::ScopedEnv scoped;
  scoped.set("FLYVANE_V2_CONFIG_DIR", copy.config.string());
  EXPECT_TRUE(disabled(copy.config, copy.runtime, kServer));
  scoped.set("FLYVANE_V2_CONFIG_DIR", std::nullopt);
  EXPECT_FALSE(disabled(copy.config, copy.runtime, kServer));
}

TEST(PrivateQaUpdates, PolicyFileMustBeASmallPlainObjectOfItsOwn) {
  QaCopy copy;
  // A link answers no even when it points at a perfect policy.
  test::write_file(copy.root / "elsewhere.json", policy_json());
  fs::remove(copy.config / POLICY_FILE_NAME);
  fs::create_symlink(copy.root / "elsewhere.json", copy.config / POLICY_FILE_NAME);
  EXPECT_FALSE(copy.disabled_for());
  fs::remove(copy.config / POLICY_FILE_NAME);
  EXPECT_FALSE(copy.disabled_for()) << "no policy";
  fs::create_directory(copy.config / POLICY_FILE_NAME);
  EXPECT_FALSE(copy.disabled_for()) << "a folder";
  fs::remove(copy.config / POLICY_FILE_NAME);

  // Padded with blanks to exactly the limit, and one byte past it.
  std::string padded = policy_json();
  padded.append(MAX_POLICY_BYTES - padded.size(), ' ');
  copy.write_policy(padded);
  EXPECT_TRUE(copy.disabled_for());
  copy.write_policy(padded + " ");
  EXPECT_FALSE(copy.disabled_for());

  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + policy_json()},
      {"array", "[" + policy_json() + "]"},
      {"not JSON", "{\"schema\": "},
      {"invalid UTF-8", policy_json().substr(0, policy_json().size() - 1) + ", \"x\": \"\xff\"}"},
      {"other schema", R"({"schema": "flyvane.private_qa_updates.v2", "mode": "DISABLED_SOURCE_PINNED_QA", )"
                       R"("source_commit": ")" +
                           kCommit + R"(", "server_url": ")" + kServer + "\"}"},
      {"other mode", R"({"schema": "flyvane.private_qa_updates.v1", "mode": "disabled_source_pinned_qa", )"
                     R"("source_commit": ")" +
                         kCommit + R"(", "server_url": ")" + kServer + "\"}"},
      {"mode missing", R"({"schema": "flyvane.private_qa_updates.v1", "source_commit": ")" + kCommit +
                           R"(", "server_url": ")" + kServer + "\"}"},
      {"commit in upper case", policy_json("0123456789ABCDEF0123456789ABCDEF01234567")},
      {"other commit", policy_json(std::string(40, 'a'))},
      {"server with a trailing slash", policy_json(kCommit, kServer + "/")},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    copy.write_policy(row.bytes);
    EXPECT_FALSE(copy.disabled_for());
  }
}

TEST(PrivateQaUpdates, ReleaseIdentityMustBeValidWithTheSameCommit) {
  QaCopy copy;
  fs::remove(copy.runtime / "release_identity.json");
  EXPECT_FALSE(copy.disabled_for()) << "missing";
  test::write_file(copy.runtime / "release_identity.json", R"({"schema": "flyvane_v2.release_identity.v1"})");
  EXPECT_FALSE(copy.disabled_for()) << "invalid fields";
  // The reader keeps a commit of another schema's file as it is; only a valid one counts.
  test::write_file(copy.runtime / "release_identity.json",
                   R"({"schema": "other", "version": "1", "source_commit": ")" + kCommit + "\"}");
  EXPECT_FALSE(copy.disabled_for()) << "invalid schema";
}

TEST(PrivateQaUpdates, ServerMustBeLocalPlainHttpWithoutUserInformation) {
  const struct {
    const char* server;
    bool disabled;
  } cases[] = {
      {"http://localhost:8080", true},
      {"https://LOCALHOST", true},
      {"http://127.0.0.1", true},
      {"http://127.255.0.9:9", true},
      {"http://10.1.2.3", true},
      {"http://172.31.255.255", true},
      {"http://172.32.0.1", false},
      {"http://192.168.1.20:8000/api", true},
      {"http://169.254.10.1", true},
      {"http://0.0.0.0:8080", true},
      {"http://192.0.2.7", true},    // documentation
      {"http://198.19.0.1", true},   // benchmarking
      {"http://192.0.0.9", false},   // a globally reachable registry entry
      {"http://100.64.0.1", false},  // shared address space
      {"http://8.8.8.8", false},
      {"http://[::1]", true},
      {"http://[::1]:8080/", true},
      {"http://[fe80::1]", true},
      {"http://[fd12:3456::1]:80", true},
      {"http://[2001:db8::5]", true},  // documentation
      {"http://[2606:4700::1111]", false},
      {"http://[2001:2::1]", true},    // benchmarking
      {"http://[2001:20::1]", false},  // a globally reachable registry entry
      {"http://[::ffff:127.0.0.1]", true},
      {"http://[::ffff:192.168.0.1]:8080", true},
      {"http://[::ffff:8.8.8.8]", false},
      {"http://[::ffff:100.64.0.1]", false},
      {"http://127.1", false},  // not an address literal
      {"http://qa-server.local", false},
      {"http://localhost.example", false},
      {"http://user@127.0.0.1", false},
      {"http://user:secret@localhost", false},
      {"http://@127.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"ws://localhost", false},
      {"127.0.0.1:8080", false},
      {"http://[::1", false},
      {"", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.server);
    QaCopy copy;
    copy.write_policy(policy_json(kCommit, row.server));
    EXPECT_EQ(copy.disabled_for(row.server), row.disabled);
  }
}

}  // namespace
}  // namespace flyvane_v2::core::private_qa_updates
