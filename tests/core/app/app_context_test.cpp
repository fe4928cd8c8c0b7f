/*
 * Drives the config folder lookup and the context builder with real environment variables and real
 * temporary folders. Each test sets the variables through a ScopedEnv before it calls the code,
 * then compares the returned values and, where folders matter, what is on disk. The lookup is
 * tested by itself first, because the context takes its config_dir from the same variables. The
 * assertions at the end run at compile time and hold a built context to being copyable while its
 * members cannot be assigned.
 */
#include "flyvane_v2/core/app/app_context.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <type_traits>

#include "flyvane_v2/core/app/app_meta.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

using test::TempDir;

using test::utc;

// One environment and the folder it must give. std::nullopt stands for a variable that is not set
// and a blank string for one holding only white space; the table needs both, because both must
// fall through to the next source.
struct ConfigDirRow {
  const char* name;
  std::optional<std::string> override_dir;
  std::optional<std::string> localappdata;
  std::optional<std::string> xdg_config_home;
  std::string home;
  std::string expected;
};

// The sources are tried in the order override, LOCALAPPDATA, XDG_CONFIG_HOME, then .config under
// HOME. Only the override has its tilde expanded and is used without sub-folders. In the first row
// the override strips to nothing, so "/la" is taken and becomes "/la/Norvell/Flyvane/v2", although
// XDG is set too.
TEST(ConfigDir, ResolutionOrderBlanksAndTilde) {
  const std::vector<ConfigDirRow> rows = {
      {"blank override passes to LOCALAPPDATA", "   ", "/la", "/xdg", "/home/p", "/la/Norvell/Flyvane/v2"},
      {"override wins, stripped, tilde expanded", "  ~/cfg \t", "/la", "/xdg", "/home/p", "/home/p/cfg"},
      {"tilde alone is the home folder", "~", std::nullopt, std::nullopt, "/home/p", "/home/p"},
      {"home with trailing separator", "~/cfg", std::nullopt, std::nullopt, "/home/p/", "/home/p/cfg"},
      {"relative override stays relative", "cfgdir", "/la", std::nullopt, "/home/p", "cfgdir"},
      {"override gets no sub-folders", "/opt/fv", std::nullopt, std::nullopt, "/home/p", "/opt/fv"},
      {"LOCALAPPDATA tilde is literal", std::nullopt, "~/la", std::nullopt, "/home/p", "~/la/Norvell/Flyvane/v2"},
      {"LOCALAPPDATA beats XDG, stripped", "", " /la ", "/xdg", "/home/p", "/la/Norvell/Flyvane/v2"},
      {"XDG when LOCALAPPDATA blank", std::nullopt, " \n", "\t/xdg\n", "/home/p", "/xdg/Norvell/flyvane_v2"},
      {"XDG tilde is literal", std::nullopt, std::nullopt, "~/x", "/home/p", "~/x/Norvell/flyvane_v2"},
      {"all unset: home/.config", std::nullopt, std::nullopt, std::nullopt, "/home/p",
       "/home/p/.config/Norvell/flyvane_v2"},
      {"all blank: home/.config", " ", "  ", "\t", "/home/p", "/home/p/.config/Norvell/flyvane_v2"},
  };
  for (const ConfigDirRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    // All four variables are set on every pass, nullopt included, so neither the previous row nor
    // the shell that started the tests can decide the result.
    env.set("FLYVANE_V2_CONFIG_DIR", row.override_dir);
    env.set("LOCALAPPDATA", row.localappdata);
    env.set("XDG_CONFIG_HOME", row.xdg_config_home);
    env.set("HOME", row.home);
    // Compared as strings because path equality goes element by element and would accept
    // "/home/p//cfg" for "/home/p/cfg", which the row with the trailing separator must tell apart.
    EXPECT_EQ(resolve_v2_config_dir().string(), row.expected);
  }
}

TEST(ConfigDir, TildeUserNamesUseThePasswordDatabase) {
  ScopedEnv env;
  env.set("HOME", "/home/p");
  // root's entry exists on every Linux system; its home is not HOME.
  EXPECT_EQ(expand_user_path("~root/cfg"), "/root/cfg");
  // A name without an entry leaves the text as it was, and a tilde counts only as the first
  // character.
  EXPECT_EQ(expand_user_path("~no_such_user_flyvane/cfg"), "~no_such_user_flyvane/cfg");
  EXPECT_EQ(expand_user_path("a/~/b"), "a/~/b");
  EXPECT_EQ(expand_user_path(""), "");
}

TEST(AppContext, DefaultContextNamesTheRunAndCreatesThePrivateFolder) {
  TempDir tmp;
  ScopedEnv env;
  // None of the three levels exists yet, so the builder has to make the parents as well as the
  // last folder.
  const fs::path dir = tmp.path() / "a" / "b" / "config";
  env.set("FLYVANE_V2_CONFIG_DIR", dir.string());

  const FlyvaneV2AppContext ctx = build_default_app_context();
  EXPECT_EQ(ctx.app_name, "flyvane_v2_desktop");
  EXPECT_EQ(ctx.product_name, app_meta::APP_PRODUCT_NAME);
  EXPECT_EQ(ctx.app_version, "2.4.147");
  EXPECT_EQ(ctx.client_version, "flyvane_v2.desktop.2.4.147");
  EXPECT_EQ(ctx.payload_schema_version, "flyvane_v2.event.v1");
  EXPECT_EQ(ctx.runtime_mode, "desktop_shell");
  EXPECT_EQ(ctx.config_dir, dir.string());
  EXPECT_EQ(ctx.metadata, Json::object());
  // Stops the test on a short string, since size() - 6 is unsigned and would wrap to a huge offset
  // on the next line.
  ASSERT_GE(ctx.startup_ts_utc.size(), 6u);
  EXPECT_EQ(ctx.startup_ts_utc.substr(ctx.startup_ts_utc.size() - 6), "+00:00");

  // The parents made on the way must be owner-only too, not just the config folder itself.
  for (const fs::path& folder : {tmp.path() / "a", tmp.path() / "a" / "b", dir}) {
    SCOPED_TRACE(folder.string());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // An existing folder is fine.
  EXPECT_EQ(build_default_app_context().config_dir, dir.string());
}

TEST(AppContext, GivenArgumentsAreKeptAndTheStartTimeFormatted) {
  TempDir tmp;
  ScopedEnv env;
  env.set("FLYVANE_V2_CONFIG_DIR", (tmp.path() / "cfg").string());

  Json metadata = Json::object();
  metadata["launch"] = "shortcut";
  metadata["attempt"] = 2;
  // The mode comes back with its blanks and capitals, unlike the override path, which is stripped.
  const FlyvaneV2AppContext whole = build_default_app_context(
      {.runtime_mode = "  Headless ", .startup_ts = utc(2026, 12, 17, 3, 30, 44, 0), .metadata = metadata});
  EXPECT_EQ(whole.runtime_mode, "  Headless ");
  EXPECT_EQ(whole.startup_ts_utc, "2026-12-17T03:30:44+00:00");
  EXPECT_EQ(whole.metadata, metadata);

  // 1230 microseconds are padded to six digits, ".001230", while the zero above leaves the
  // fraction out altogether.
  const FlyvaneV2AppContext fraction = build_default_app_context({.startup_ts = utc(2026, 12, 17, 3, 30, 44, 1230)});
  EXPECT_EQ(fraction.startup_ts_utc, "2026-12-17T03:30:44.001230+00:00");

  // Metadata that is not a mapping is not kept.
  EXPECT_EQ(build_default_app_context({.metadata = Json::array({1, 2})}).metadata, Json::object());

  std::vector<std::string> keys;
  const Json dict = whole.to_dict();
  for (auto it = dict.begin(); it != dict.end(); ++it) keys.push_back(it.key());
  // Compares the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"app_name", "product_name", "app_version", "client_version",
                                            "payload_schema_version", "runtime_mode", "startup_ts_utc", "config_dir",
                                            "metadata"}));
  EXPECT_EQ(dict["metadata"], metadata);

  // Equality covers every field: the same arguments give an equal context, one field apart does not.
  const auto again = [&](const char* mode) {
    return build_default_app_context({.runtime_mode = mode, .startup_ts = utc(2026, 12, 17, 3, 30, 44, 0), .metadata = metadata});
  };
  EXPECT_TRUE(again("  Headless ") == whole);
  EXPECT_FALSE(again("desktop_shell") == whole);
  EXPECT_FALSE(fraction == whole);
}

TEST(AppContext, FolderThatCannotBeCreatedStillNamedInTheContext) {
  TempDir tmp;
  ScopedEnv env;
  // A regular file as the parent makes creation fail for every user, root included, which
  // permission bits would not do.
  const fs::path blocker = tmp.path() / "blocker";
  std::ofstream(blocker) << "a file where the folder should be";
  const fs::path dir = blocker / "config";
  env.set("FLYVANE_V2_CONFIG_DIR", dir.string());

  const FlyvaneV2AppContext ctx = build_default_app_context();
  EXPECT_EQ(ctx.config_dir, dir.string());
  EXPECT_TRUE(fs::is_regular_file(blocker));
}

// A context is shared with background workers; none of them may change it.
static_assert(!std::is_assignable_v<decltype((std::declval<FlyvaneV2AppContext&>().config_dir)), std::string>);
// The doubled parentheses make decltype yield an lvalue reference, so the check asks about
// assigning to the member itself.
static_assert(!std::is_assignable_v<decltype((std::declval<FlyvaneV2AppContext&>().metadata)), Json>);
static_assert(std::is_copy_constructible_v<FlyvaneV2AppContext>);

}  // namespace
}  // namespace flyvane_v2::core
