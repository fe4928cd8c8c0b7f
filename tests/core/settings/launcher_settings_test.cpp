/*
 * Tests how launcher settings are read, cleaned, mirrored and stored, using real files and the
 * real process environment. Values come from defaults, a .env file, the environment and the
 * settings file, in that order of rising precedence, and pass through normalisers that the tests
 * also call directly. Saving goes the other way: a record is normalised, its key is protected, and
 * the result is written as JSON text. A fixture gives each test its own directory and puts the
 * environment back afterwards; as that environment belongs to the whole process, these tests must
 * not run side by side on threads. Many are tables of rows, each traced by name so a failure
 * points at its row.
 */
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/settings/launcher_settings_detail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/platform/data_protection.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;
using platform::Env;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

using test::TempDir;

using test::mode_of;
using test::read_file;
using test::write_file;

// A parse failure is recorded as a test failure but does not stop the test: the caller then gets a
// null Json. The error text is streamed, and so looked up, only when the expectation fails.
[[nodiscard]] Json json_of(std::string_view text) {
  auto parsed = pyjson::parse(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message;
  return std::move(parsed).value_or(Json());
}

// The settings read only the configuration directory of the context.
[[nodiscard]] FlyvaneV2AppContext context_at(const fs::path& config_dir) {
  // Aggregate initialisation goes by position, so the directory must stay in the eighth place. A
  // field added before it in the context would shift every value here.
  return FlyvaneV2AppContext{"flyvane_v2_desktop",         "Norvell Flyvane v2 Desktop", "2.4.147",
                             "flyvane_v2.desktop.2.4.147", "flyvane_v2.event.v1",        "test",
                             "2026-12-19T00:30:00+00:00",  config_dir.string(),          Json::object()};
}

// Every test runs with the settings' own variables cleared, and with HOME and the key
// folder inside its temporary directory; the previous environment comes back after.
class LauncherSettingsTest : public ::testing::Test {
 protected:
  // The context is built from tmp_, so tmp_ must already exist. Members are initialised in the
  // order they are declared, not in the order written here, which makes the order of the three
  // fields below part of the contract.
  LauncherSettingsTest() : context_(context_at(tmp_.path() / "config")) {
    // The snapshot comes before the first change, or the destructor would bring back an already
    // altered environment. The loop walks this copy, so unsetting variables does not disturb the
    // iteration.
    saved_ = Env::snapshot();
    for (const auto& [name, value] : saved_) {
      // The lower-case prefix matters as well: the loader finds a variable such as flyvane_dep in
      // the environment, so one left over from the developer's shell would change the results.
      if (name.starts_with("FLYVANE") || name.starts_with("SIMBRIEF_") || name.starts_with("flyvane")) Env::unset(name);
    }
    // HOME decides where a leading tilde in the .env path leads, and XDG_DATA_HOME decides where
    // the protection key is kept. Without these two lines a test that saves a key would write into
    // the real user's data folder.
    Env::set("HOME", (tmp_.path() / "home").string());
    Env::set("XDG_DATA_HOME", (tmp_.path() / "data").string());
  }
  // Restoring takes two passes. The first removes names a test has added, which setting the old
  // values alone would leave behind; the second sets every saved name, covering those that were
  // cleared or overwritten.
  ~LauncherSettingsTest() override {
    for (const auto& [name, value] : Env::snapshot()) {
      if (!saved_.count(name)) Env::unset(name);
    }
    for (const auto& [name, value] : saved_) Env::set(name, value);
  }

  [[nodiscard]] fs::path config_dir() const { return context_.config_dir; }
  [[nodiscard]] fs::path settings_file() const { return config_dir() / "launcher_settings.json"; }
  [[nodiscard]] LauncherSettingsLoadResult load() const { return load_launcher_settings(context_); }
  // Saves and returns the path for tests in which saving is only a step on the way. A failed save
  // is recorded but does not abort, so tests about failures call save_launcher_settings directly
  // and look at the result.
  [[nodiscard]] fs::path save(const LauncherSettings& s) const {
    auto r = save_launcher_settings(context_, s);
    EXPECT_TRUE(r.ok()) << r.error->describe();
    return r.path;
  }
  // Lays a JSON text over a base record. With no base given the defaults are used, and the outcome
  // is in normal form even for an empty object, as OverlayRules checks.
  [[nodiscard]] LauncherSettings overlay_text(std::string_view payload, const LauncherSettings& base = {}) const {
    return base.overlay_persisted(json_of(payload));
  }

  // Must stay declared before context_, whose initialiser uses its path. Members are destroyed in
  // reverse, so the directory also outlives the context.
  TempDir tmp_;
  const FlyvaneV2AppContext context_;
  // The environment as it was before the fixture touched it, needed in full because names are both
  // removed and overwritten during a test.
  std::map<std::string, std::string> saved_;
};

// ---------------------------------------------------------------------------------
// The record

TEST_F(LauncherSettingsTest, DefaultRecordHoldsTheBuiltInDefaults) {
  const LauncherSettings d;
  EXPECT_EQ(d, LauncherSettings{});
  // If a default were not in normal form, a first save and load would change a record nobody had
  // edited.
  EXPECT_EQ(d.normalized(), d) << "the defaults are already in normal form";
  EXPECT_EQ(d.server_url, DEFAULT_SERVER_URL);
  // MatchesRegex has to match the whole text, so the default address can have no port, path or
  // slash at the end. The tests compare with the constant rather than spelling the address out.
  EXPECT_THAT(std::string(DEFAULT_SERVER_URL), MatchesRegex("https://[a-z0-9.-]+"));
  EXPECT_EQ(d.pilot_api_key, "");
  EXPECT_EQ(d.sim_mode, "auto");
  EXPECT_EQ(d.flight_mode, "sop");
  EXPECT_EQ(d.msfs_udp_bind_host, "0.0.0.0");
  EXPECT_EQ(d.msfs_udp_port, 55001);
  EXPECT_EQ(d.dep, "XXXX");
  EXPECT_EQ(d.arr, "YYYY");
  EXPECT_EQ(d.aircraft, "A320");
  EXPECT_EQ(d.window_width, 0);
  EXPECT_TRUE(d.diagnostic_telemetry_enabled);
  EXPECT_TRUE(d.sensor_audit_enabled);
  EXPECT_TRUE(d.pilot_chat_visual_notifications);
  EXPECT_FALSE(d.passenger_reactions_enabled);
  EXPECT_EQ(d.passenger_reactions_volume, 35);
  EXPECT_TRUE(d.auto_update_enabled);
  EXPECT_EQ(d.update_channel, "stable");
  EXPECT_FALSE(d.install_updates_on_exit);
  // Three spot checks on the order of names: the first, the ninth at index 8, and the last. A
  // field inserted among the first nine moves msfs_udp_port away from index 8.
  EXPECT_EQ(LauncherSettings::FIELD_NAMES.front(), "server_url");
  EXPECT_EQ(LauncherSettings::FIELD_NAMES[8], "msfs_udp_port");
  EXPECT_EQ(LauncherSettings::FIELD_NAMES.back(), "setup_wizard_dismissed");
  // A record differing only in window_y must compare unequal; a comparison that skipped window
  // fields would hide lost geometry in the other tests.
  EXPECT_NE(d, LauncherSettings{.window_y = 1});
}

// Either switch is enough to turn the mode on, so \"0\" in the newer one does not veto \"yes\" in
// the older one. The expected answer changes from row to row within one process, so an answer
// remembered from the first call would fail.
TEST_F(LauncherSettingsTest, AdvancedModeReadsBothSwitchesAfresh) {
  struct Row {
    // No value means the variable is removed, which is a different case from a variable set to
    // empty text.
    std::optional<std::string> v2, v1;
    bool expected;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, false},
      {"On", std::nullopt, true},
      {"  oN \t", std::nullopt, true},
      {"enabled", std::nullopt, false},
      {"0", "yes", true},
      {"no", std::nullopt, false},
      {std::nullopt, " TRUE ", true},
      {"", "1", true},
      {"\u00a0yes\u00a0", std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.v2.value_or("<unset>") + " / " + row.v1.value_or("<unset>"));
    // Both variables are set or removed for each row, as a value left from the row before could
    // turn the mode on by itself.
    if (row.v2)
      Env::set("FLYVANE_V2_ADVANCED_MODE", *row.v2);
    else
      Env::unset("FLYVANE_V2_ADVANCED_MODE");
    if (row.v1)
      Env::set("FLYVANE_ADVANCED_MODE", *row.v1);
    else
      Env::unset("FLYVANE_ADVANCED_MODE");
    EXPECT_EQ(advanced_mode_enabled(), row.expected);
  }
}

TEST_F(LauncherSettingsTest, SummaryAndActiveProfile) {
  // The values are deliberately untidy, with blanks, a closing slash, mixed case and aliases. This
  // shows that the summary normalises for itself: \"  msfs \" appears as msfs2024 and \"pmdg 737\"
  // as pmdg737.
  const LauncherSettings s{.server_url = "http://127.0.0.1:8000/",
                           .pilot_api_key = "fv_live_SECRET",
                           .sim_mode = "  msfs ",
                           .xplane_profile = "zibo",
                           .msfs_profile = "pmdg 737",
                           .dep = "eddf",
                           .arr = "lowi",
                           .simbrief_username = "pilot42",
                           .window_width = 1600,
                           .msfs_connector_auto_start = true,
                           .update_channel = "Dev"};
  EXPECT_EQ(settings_summary(s),
            "server=http://127.0.0.1:8000 | sim=msfs2024 | mode=sop | profile=pmdg737 | route=EDDF->LOWI | ac=A320"
            " | msfs_udp=0.0.0.0:55001 | connector_auto=true | updates=dev:startup_auto");
  EXPECT_EQ(settings_summary(LauncherSettings{}),
            "server=" + std::string(DEFAULT_SERVER_URL) +
                " | sim=auto | mode=sop | profile=default | route=XXXX->YYYY | ac=A320 | msfs_udp=0.0.0.0:55001"
                " | connector_auto=false | updates=stable:startup_auto");

  // The simulator mode picks which of the two profiles is active, after normalisation. \"MSFS\"
  // and \"msfs2020\" both become msfs2024 and give the MSFS profile, while \"bogus\" becomes auto,
  // which uses the X-Plane profile.
  for (const auto& [mode, expected] : std::map<std::string, std::string>{
           {"auto", "zibo"}, {"xpuipc", "zibo"}, {"MSFS", "pmdg737"}, {"msfs2020", "pmdg737"}, {"bogus", "zibo"}}) {
    SCOPED_TRACE(mode);
    LauncherSettings t = s;
    t.sim_mode = mode;
    EXPECT_EQ(active_profile_name(t), expected);
  }

  // The key never shows: not in the summary, not in the debug text a failing test prints.
  EXPECT_THAT(settings_summary(s), Not(HasSubstr("SECRET")));
  // Unlike the summary, this text shows the fields as they stand, untrimmed and with the closing
  // slash, so a failing comparison reveals the actual difference. The key is the exception.
  const std::string repr = settings_repr(s);
  EXPECT_THAT(repr, Not(HasSubstr("SECRET")));
  EXPECT_THAT(repr, HasSubstr("pilot_api_key='<hidden>'"));
  EXPECT_THAT(repr, HasSubstr("LauncherSettings(server_url='http://127.0.0.1:8000/', pilot_api_key='<hidden>', "
                              "sim_mode='  msfs ', "));
  // An empty key is shown as empty and not as hidden, so the text still tells whether a key was
  // set.
  EXPECT_THAT(settings_repr(LauncherSettings{}), HasSubstr("pilot_api_key='', "));
  // The stream operator must give the same text, because gtest uses it to print a record when a
  // comparison fails. Without it the masking would not cover test output.
  std::ostringstream printed;
  printed << s;
  EXPECT_EQ(printed.str(), repr);
  EXPECT_EQ(s.sim_mode, "  msfs ") << "summaries never change the record";
}

// ---------------------------------------------------------------------------------
// Value normalisers

TEST_F(LauncherSettingsTest, TextChoiceNormalisers) {
  using Fn = std::function<std::string(std::optional<std::string_view>)>;
  // One row type serves four functions, since each takes an optional text and returns a text. An
  // absent value and an empty one are separate inputs here.
  struct Row {
    const char* fn_name;
    Fn fn;
    std::optional<std::string> in;
    std::string expected;
  };
  const Fn url = normalize_server_url;
  const Fn sim = normalize_sim_mode;
  const Fn channel = normalize_update_channel;
  const Fn category = normalize_fallback_category;
  const std::string def(DEFAULT_SERVER_URL);
  const Row rows[] = {
      {"url", url, std::nullopt, def},
      {"url", url, "", def},
      {"url", url, " \t\u3000", def},
      {"url", url, "flyvane.example.org/", "https://flyvane.example.org"},
      {"url", url, "http://localhost:8000", "http://localhost:8000"},
      {"url", url, "https://Example.ORG/api///", "https://Example.ORG/api"},
      {"url", url, "ftp://files", "ftp://files"},
      {"url", url, "\u00a0Host.Example\u2029", "https://Host.Example"},
      // Slashes and spaces at the end go together, so a second pass changes nothing.
      {"url", url, "x/ /", "https://x"},
      {"url", url, "https://x/ \t/", "https://x"},
      {"url", url, " / ", def},
      {"sim", sim, " MSFS2020 ", "msfs2024"},
      {"sim", sim, "msfs", "msfs2024"},
      {"sim", sim, "xplane", "xplane-rref"},
      {"sim", sim, "XPUIPC", "xpuipc"},
      {"sim", sim, "X-Plane", "auto"},
      {"sim", sim, std::nullopt, "auto"},
      {"channel", channel, "  Beta ", "beta"},
      {"channel", channel, "DEV", "dev"},
      {"channel", channel, "nightly", "stable"},
      {"channel", channel, "", "stable"},
      {"category", category, "General-Aviation", "ga"},
      {"category", category, "GENERAL_AVIATION", "ga"},
      {"category", category, "general aviation", "airliner"},
      {"category", category, " Turbo ", "turboprop"},
      {"category", category, "airline", "airliner"},
      {"category", category, std::nullopt, "airliner"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.fn_name) + ": " + row.in.value_or("<absent>"));
    EXPECT_EQ(row.fn(row.in), row.expected);
  }
}

TEST_F(LauncherSettingsTest, FlightModeIsFreeOnlyInAdvancedMode) {
  // The first two values are the mode and the separate SOP switch, either of which may be absent.
  // The last two are the answers without and with advanced mode.
  struct Row {
    std::optional<std::string> value;
    std::optional<std::string> sop_enabled;
    std::string plain, advanced;
  };
  // Without advanced mode the answer is sop for each row. With it, \"free\" and \"sop\" are taken
  // at their word, so \"sop\" stands even beside a switch of \"false\". Any other text leaves the
  // choice to the switch: \"yes\" gives sop, \"0\" and empty text give free, and no switch at all
  // gives sop.
  const Row rows[] = {
      {"free", std::nullopt, "sop", "free"},
      {" FREE ", std::nullopt, "sop", "free"},
      {"sop", "false", "sop", "sop"},
      {"", "false", "sop", "free"},
      {"", "", "sop", "free"},
      {"", std::nullopt, "sop", "sop"},
      {std::nullopt, std::nullopt, "sop", "sop"},
      {"other", "yes", "sop", "sop"},
      {"other", " On ", "sop", "sop"},
      {"other", "0", "sop", "free"},
  };
  for (const bool advanced : {false, true}) {
    // One switch is enough here, because the fixture has cleared the other and either can turn the
    // mode on.
    if (advanced)
      Env::set("FLYVANE_ADVANCED_MODE", "1");
    else
      Env::unset("FLYVANE_ADVANCED_MODE");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.value.value_or("<absent>") + " / " + row.sop_enabled.value_or("<absent>") +
                   (advanced ? " advanced" : " plain"));
      EXPECT_EQ(normalize_flight_mode(row.value, row.sop_enabled), advanced ? row.advanced : row.plain);
    }
  }
}

// Asked again and again on one thread, as the window does: each answer is that of the record
// asked and of the environment at the time, never one of an earlier ask.
TEST_F(LauncherSettingsTest, RepeatedNormalisationFollowsTheRecordAndTheEnvironment) {
  // One question in a sequence: the record, the mode at the time, and the two fields expected to
  // follow them.
  struct Ask {
    LauncherSettings given;
    bool advanced;
    std::string flight_mode, dep;
  };
  const LauncherSettings free_flight{.flight_mode = "free"};
  // The order is the point of this table. The first three rows ask for the same record while the
  // mode goes off, on and off, so an answer remembered by record alone would fail at the second.
  // Later neighbours differ only in dep, which catches one remembered by mode alone.
  const Ask asks[] = {
      {free_flight, false, "sop", "XXXX"},
      {free_flight, true, "free", "XXXX"},
      {free_flight, false, "sop", "XXXX"},
      {LauncherSettings{.flight_mode = "free", .dep = " egll"}, true, "free", "EGLL"},
      {LauncherSettings{.flight_mode = "free", .dep = " lfpg"}, true, "free", "LFPG"},
      {LauncherSettings{.flight_mode = "free", .dep = " lfpg"}, false, "sop", "LFPG"},
      // Back to records asked for before, some of them several asks ago.
      {LauncherSettings{.flight_mode = "free", .dep = " egll"}, true, "free", "EGLL"},
      {LauncherSettings{.flight_mode = "free", .dep = " lfpg"}, true, "free", "LFPG"},
      {free_flight, true, "free", "XXXX"},
      {LauncherSettings{.flight_mode = "free", .dep = " egll"}, false, "sop", "EGLL"},
  };
  for (const Ask& ask : asks) {
    if (ask.advanced)
      Env::set("FLYVANE_V2_ADVANCED_MODE", "on");
    else
      Env::unset("FLYVANE_V2_ADVANCED_MODE");
    // The environment is set just before, since the record itself does not carry the advanced
    // mode.
    const LauncherSettings n = ask.given.normalized();
    EXPECT_EQ(n.flight_mode, ask.flight_mode) << ask.given.dep << (ask.advanced ? " advanced" : " plain");
    EXPECT_EQ(n.dep, ask.dep) << ask.given.dep << (ask.advanced ? " advanced" : " plain");
  }
}

TEST_F(LauncherSettingsTest, ProfileNormaliser) {
  // default_value is what comes back when there is no usable name; xplane_options says whether the
  // result must also be on the X-Plane list.
  struct Row {
    std::optional<std::string> in;
    std::string default_value;
    bool xplane_options;
    std::string expected;
  };
  // Names are lower-cased and matched with blanks and punctuation ignored, so
  // \"Flight_Factor-B767\" finds ff767. With the X-Plane list, a name not on it gives the default,
  // even one known elsewhere such as fenix. Without a list an unknown name passes in its cleaned
  // form, as \"my custom jet\" does. The default comes back exactly as given: \"Keep Me\" keeps
  // its capitals.
  const Row rows[] = {
      {" Fenix A320 ", "default", false, "fenix"},
      {"Toliss_A339", "default", true, "toliss_a339"},
      {"FSLabs A321neo", "default", false, "fslabs_a321"},
      {"fenix", "default", true, "default"},
      {"---", "default", false, "---"},
      {"", "Keep Me", false, "Keep Me"},
      {std::nullopt, "default", true, "default"},
      {"Fly-By-Wire A32NX", "default", false, "fbw_a32nx"},
      {"PMDG 737 NGX", "default", false, "pmdg737"},
      {"Flight_Factor-B767", "default", true, "ff767"},
      {"My Custom Jet", "default", false, "my custom jet"},
      {"ZIBO", "default", true, "zibo"},
      // A letter outside ASCII is still a letter: "fenixé" is no alias of fenix.
      {"Fenix\u00c9", "default", false, "fenix\u00e9"},
      // Punctuation outside ASCII is dropped like "-" is.
      {"fenix\u2013a320", "default", false, "fenix"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in.value_or("<absent>"));
    // The type is written out because both branches of the conditional need a common one. An empty
    // optional means that no list limits the result.
    const auto options = row.xplane_options ? std::optional<ProfileOptions>(XPLANE_PROFILE_OPTIONS) : std::nullopt;
    EXPECT_EQ(normalize_profile(row.in, row.default_value, options), row.expected);
  }
}

TEST_F(LauncherSettingsTest, IntegerNormalisersParseTheTextForm) {
  struct Row {
    const char* name;
    Json in;
    // The same input goes through four rules. Unreadable input gives 35, 55001, 0 and 0. Volume is
    // held within 0 to 100, a port outside its range goes back to 55001, a size below zero becomes
    // 0, and a position may be negative.
    std::int64_t volume, port, metric, position;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Numbers are judged by their text, so 70 is read but 70.0 becomes \"70.0\", which is no
  // integer, and gives the fallbacks. True becomes \"True\" and fails likewise. A sign and single
  // underscores between digits are accepted: \"55_002\" is 55002, but \"1__0\" is refused. The
  // literal before 56000 is split in two because a hex escape takes in every hex digit that
  // follows it.
  const Row rows[] = {
      {"150", Json(150), 100, 150, 150, 150},
      {"-5", Json(-5), 0, 55001, 0, -5},
      {"70", Json(70), 70, 70, 70, 70},
      {"70.0 float", Json(70.0), 35, 55001, 0, 0},
      {"'35.5'", Json("35.5"), 35, 55001, 0, 0},
      {"true", Json(true), 35, 55001, 0, 0},
      {"''", Json(""), 35, 55001, 0, 0},
      {"null", Json(), 35, 55001, 0, 0},
      {"' 60 '", Json(" 60 "), 60, 60, 60, 60},
      {"'+7'", Json("+7"), 7, 7, 7, 7},
      {"'0'", Json("0"), 0, 55001, 0, 0},
      {"65535", Json(65535), 100, 65535, 65535, 65535},
      {"65536", Json(65536), 100, 55001, 65536, 65536},
      {"'55_002'", Json("55_002"), 100, 55002, 55002, 55002},
      {"'1__0'", Json("1__0"), 35, 55001, 0, 0},
      {"'abc'", Json("abc"), 35, 55001, 0, 0},
      {"'1e3'", Json("1e3"), 35, 55001, 0, 0},
      {"12.7", Json(12.7), 35, 55001, 0, 0},
      {"NaN", Json(nan), 35, 55001, 0, 0},
      {"-1280", Json(-1280), 0, 55001, 0, -1280},
      {"'\u00a0-20\u2028'", Json("\u00a0-20\u2028"), 0, 55001, 0, -20},
      {"separators 0x1C..0x1F around", Json("\x1c\x1d"
                                            "56000\x1e\x1f"),
       100, 56000, 56000, 56000},
      // Beyond 64 bits counts as unreadable rather than wrapping round.
      {"2^64 digits", Json("18446744073709551616"), 35, 55001, 0, 0},
      {"uint64", Json(std::uint64_t{18446744073709551615u}), 35, 55001, 0, 0},
      {"int64 max", Json(std::int64_t{9223372036854775807}), 100, 55001, 9223372036854775807, 9223372036854775807},
      {"array", Json::array({1}), 35, 55001, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A value that is legal for one rule may be out of range for the next: 65536 is a fine window
    // size, gives the volume limit of 100, and is one too high for a port.
    EXPECT_EQ(normalize_reaction_volume(row.in), row.volume);
    EXPECT_EQ(normalize_udp_port(row.in), row.port);
    EXPECT_EQ(normalize_window_metric(row.in), row.metric);
    EXPECT_EQ(normalize_window_position(row.in), row.position);
  }
}

TEST_F(LauncherSettingsTest, HostFlagAndTextHelpers) {
  EXPECT_EQ(normalize_udp_bind_host(Json()), "0.0.0.0");
  EXPECT_EQ(normalize_udp_bind_host(Json(" \t ")), "0.0.0.0");
  EXPECT_EQ(normalize_udp_bind_host(Json(" 192.168.1.20\u00a0")), "192.168.1.20");
  EXPECT_EQ(normalize_udp_bind_host(Json("LocalHost")), "LocalHost");
  // The host is not checked for being an address: any text left after trimming is taken, even a
  // number turned into text, and its case is kept.
  EXPECT_EQ(normalize_udp_bind_host(Json(7)), "7");

  struct FlagRow {
    const char* name;
    Json in;
    // Two answers per input, because the default takes part only when the value is null or blank.
    // A word that is not recognised counts as false even where the default is true.
    bool with_false_default, with_true_default;
  };
  // The accepted texts are true, yes, on and 1, whatever their case and surrounding blanks. As the
  // text form is judged, the number 1 is true while 2 and 1.0, read as \"1.0\", are false.
  const FlagRow flags[] = {
      {"true", Json(true), true, true},
      {"false", Json(false), false, false},
      {"'On'", Json("On"), true, true},
      {"' YES '", Json(" YES "), true, true},
      {"'true'", Json("true"), true, true},
      {"'1'", Json("1"), true, true},
      {"'false'", Json("false"), false, false},
      {"'no'", Json("no"), false, false},
      {"'0'", Json("0"), false, false},
      {"''", Json(""), false, true},
      {"blank", Json(" \u00a0"), false, true},
      {"null", Json(), false, true},
      {"1", Json(1), true, true},
      {"2", Json(2), false, false},
      {"1.0", Json(1.0), false, false},
      {"'True'", Json("True"), true, true},
      {"'enabled'", Json("enabled"), false, false},
  };
  for (const FlagRow& row : flags) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(normalize_bool_flag(row.in), row.with_false_default);
    EXPECT_EQ(normalize_bool_flag(row.in, true), row.with_true_default);
    // The maximised flag follows the same rules with false as its default, so a missing value
    // never opens the window maximised.
    EXPECT_EQ(normalize_window_maximized(row.in), row.with_false_default);
  }

  // The fallback is used for null, and without one null becomes empty text. Text itself passes
  // untouched, blanks included; trimming is left to the normalisers.
  EXPECT_EQ(launcher_settings_detail::as_text(Json(), "dflt"), "dflt");
  EXPECT_EQ(launcher_settings_detail::as_text(Json()), "");
  EXPECT_EQ(launcher_settings_detail::as_text(Json("  keep  ")), "  keep  ");
  EXPECT_EQ(launcher_settings_detail::as_text(Json(-12)), "-12");
  // Values are written as Python would print them, with capitalised truth values, 35.0 keeping its
  // fraction, and single quotes inside lists. The saved file uses these spellings, so changing
  // them changes the file format.
  EXPECT_EQ(launcher_settings_detail::as_text(Json(true)), "True");
  EXPECT_EQ(launcher_settings_detail::as_text(Json(false)), "False");
  EXPECT_EQ(launcher_settings_detail::as_text(Json(35.0)), "35.0");
  EXPECT_EQ(launcher_settings_detail::as_text(Json(1e-05)), "1e-05");
  EXPECT_EQ(launcher_settings_detail::as_text(Json::array({1, "a"})), "[1, 'a']");

  EXPECT_TRUE(launcher_settings_detail::is_true(" On "));
  EXPECT_TRUE(launcher_settings_detail::is_true("YES"));
  // No value and empty text are both simply not true here; a default for those cases is the
  // business of normalize_bool_flag.
  EXPECT_FALSE(launcher_settings_detail::is_true(std::nullopt));
  EXPECT_FALSE(launcher_settings_detail::is_true(""));
  EXPECT_FALSE(launcher_settings_detail::is_true("y"));
}

// ---------------------------------------------------------------------------------
// Whole-record normalisation

TEST_F(LauncherSettingsTest, TextFieldsAreTrimmedCasedAndCut) {
  // Each row holds one change to a default record and the way to read the affected field back, so
  // a single loop can test fields of different names.
  struct Row {
    const char* name;
    std::function<void(LauncherSettings&)> set;
    std::function<std::string(const LauncherSettings&)> get;
    std::string expected;
  };
  // One character short of the 96 that the notice text may hold, which lets the next character
  // decide what happens exactly at the cut.
  const std::string x95(95, 'x');
  const std::string e100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\u00e9";
    return s;
  }();
  // The letter takes two bytes in UTF-8, so 96 letters are 192 bytes. A limit counted in bytes
  // would keep only 48 of them.
  const std::string e96 = e100.substr(0, 96 * 2);
  // Trimming covers Unicode blanks and the separators 0x1C to 0x1F, but not the zero width space,
  // which stays. Upper case can lengthen a text: the sharp s becomes SS. For a blank, 95 letters
  // and \" tail\", trimming leaves the letters first, the cut at 96 then ends in a blank, and a
  // second trim removes it. The forensic policy must match exactly, so even one blank in front
  // empties it.
  const Row rows[] = {
      {"dep empty", [](auto& s) { s.dep = ""; }, [](auto& s) { return s.dep; }, "XXXX"},
      {"dep blanks", [](auto& s) { s.dep = "   "; }, [](auto& s) { return s.dep; }, "XXXX"},
      {"dep lower", [](auto& s) { s.dep = " eddf "; }, [](auto& s) { return s.dep; }, "EDDF"},
      {"dep nbsp", [](auto& s) { s.dep = "\u00a0eddf\u00a0"; }, [](auto& s) { return s.dep; }, "EDDF"},
      {"arr separators", [](auto& s) { s.arr = "\x1c\x1d lowi \x1e\x1f"; }, [](auto& s) { return s.arr; }, "LOWI"},
      {"arr line separators", [](auto& s) { s.arr = "\u2028\u2029\u0085"; }, [](auto& s) { return s.arr; }, "YYYY"},
      {"aircraft sharp s", [](auto& s) { s.aircraft = "stra\u00dfe"; }, [](auto& s) { return s.aircraft; }, "STRASSE"},
      {"aircraft ideographic space", [](auto& s) { s.aircraft = "\u3000b738\u3000"; },
       [](auto& s) { return s.aircraft; }, "B738"},
      {"aircraft zero width space stays", [](auto& s) { s.aircraft = "\u200ba20n"; },
       [](auto& s) { return s.aircraft; }, "\u200bA20N"},
      {"runway upper", [](auto& s) { s.runway_arr = " 26l "; }, [](auto& s) { return s.runway_arr; }, "26L"},
      {"runway blanks", [](auto& s) { s.runway_arr = "  "; }, [](auto& s) { return s.runway_arr; }, ""},
      {"simbrief keeps case", [](auto& s) { s.simbrief_username = " PilotJoe "; },
       [](auto& s) { return s.simbrief_username; }, "PilotJoe"},
      {"ofp keeps case", [](auto& s) { s.simbrief_ofp_id = "\t1234_AbC\n"; }, [](auto& s) { return s.simbrief_ofp_id; },
       "1234_AbC"},
      {"key trimmed only", [](auto& s) { s.pilot_api_key = "  Fv_Key a-B  "; }, [](auto& s) { return s.pilot_api_key; },
       "Fv_Key a-B"},
      {"notice long", [&](auto& s) { s.sensor_audit_notice_policy = std::string(120, 'p'); },
       [](auto& s) { return s.sensor_audit_notice_policy; }, std::string(96, 'p')},
      {"notice cut ends in a blank", [&](auto& s) { s.sensor_audit_notice_policy = " " + x95 + " tail"; },
       [](auto& s) { return s.sensor_audit_notice_policy; }, x95},
      {"notice cut inside blanks", [&](auto& s) { s.sensor_audit_notice_policy = x95 + "\t \u3000 tail"; },
       [](auto& s) { return s.sensor_audit_notice_policy; }, x95},
      {"notice counts code points", [&](auto& s) { s.sensor_audit_notice_policy = e100; },
       [](auto& s) { return s.sensor_audit_notice_policy; }, e96},
      {"notice any text", [](auto& s) { s.sensor_audit_notice_policy = "old-policy"; },
       [](auto& s) { return s.sensor_audit_notice_policy; }, "old-policy"},
      {"forensic exact", [](auto& s) { s.forensic_notice_policy = "forensic_privacy_v1_30_90"; },
       [](auto& s) { return s.forensic_notice_policy; }, "forensic_privacy_v1_30_90"},
      {"forensic blank around", [](auto& s) { s.forensic_notice_policy = " forensic_privacy_v1_30_90"; },
       [](auto& s) { return s.forensic_notice_policy; }, ""},
      {"forensic upper", [](auto& s) { s.forensic_notice_policy = "FORENSIC_PRIVACY_V1_30_90"; },
       [](auto& s) { return s.forensic_notice_policy; }, ""},
      {"xplane unknown", [](auto& s) { s.xplane_profile = "pmdg737"; }, [](auto& s) { return s.xplane_profile; },
       "default"},
      {"msfs unknown passes cleaned", [](auto& s) { s.msfs_profile = " My Jet "; },
       [](auto& s) { return s.msfs_profile; }, "my jet"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LauncherSettings source;
    row.set(source);
    // Kept to show that normalized() returns a new record and leaves the one it was called on
    // alone.
    const LauncherSettings before = source;
    EXPECT_EQ(row.get(source.normalized()), row.expected);
    EXPECT_EQ(source, before) << "the source record is never changed";
  }

  // A cut inside a run of blanks gives a record that a second normalisation leaves as it is.
  for (const std::string& policy : {" " + x95 + " tail", x95 + "   tail", std::string(100, ' ') + "tail"}) {
    SCOPED_TRACE(policy);
    // The three texts put blanks at the cut, in a run across the cut, and before the text. If
    // trimming came only before the cut, the first two would keep a blank at the end that a second
    // pass would then remove, and the two records would differ.
    const LauncherSettings once = LauncherSettings{.sensor_audit_notice_policy = policy}.normalized();
    EXPECT_EQ(once.normalized(), once);
  }
}

// What the client loads from its settings file is already in normal form, whatever the file's
// texts hold where a cut falls.
TEST_F(LauncherSettingsTest, ALoadedRecordIsInNormalForm) {
  // Inside the raw string \\t is a JSON escape, so the loaded text holds 95 letters, two blanks, a
  // tab and \"tail\". The cut at 96 falls among the blanks and must leave just the letters.
  write_file(settings_file(), R"({"sensor_audit_notice_policy": ")" + std::string(95, 'n') + R"(  \t tail", "dep": " eddf "})");
  const LauncherSettings loaded = load().settings;
  EXPECT_EQ(loaded.sensor_audit_notice_policy, std::string(95, 'n'));
  EXPECT_EQ(loaded.normalized(), loaded);
}

// An airport, type or runway code far longer than any real one (a page pasted into a field
// and saved, a file edited by hand, the environment) is cut wherever it comes from: shown as
// it was, it widened the window's labels past what X can draw, which ended the client.
TEST_F(LauncherSettingsTest, FlightCodesAreCutWhereverTheyComeFrom) {
  const std::string page(5000, 'k');
  // The expected text is in capitals because codes are raised to upper case as well as cut. It is
  // built from the constant, so this part follows a change of the limit.
  const std::string cut(FLIGHT_CODE_MAX_CODE_POINTS, 'K');
  const auto codes = [](const LauncherSettings& s) {
    return std::vector<std::string>{s.dep, s.arr, s.aircraft, s.runway_arr};
  };
  // The same overlong text goes into all four code fields, which makes one comparison of a list
  // enough to cover them.
  Json file = Json::object();
  for (const char* name : {"dep", "arr", "aircraft", "runway_arr"}) file[name] = page;
  write_file(settings_file(), file.dump());
  EXPECT_EQ(codes(load().settings), std::vector<std::string>(4, cut)) << "settings file";
  // The settings file outranks the environment, so it has to go before the second half; otherwise
  // its values would hide the ones set below.
  fs::remove(settings_file());
  for (const char* name : {"FLYVANE_DEP", "FLYVANE_ARR", "FLYVANE_AIRCRAFT", "FLYVANE_RUNWAY_ARR"}) Env::set(name, page);
  EXPECT_EQ(codes(load().settings), std::vector<std::string>(4, cut)) << "environment";

  struct Row {
    const char* name;
    std::string value;
    std::string expected;
  };
  // Forty letters take 80 bytes but count as 40 code points, so they are over the limit by either
  // measure, and only the length of the result shows which was used.
  const std::string e40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\u00e9";
    return s;
  }();
  std::string upper_e32;
  for (std::size_t i = 0; i < FLIGHT_CODE_MAX_CODE_POINTS; ++i) upper_e32 += "\u00c9";
  const std::string k30(30, 'k'), upper_k30(30, 'K'), b31(31, 'b'), upper_b31(31, 'B');
  // The rows with 30 and 31 letters are laid out for a limit of 32. With 31 letters and a sharp s,
  // upper case gives 33 characters and the cut leaves 31 letters and one S. With 30 letters and
  // four blanks, the cut keeps two blanks, which are then trimmed away.
  const Row rows[] = {
      {"a real code", " eddf ", "EDDF"},
      {"exactly the bound", std::string(FLIGHT_CODE_MAX_CODE_POINTS, 'k'), cut},
      {"one more", std::string(FLIGHT_CODE_MAX_CODE_POINTS + 1, 'k'), cut},
      {"code points, not bytes", e40, upper_e32},
      {"counted after upper case", b31 + "\u00df", upper_b31 + "S"},
      {"a cut inside blanks leaves none", k30 + "    tail", upper_k30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Two fields are checked because they differ when empty: dep has a placeholder to fall back
    // to, while the runway stays empty.
    const LauncherSettings once = LauncherSettings{.dep = row.value, .runway_arr = row.value}.normalized();
    EXPECT_EQ(once.dep, row.expected);
    EXPECT_EQ(once.runway_arr, row.expected);
    EXPECT_EQ(once.normalized(), once) << "a cut record is in normal form";
  }
}

TEST_F(LauncherSettingsTest, NormalisationFixesUpdateFlagsAndKeepsFieldsIndependent) {
  // Several unusual values are set at once, to show that correcting one field does not spill over
  // into its neighbours.
  const LauncherSettings s{.window_width = -20,
                           .window_height = 900,
                           .window_x = -1280,
                           .window_maximized = true,
                           .tablet_window_geometry_saved = true,
                           .passenger_reactions_volume = 250,
                           .auto_update_enabled = false,
                           .install_updates_on_exit = true,
                           .setup_wizard_completed = true,
                           .setup_wizard_dismissed = true};
  const LauncherSettings n = s.normalized();
  // The two update flags are fixed: whatever the record says, updates stay on and installing at
  // exit stays off. The input has both the other way round.
  EXPECT_TRUE(n.auto_update_enabled);
  EXPECT_FALSE(n.install_updates_on_exit);
  EXPECT_EQ(n.window_width, 0);
  EXPECT_EQ(n.window_height, 900) << "a maximised window keeps its saved geometry";
  // A position left of or above the main screen is legal on a desktop with several monitors, so
  // -1280 is kept while the negative width becomes 0.
  EXPECT_EQ(n.window_x, -1280);
  EXPECT_TRUE(n.window_maximized);
  // Completed and dismissed do not exclude each other, and normalisation does not clear one
  // because the other is set.
  EXPECT_TRUE(n.setup_wizard_completed);
  EXPECT_TRUE(n.setup_wizard_dismissed);
  EXPECT_EQ(n.passenger_reactions_volume, 100);
  EXPECT_EQ(n.normalized(), n);
}

// ---------------------------------------------------------------------------------
// .env file and the environment

TEST_F(LauncherSettingsTest, EnvFileLines) {
  // The expected map is compared as a whole, so a name that should have been skipped fails the row
  // just as a wrong value does.
  struct Row {
    const char* name;
    std::string content;
    std::map<std::string, std::string> expected;
  };
  // Only the first equals sign divides a line, so \"A=b=c==\" gives \"b=c==\". One matching pair
  // of quotes is removed and the inside is taken literally, with no escapes, variables or
  // comments. The prefix export counts only in lower case and followed by a blank. Some literals
  // are split after a hex escape, since a following A, E or F would otherwise be read as part of
  // it.
  const Row rows[] = {
      {"comments and blank lines", "# comment\n\n   # indented comment\nA=1\n", {{"A", "1"}}},
      {"export prefix with blanks", "   export   FLYVANE_DEP  =  eddf  \n", {{"FLYVANE_DEP", "eddf"}}},
      {"export in capitals is part of the name", "EXPORT A=1", {{"EXPORT A", "1"}}},
      {"export without a blank is a name", "exportA=1", {{"exportA", "1"}}},
      {"value keeps later equals signs", "A=b=c==", {{"A", "b=c=="}}},
      {"double quotes", "A=\"  x y  \"", {{"A", "  x y  "}}},
      {"single quotes", "A='q'", {{"A", "q"}}},
      {"no escapes inside quotes", "A=\"a\\nb $HOME\"", {{"A", "a\\nb $HOME"}}},
      {"lone quote stays", "A='", {{"A", "'"}}},
      {"mixed quotes stay", "A=\"x'", {{"A", "\"x'"}}},
      {"empty quotes", "A=\"\"", {{"A", ""}}},
      {"one pair only", "A=''q''", {{"A", "'q'"}}},
      {"no equals sign skipped", "JUSTTEXT\nB=2", {{"B", "2"}}},
      {"empty name skipped", "=v\n  = w\nC=3", {{"C", "3"}}},
      {"empty value stored", "F=", {{"F", ""}}},
      {"later line wins", "A=1\nA=2", {{"A", "2"}}},
      {"no inline comments", "G=1 # not a comment", {{"G", "1 # not a comment"}}},
      {"lower-case names as written", "flyvane_dep=eddf", {{"flyvane_dep", "eddf"}}},
      {"every line break",
       "A=1\r\nB=2\rC=3\u2028D=4\x0b"
       "E=5\x0c"
       "F=6\x1c"
       "G=7\u0085H=8",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}, {"F", "6"}, {"G", "7"}, {"H", "8"}}},
      {"unicode blanks trimmed", "\u00a0A\u3000=\u2000v\u00a0", {{"A", "v"}}},
      {"byte order mark skipped",
       "\xEF\xBB\xBF"
       "A=1\nB=2",
       {{"A", "1"}, {"B", "2"}}},
      {"empty file", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One path serves all rows and is overwritten each time, so nothing may be remembered by path
    // from the row before.
    const fs::path p = tmp_.path() / "rows.env";
    write_file(p, row.content);
    const auto read = launcher_settings_detail::parse_env_file(p);
    // Lines without an equals sign or without a name are passed over quietly; they are not an
    // error of the file.
    EXPECT_FALSE(read.error.has_value());
    EXPECT_EQ(read.values, row.expected);
  }
}

TEST_F(LauncherSettingsTest, UnreadableEnvFileGetsItsOwnMessage) {
  const fs::path p = config_dir() / ".env";
  // The bytes 0xFF and 0xFE cannot occur in UTF-8. The first line is good on purpose, to show that
  // a file is used as a whole or not at all.
  write_file(p, "FLYVANE_DEP=EDDF\nFLYVANE_ARR=\xff\xfe\n");
  const auto read = launcher_settings_detail::parse_env_file(p);
  EXPECT_TRUE(read.values.empty());
  EXPECT_EQ(read.error, "not valid UTF-8");

  const auto result = load();
  // The path is reported even though reading failed, so the message and the result agree on which
  // file was meant.
  ASSERT_EQ(result.env_path, p);
  EXPECT_EQ(result.settings.dep, "XXXX") << "nothing of an undecodable file is used";
  ASSERT_FALSE(result.messages.empty());
  EXPECT_EQ(result.messages[0], "Could not read defaults from .env: " + p.string() + " (not valid UTF-8)");

  // Asked directly, the parser reports a missing file. The search for a .env file passes over
  // missing ones before it gets that far, as the next test shows.
  EXPECT_THAT(launcher_settings_detail::parse_env_file(tmp_.path() / "missing.env").error.value_or(""), HasSubstr("FileNotFoundError"));
  // One byte over 1 MiB, or 1048577 bytes, made of a single comment line that would be harmless if
  // shorter. The size is therefore the only ground for refusal.
  write_file(p, std::string(1024 * 1024 + 1, '#'));
  EXPECT_THAT(load().messages[0], HasSubstr("file too large"));
}

TEST_F(LauncherSettingsTest, EnvFileSearchOrder) {
  // Nothing anywhere.
  auto none = load();
  EXPECT_FALSE(none.env_path.has_value());
  // The order of messages is fixed too: the .env line comes first and the settings file second.
  // Other tests rely on it through messages[0] and messages.back().
  EXPECT_EQ(none.messages,
            (std::vector<std::string>{"No .env defaults found in runtime locations; using process env/defaults.",
                                      "No persisted launcher settings found at: " + settings_file().string()}));
  EXPECT_FALSE(none.loaded_from_config);
  EXPECT_EQ(none.config_path, settings_file());
  EXPECT_EQ(none.settings, LauncherSettings{});

  const fs::path config_env = config_dir() / ".env";
  write_file(config_env, "FLYVANE_DEP=EDDM");
  // A folder or a missing file named by FLYVANE_V2_ENV_PATH is no error.
  fs::create_directories(tmp_.path() / "a-folder");
  // Both cases fall through to the .env file in the configuration directory, and the message names
  // the file really used, not the one asked for.
  for (const fs::path& unusable : {tmp_.path() / "a-folder", tmp_.path() / "missing.env"}) {
    SCOPED_TRACE(unusable);
    Env::set("FLYVANE_V2_ENV_PATH", unusable.string());
    EXPECT_EQ(resolve_runtime_env_path(context_), config_env);
    const auto r = load();
    EXPECT_EQ(r.messages[0], "Loaded defaults from .env: " + config_env.string());
    EXPECT_EQ(r.settings.dep, "EDDM");
  }

  // The named file wins, with a leading tilde expanded and the path not resolved.
  write_file(tmp_.path() / "home" / "pilot.env", "FLYVANE_DEP=LOWW");
  // The blanks around the path are trimmed, and the tilde stands for the HOME that the fixture has
  // pointed into the temporary directory.
  Env::set("FLYVANE_V2_ENV_PATH", "  ~/pilot.env  ");
  EXPECT_EQ(resolve_runtime_env_path(context_), tmp_.path() / "home" / "pilot.env");
  EXPECT_EQ(load().settings.dep, "LOWW");
}

TEST_F(LauncherSettingsTest, SourcesStackDefaultsEnvFileEnvironmentThenSettingsFile) {
  // The sources overlap in steps: dep and the runway are set here alone, arr here and in the
  // environment, and the aircraft in all three places. Each field thus ends with the value of a
  // different layer, which shows the full order in one load.
  write_file(config_dir() / ".env",
             "FLYVANE_DEP=AAAA\nFLYVANE_ARR=AAAA\nFLYVANE_AIRCRAFT=AAAA\nFLYVANE_RUNWAY_ARR=09\n");
  Env::set("FLYVANE_ARR", "BBBB");
  Env::set("FLYVANE_AIRCRAFT", "BBBB");
  write_file(settings_file(), R"({"aircraft": "CCCC"})");

  const auto r = load();
  EXPECT_EQ(r.settings.server_url, DEFAULT_SERVER_URL) << "default";
  EXPECT_EQ(r.settings.dep, "AAAA") << ".env over defaults";
  EXPECT_EQ(r.settings.runway_arr, "09");
  EXPECT_EQ(r.settings.arr, "BBBB") << "environment over .env";
  EXPECT_EQ(r.settings.aircraft, "CCCC") << "settings file over everything";
  EXPECT_TRUE(r.loaded_from_config);
  EXPECT_EQ(r.env_path, config_dir() / ".env");
  EXPECT_EQ(r.messages, (std::vector<std::string>{"Loaded defaults from .env: " + (config_dir() / ".env").string(),
                                                  "Applied persisted launcher settings: " + settings_file().string()}));
  EXPECT_FALSE(Env::get("FLYVANE_DEP").has_value()) << ".env values never reach the environment";
}

TEST_F(LauncherSettingsTest, NamesReadFromTheSources) {
  struct Row {
    const char* name;
    // Content of the .env file; the map after it holds the variables set in the process
    // environment for the same row.
    std::string dotenv;
    std::map<std::string, std::string> environment;
    std::function<void(const LauncherSettings&)> check;
  };
  // Sources are merged name by name before a choice is made between current and older names. So
  // FLYVANE_PILOT_KEY in the file beats FLYVANE_API_KEY in the environment, as they are different
  // names. Empty values are treated differently: an empty FLYVANE_SERVER still wins and gives the
  // default, whereas for the category the first name that is not empty counts.
  const Row rows[] = {
      {"present but empty server wins over the older name",
       "",
       {{"FLYVANE_SERVER", ""}, {"FLYVANE_DEFAULT_SERVER", "https://old.example"}},
       [](const auto& s) { EXPECT_EQ(s.server_url, DEFAULT_SERVER_URL); }},
      {"older server name when the current one is absent",
       "",
       {{"FLYVANE_DEFAULT_SERVER", "old.example/"}},
       [](const auto& s) { EXPECT_EQ(s.server_url, "https://old.example"); }},
      {"current key name in .env beats the older name in the environment",
       "FLYVANE_PILOT_KEY=from-file",
       {{"FLYVANE_API_KEY", "from-env"}},
       [](const auto& s) { EXPECT_EQ(s.pilot_api_key, "from-file"); }},
      {"first non-empty category",
       "",
       {{"FLYVANE_PROFILE_FALLBACK_CATEGORY", ""}, {"FLYVANE_AIRCRAFT_CATEGORY", "Turbo"}},
       [](const auto& s) { EXPECT_EQ(s.fallback_category, "turboprop"); }},
      {"all categories empty",
       "",
       {{"FLYVANE_PROFILE_FALLBACK_CATEGORY", ""},
        {"FLYVANE_FALLBACK_CATEGORY", ""},
        {"FLYVANE_AIRCRAFT_CATEGORY", ""}},
       [](const auto& s) { EXPECT_EQ(s.fallback_category, "airliner"); }},
      {"lower-case name in .env is not found", "flyvane_dep=EDDF", {}, [](const auto& s) { EXPECT_EQ(s.dep, "XXXX"); }},
      {"lower-case name in the environment is found",
       "",
       {{"flyvane_dep", "eddf"}},
       [](const auto& s) { EXPECT_EQ(s.dep, "EDDF"); }},
      {"upper-case spelling wins over a case variant",
       "",
       {{"flyvane_arr", "lower"}, {"FLYVANE_ARR", "UPPR"}},
       [](const auto& s) { EXPECT_EQ(s.arr, "UPPR"); }},
      {"older UDP names",
       "FLYVANE_V2_UDP_PORT=56000\nFLYVANE_V2_UDP_BIND_HOST=10.0.0.2",
       {},
       [](const auto& s) {
         // Both older names are read from the .env file here, with the current ones absent. The
         // next row has both generations of the port name, and there the current one gives 57000.
         EXPECT_EQ(s.msfs_udp_port, 56000);
         EXPECT_EQ(s.msfs_udp_bind_host, "10.0.0.2");
       }},
      {"current UDP names first",
       "FLYVANE_V2_UDP_PORT=56000",
       {{"FLYVANE_V2_MSFS_UDP_PORT", "57000"}},
       [](const auto& s) { EXPECT_EQ(s.msfs_udp_port, 57000); }},
      {"update switches cannot be changed",
       "",
       {{"FLYVANE_V2_AUTO_UPDATE_ENABLED", "false"}, {"FLYVANE_V2_INSTALL_UPDATES_ON_EXIT", "true"}},
       [](const auto& s) {
         // These names are written by the environment mirror, but reading them back cannot change
         // the two fixed flags.
         EXPECT_TRUE(s.auto_update_enabled);
         EXPECT_FALSE(s.install_updates_on_exit);
       }},
      {"flags, volume and channel",
       "FLYVANE_V2_PASSENGER_REACTIONS_VOLUME=80\nFLYVANE_V2_ALLOW_PRERELEASE=on",
       {{"FLYVANE_V2_DIAGNOSTIC_TELEMETRY_ENABLED", "no"},
        {"FLYVANE_V2_PILOT_CHAT_SOUND_NOTIFICATIONS", ""},
        {"FLYVANE_V2_UPDATE_CHANNEL", "BETA"},
        {"SIMBRIEF_OFP_ID", " 12345 "}},
       [](const auto& s) {
         EXPECT_EQ(s.passenger_reactions_volume, 80);
         EXPECT_TRUE(s.allow_prerelease);
         EXPECT_FALSE(s.diagnostic_telemetry_enabled);
         EXPECT_TRUE(s.pilot_chat_sound_notifications) << "empty text gives the default true";
         EXPECT_EQ(s.update_channel, "beta");
         EXPECT_EQ(s.simbrief_ofp_id, "12345");
       }},
      {"window fields are never read",
       "",
       {{"FLYVANE_WINDOW_WIDTH", "1200"}},
       [](const auto& s) { EXPECT_EQ(s.window_width, 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Written for every row, even with empty content, so that the file of the row before is not
    // read again.
    write_file(config_dir() / ".env", row.dotenv);
    for (const auto& [name, value] : row.environment) Env::set(name, value);
    row.check(load().settings);
    // The variables must go before the next row for the same reason; the fixture clears up only
    // once the whole test is over.
    for (const auto& [name, value] : row.environment) Env::unset(name);
  }
}

TEST_F(LauncherSettingsTest, FlightModeFromTheEnvironmentFollowsAdvancedMode) {
  struct Row {
    std::map<std::string, std::string> values;
    std::string plain, advanced;
  };
  // With neither name present, advanced mode gives free. That differs from calling
  // normalize_flight_mode with two absent values, which gives sop, so the two tables are not
  // interchangeable.
  const Row rows[] = {
      {{}, "sop", "free"},
      {{{"FLYVANE_FLIGHT_MODE", "Free"}}, "sop", "free"},
      {{{"FLYVANE_FLIGHT_MODE", "sop"}, {"FLYVANE_SOP_ENABLED", "false"}}, "sop", "sop"},
      {{{"FLYVANE_FLIGHT_MODE", "bogus"}, {"FLYVANE_SOP_ENABLED", "yes"}}, "sop", "sop"},
      {{{"FLYVANE_SOP_ENABLED", "0"}}, "sop", "free"},
  };
  for (const bool advanced : {false, true}) {
    if (advanced)
      Env::set("FLYVANE_V2_ADVANCED_MODE", "on");
    else
      Env::unset("FLYVANE_V2_ADVANCED_MODE");
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::PrintToString(row.values) + (advanced ? " advanced" : " plain"));
      // The map holds only the settings' names. Whether advanced mode is on is taken from the
      // process environment at the time of the call, not from the map.
      EXPECT_EQ(LauncherSettings::from_mapping(row.values).flight_mode, advanced ? row.advanced : row.plain);
    }
  }
  // An advanced-mode switch in .env alone does not count: only the process environment does.
  write_file(config_dir() / ".env", "FLYVANE_V2_ADVANCED_MODE=on\nFLYVANE_FLIGHT_MODE=free");
  // The loop above ends with the switch on, so it has to be removed here or the check would pass
  // or fail for the wrong reason.
  Env::unset("FLYVANE_V2_ADVANCED_MODE");
  EXPECT_EQ(load().settings.flight_mode, "sop");
}

// ---------------------------------------------------------------------------------
// Environment mirror

TEST_F(LauncherSettingsTest, MirrorNamesAndTexts) {
  // Without advanced mode the free flight mode below would be normalised to sop, and two of the
  // expected entries would change.
  Env::set("FLYVANE_ADVANCED_MODE", "1");
  // The address, key, simulator and profiles are given in a raw form, while the expected list has
  // them cleaned: the mirror works on the normalised record.
  const LauncherSettings s{.server_url = "flyvane.example.org/",
                           .pilot_api_key = " fv_key ",
                           .sim_mode = "xplane",
                           .flight_mode = "free",
                           .xplane_profile = "Toliss",
                           .msfs_profile = "fbw",
                           .fallback_category = "ga",
                           .msfs_udp_port = 55001,
                           .dep = "eddf",
                           .arr = "lowi",
                           .runway_arr = "",
                           .simbrief_username = "Joe",
                           .simbrief_ofp_id = "998877",
                           .window_width = 1600,
                           .msfs_connector_auto_start = true,
                           .sensor_audit_notice_policy = "seen",
                           .forensic_notice_policy = "forensic_privacy_v1_30_90",
                           .pilot_chat_sound_notifications = false,
                           .passenger_reactions_volume = 35,
                           .auto_update_enabled = false,
                           .install_updates_on_exit = true,
                           .setup_wizard_completed = true};
  // A list of pairs, so the order is compared as well. The key goes out under two names, and two
  // entries are derived: the SOP switch from the flight mode, and the RREF switch from the
  // simulator mode being xplane-rref. Empty values such as the runway are still listed. The window
  // size and the sensor audit notice are set in the record but have no entry, as they are not
  // mirrored.
  const EnvUpdates expected{
      {"FLYVANE_SERVER", "https://flyvane.example.org"},
      {"FLYVANE_API_KEY", "fv_key"},
      {"FLYVANE_PILOT_KEY", "fv_key"},
      {"FLYVANE_SIM_MODE", "xplane-rref"},
      {"FLYVANE_FLIGHT_MODE", "free"},
      {"FLYVANE_SOP_ENABLED", "false"},
      {"FLYVANE_XPLANE_PROFILE", "toliss"},
      {"FLYVANE_MSFS_PROFILE", "fbw_a32nx"},
      {"FLYVANE_PROFILE_FALLBACK_CATEGORY", "ga"},
      {"FLYVANE_V2_MSFS_UDP_BIND_HOST", "0.0.0.0"},
      {"FLYVANE_V2_MSFS_UDP_PORT", "55001"},
      {"FLYVANE_XPLANE_USE_RREF", "true"},
      {"FLYVANE_DEP", "EDDF"},
      {"FLYVANE_ARR", "LOWI"},
      {"FLYVANE_AIRCRAFT", "A320"},
      {"FLYVANE_RUNWAY_ARR", ""},
      {"SIMBRIEF_USERNAME", "Joe"},
      {"SIMBRIEF_OFP_ID", "998877"},
      {"FLYVANE_V2_MSFS_CONNECTOR_AUTO_START", "true"},
      {"FLYVANE_V2_DIAGNOSTIC_TELEMETRY_ENABLED", "true"},
      {"FLYVANE_V2_PILOT_CHAT_VISUAL_NOTIFICATIONS", "true"},
      {"FLYVANE_V2_PILOT_CHAT_SOUND_NOTIFICATIONS", "false"},
      {"FLYVANE_V2_PASSENGER_REACTIONS_ENABLED", "false"},
      {"FLYVANE_V2_PASSENGER_REACTIONS_VOLUME", "35"},
      {"FLYVANE_V2_FORENSIC_NOTICE_POLICY", "forensic_privacy_v1_30_90"},
      {"FLYVANE_V2_AUTO_UPDATE_ENABLED", "true"},
      {"FLYVANE_V2_UPDATE_CHANNEL", "stable"},
      {"FLYVANE_V2_INSTALL_UPDATES_ON_EXIT", "false"},
      {"FLYVANE_V2_ALLOW_PRERELEASE", "false"},
      {"FLYVANE_V2_SETUP_WIZARD_COMPLETED", "true"},
      {"FLYVANE_V2_SETUP_WIZARD_DISMISSED", "false"},
  };
  EXPECT_EQ(s.to_env_updates(), expected);

  for (const auto& [mode, sop, rref] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"auto", "true", "false"}, {"xpuipc", "true", "false"}, {"msfs", "true", "false"}}) {
    LauncherSettings t{.sim_mode = mode, .flight_mode = "sop"};
    const auto m = t.to_env_updates();
    // Counting from 0, entry 5 is the SOP switch and entry 11 the RREF switch. An entry inserted
    // before them in the list would shift both numbers.
    EXPECT_EQ(m[5].second, sop) << mode;
    EXPECT_EQ(m[11].second, rref) << mode;
  }
}

TEST_F(LauncherSettingsTest, ApplyingWritesEveryNameAndALaterLoadSeesIt) {
  // The name starts like the settings' own but is not one of them, so a clean-up by prefix in the
  // code under test would be noticed.
  Env::set("FLYVANE_SIMBRIEF_UNRELATED", "untouched");
  // Nearly every mirrored field is moved away from its default, since a value that was never
  // written would otherwise load back correctly by chance.
  const LauncherSettings s{.server_url = "https://flyvane.example.org",
                           .sim_mode = "msfs",
                           .msfs_profile = "pmdg777",
                           .fallback_category = "turboprop",
                           .msfs_udp_bind_host = "127.0.0.1",
                           .msfs_udp_port = 56001,
                           .dep = "KJFK",
                           .arr = "EGLL",
                           .aircraft = "B77W",
                           .runway_arr = "27R",
                           .simbrief_username = "Pilot",
                           .window_width = 1600,
                           .window_maximized = true,
                           .use_native_window_frame = true,
                           .msfs_connector_auto_start = true,
                           .diagnostic_telemetry_enabled = false,
                           .sensor_audit_enabled = false,
                           .sensor_audit_notice_policy = "seen",
                           .pilot_chat_visual_notifications = false,
                           .passenger_reactions_enabled = true,
                           .passenger_reactions_volume = 80,
                           .update_channel = "beta",
                           .allow_prerelease = true,
                           .setup_wizard_dismissed = true};
  const EnvUpdates first = apply_settings_to_environment(s);
  // The 31 names stand for 28 of the 37 fields: the key has two names, and the SOP and RREF
  // switches are derived from fields that already have one of their own.
  ASSERT_EQ(first.size(), 31u);
  for (const auto& [name, value] : first) EXPECT_EQ(Env::get(name), value) << name;
  // An empty variable and a missing one are different to the loader. Setting it empty overrides a
  // key from an earlier apply or from a .env file.
  EXPECT_EQ(Env::get("FLYVANE_API_KEY"), "") << "an empty key is set empty, not removed";
  EXPECT_EQ(Env::get("FLYVANE_PILOT_KEY"), "");
  EXPECT_EQ(Env::get("SIMBRIEF_OFP_ID"), "");
  EXPECT_EQ(Env::get("FLYVANE_SIMBRIEF_UNRELATED"), "untouched");
  EXPECT_FALSE(Env::get("FLYVANE_V2_UDP_PORT").has_value()) << "older names are never written";
  EXPECT_EQ(s.sim_mode, "msfs") << "the record keeps its own value";
  const auto env_after_first = Env::snapshot();
  // Applying the same record twice must change nothing, neither in the returned list nor in the
  // environment as a whole.
  EXPECT_EQ(apply_settings_to_environment(s), first);
  EXPECT_EQ(Env::snapshot(), env_after_first);

  // A later load sees every mirrored value; the nine unmirrored fields come back as loaded.
  LauncherSettings expected = s.normalized();
  // Five of the nine fields are put back to their defaults here. The other four, height, both
  // positions and the tablet flag, were never set in the record and already have them.
  expected.window_width = 0;
  expected.window_maximized = false;
  expected.use_native_window_frame = false;
  expected.sensor_audit_enabled = true;
  expected.sensor_audit_notice_policy = "";
  EXPECT_EQ(load().settings, expected);
}

// ---------------------------------------------------------------------------------
// The settings file

TEST_F(LauncherSettingsTest, SavedFileIsByteExact) {
  // Raw values again, chosen to reach the awkward parts of the format: quotes, a backslash, a tab,
  // a control character, letters outside ASCII and one character beyond 16 bits.
  const LauncherSettings s{.server_url = "flyvane.example.org/",
                           .sim_mode = " MSFS ",
                           .msfs_profile = "Fenix A320",
                           .fallback_category = "turbo",
                           .msfs_udp_bind_host = "127.0.0.1",
                           .msfs_udp_port = 55002,
                           .dep = " eddf ",
                           .arr = "lowi",
                           .aircraft = "a20n",
                           .runway_arr = "26",
                           .simbrief_username = "J\u00f6rg \"JJ\" \\ M\u00fcller/\U0001F600",
                           .simbrief_ofp_id = "id\tone\x7f",
                           .window_width = 1600,
                           .window_height = 900,
                           .window_x = -1280,
                           .window_maximized = true,
                           .msfs_connector_auto_start = true,
                           .sensor_audit_notice_policy = "2.4.101-public-default-on-v1",
                           .forensic_notice_policy = "forensic_privacy_v1_30_90",
                           .pilot_chat_sound_notifications = false,
                           .passenger_reactions_volume = 150,
                           .auto_update_enabled = false,
                           .update_channel = "beta",
                           .setup_wizard_completed = true};
  // None of these folders exists yet, so the save has to create the whole chain, and the modes of
  // two levels are checked further down.
  const fs::path nested = tmp_.path() / "fresh" / "deeper" / "config";
  const FlyvaneV2AppContext fresh = context_at(nested);
  const auto result = save_launcher_settings(fresh, s);
  ASSERT_TRUE(result.ok()) << result.error->describe();
  EXPECT_EQ(result.path, nested / "launcher_settings.json");
  EXPECT_TRUE(result.messages.empty());

  const std::string expected = R"({
  "aircraft": "A20N",
  "allow_prerelease": "False",
  "arr": "LOWI",
  "auto_update_enabled": "True",
  "dep": "EDDF",
  "diagnostic_telemetry_enabled": "True",
  "fallback_category": "turboprop",
  "flight_mode": "sop",
  "forensic_notice_policy": "forensic_privacy_v1_30_90",
  "install_updates_on_exit": "False",
  "msfs_connector_auto_start": "True",
  "msfs_profile": "fenix",
  "msfs_udp_bind_host": "127.0.0.1",
  "msfs_udp_port": "55002",
  "passenger_reactions_enabled": "False",
  "passenger_reactions_volume": "100",
  "pilot_api_key_protected": "",
  "pilot_chat_sound_notifications": "False",
  "pilot_chat_visual_notifications": "True",
  "runway_arr": "26",
  "sensor_audit_enabled": "True",
  "sensor_audit_notice_policy": "2.4.101-public-default-on-v1",
  "server_url": "https://flyvane.example.org",
  "setup_wizard_completed": "True",
  "setup_wizard_dismissed": "False",
  "sim_mode": "msfs2024",
  "simbrief_ofp_id": "id\tone\u007f",
  "simbrief_username": "J\u00f6rg \"JJ\" \\ M\u00fcller/\ud83d\ude00",
  "tablet_window_geometry_saved": "False",
  "update_channel": "beta",
  "use_native_window_frame": "False",
  "window_height": "900",
  "window_maximized": "True",
  "window_width": "1600",
  "window_x": "-1280",
  "window_y": "0",
  "xplane_profile": "default"
})";
  EXPECT_EQ(read_file(result.path), expected);
  // Only the owner may read the file or enter the folders, and this holds for the parent folder
  // created on the way as well.
  EXPECT_EQ(mode_of(result.path), 0600u);
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(nested.parent_path()), 0700u);

  // Read back and saved again: the same bytes; non-ASCII text comes back unchanged.
  const auto loaded = load_launcher_settings(fresh);
  EXPECT_EQ(loaded.settings, s.normalized());
  EXPECT_EQ(loaded.settings.simbrief_username, "J\u00f6rg \"JJ\" \\ M\u00fcller/\U0001F600");
  ASSERT_TRUE(save_launcher_settings(fresh, loaded.settings).ok());
  // Comparing bytes works because this record has no key. With one, the protected text would
  // differ at each save.
  EXPECT_EQ(read_file(result.path), expected);
  // Only the file itself is in the folder: no temporary left behind.
  std::size_t entries = 0;
  // Counting the entries is enough: the settings file itself accounts for the one allowed.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(nested)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(LauncherSettingsTest, PersistedDictIsTheNormalisedTextForm) {
  const Json d = LauncherSettings{.pilot_api_key = " k ", .window_x = -3, .window_maximized = true}.to_persisted_dict();
  // The count of all fields. A new field has to be added here, to the expected file above and to
  // the list of names.
  ASSERT_EQ(d.size(), 37u);
  std::size_t i = 0;
  for (const auto& [name, value] : d.items()) {
    // The mapping keeps the order of FIELD_NAMES; sorting by name happens only when the file is
    // written.
    EXPECT_EQ(name, LauncherSettings::FIELD_NAMES[i++]);
    EXPECT_TRUE(value.is_string()) << name;
  }
  EXPECT_EQ(d["pilot_api_key"], "k") << "plain in the mapping; only the writer protects it";
  EXPECT_EQ(d["window_x"], "-3");
  EXPECT_EQ(d["window_maximized"], "True");
  EXPECT_EQ(d["msfs_udp_port"], "55001");
}

TEST_F(LauncherSettingsTest, OverlayRules) {
  // The values differ from the defaults on purpose. Otherwise a field that was kept could not be
  // told from one that had gone back to its fallback.
  const LauncherSettings base{.dep = "EDDF",
                              .simbrief_username = "Joe",
                              .simbrief_ofp_id = "1",
                              .window_width = 800,
                              .sensor_audit_enabled = false,
                              .passenger_reactions_volume = 70};
  // Each payload is laid over a copy of the base, and the check sees the normalised result.
  struct Row {
    const char* name;
    std::string payload;
    std::function<void(const LauncherSettings&)> check;
  };
  // Three cases have to be kept apart: a member that is absent keeps the current value, one that
  // is null depends on the kind of field, and one that is present but unusable gives the fallback.
  // For the key, the protected member decides first, and the plain one is used only if the
  // protected one cannot be.
  const Row rows[] = {
      {"empty object keeps everything", "{}", [&](const auto& s) { EXPECT_EQ(s, base.normalized()); }},
      {"only the volume as text", R"({"passenger_reactions_volume": "60"})",
       [&](const auto& s) {
         LauncherSettings e = base.normalized();
         e.passenger_reactions_volume = 60;
         EXPECT_EQ(s, e);
       }},
      {"null in a text member keeps the current value", R"({"dep": null, "simbrief_username": null})",
       [](const auto& s) {
         // For these text fields null counts as no value, so the ones from the base remain.
         EXPECT_EQ(s.dep, "EDDF");
         EXPECT_EQ(s.simbrief_username, "Joe");
       }},
      {"null in a direct member gives its fallback",
       R"({"window_width": null, "sensor_audit_enabled": null, "passenger_reactions_volume": null,
           "diagnostic_telemetry_enabled": null, "pilot_chat_visual_notifications": null})",
       [](const auto& s) {
         EXPECT_EQ(s.window_width, 0);
         EXPECT_TRUE(s.sensor_audit_enabled);
         // Null is taken here as a value that cannot be read: the base holds 70, yet the result is
         // the fallback of 35 and not 70.
         EXPECT_EQ(s.passenger_reactions_volume, 35);
         // Telemetry is on in the default record, but null in the file turns it off. The two other
         // flags in this row, checked around it, turn on for null, so the fallback has to be
         // looked up field by field.
         EXPECT_FALSE(s.diagnostic_telemetry_enabled);
         EXPECT_TRUE(s.pilot_chat_visual_notifications);
       }},
      {"empty text replaces the current value", R"({"dep": "", "simbrief_username": ""})",
       [](const auto& s) {
         // Empty text is a real value, unlike null. It replaces EDDF, and normalisation then puts
         // in the placeholder.
         EXPECT_EQ(s.dep, "XXXX");
         EXPECT_EQ(s.simbrief_username, "");
       }},
      {"native JSON values", R"({"msfs_udp_port": 56010, "window_maximized": true, "simbrief_ofp_id": 123456,
                                 "window_x": -40, "allow_prerelease": 1})",
       [](const auto& s) {
         EXPECT_EQ(s.msfs_udp_port, 56010);
         EXPECT_TRUE(s.window_maximized);
         // A number in a text field is turned into its text, so a file edited by hand may leave
         // out the quotes.
         EXPECT_EQ(s.simbrief_ofp_id, "123456");
         EXPECT_EQ(s.window_x, -40);
         EXPECT_TRUE(s.allow_prerelease);
       }},
      {"flags as text",
       R"({"window_maximized": "True", "use_native_window_frame": "False", "msfs_connector_auto_start": " yes "})",
       [](const auto& s) {
         EXPECT_TRUE(s.window_maximized);
         EXPECT_FALSE(s.use_native_window_frame);
         EXPECT_TRUE(s.msfs_connector_auto_start);
       }},
      {"update flags are fixed", R"({"auto_update_enabled": "False", "install_updates_on_exit": "True"})",
       [](const auto& s) {
         EXPECT_TRUE(s.auto_update_enabled);
         EXPECT_FALSE(s.install_updates_on_exit);
       }},
      {"wrong types", R"({"window_width": "wide", "passenger_reactions_volume": [1], "sensor_audit_enabled": {},
                          "forensic_notice_policy": 5, "dep": true, "arr": 12.5, "aircraft": [1, "a"]})",
       [](const auto& s) {
         EXPECT_EQ(s.window_width, 0);
         EXPECT_EQ(s.passenger_reactions_volume, 35);
         EXPECT_FALSE(s.sensor_audit_enabled) << "'{}' is a text that is not true";
         EXPECT_EQ(s.forensic_notice_policy, "");
         // The flag becomes the text \"True\" and is then raised to upper case like any airport
         // code. The list in the aircraft field goes the same way, which is why its letter comes
         // out as a capital.
         EXPECT_EQ(s.dep, "TRUE");
         EXPECT_EQ(s.arr, "12.5");
         EXPECT_EQ(s.aircraft, "[1, 'A']");
       }},
      {"non-finite and huge numbers", R"({"window_width": NaN, "window_height": 1e400, "window_x": -Infinity,
                                          "passenger_reactions_volume": 123456789012345678901234567890,
                                          "msfs_udp_port": 99999999999999999999, "simbrief_ofp_id": NaN})",
       [](const auto& s) {
         EXPECT_EQ(s.window_width, 0);
         EXPECT_EQ(s.window_height, 0);
         EXPECT_EQ(s.window_x, 0);
         EXPECT_EQ(s.passenger_reactions_volume, 35);
         // Too large for 64 bits, so it counts as unreadable and gives the default port instead of
         // some wrapped or clamped number.
         EXPECT_EQ(s.msfs_udp_port, 55001);
         EXPECT_EQ(s.simbrief_ofp_id, "nan");
       }},
      {"unknown members ignored", R"({"theme": "dark", "pilot_api_key_extra": "x"})",
       [&](const auto& s) { EXPECT_EQ(s, base.normalized()); }},
      {"plain key of an older document", R"({"pilot_api_key": "  fv_plain  "})",
       [](const auto& s) { EXPECT_EQ(s.pilot_api_key, "fv_plain"); }},
      {"empty protected member beats a plain key", R"({"pilot_api_key_protected": "", "pilot_api_key": "fv_plain"})",
       [](const auto& s) { EXPECT_EQ(s.pilot_api_key, ""); }},
      {"unusable protected member falls back to the plain key",
       R"({"pilot_api_key_protected": "not base64!", "pilot_api_key": "fv_plain"})",
       [](const auto& s) { EXPECT_EQ(s.pilot_api_key, "fv_plain"); }},
      {"protected member of the wrong type", R"({"pilot_api_key_protected": 5})",
       [](const auto& s) { EXPECT_EQ(s.pilot_api_key, "env_key"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LauncherSettings b = base;
    // The base has no key, so \"kept\" and \"emptied\" would look the same for this row. The row
    // is picked by its name, which means renaming it in the table has to be matched here.
    if (std::string_view(row.name) == "protected member of the wrong type") b.pilot_api_key = "env_key";
    row.check(overlay_text(row.payload, b));
  }
  EXPECT_EQ(base.overlay_persisted(Json::array()), base.normalized()) << "not an object: nothing laid over";
}

TEST_F(LauncherSettingsTest, ReaderRefusesUnusableDocuments) {
  struct Row {
    const char* name;
    // Puts the faulty document at the given path. The first row does nothing, which stands for a
    // file that is not there.
    std::function<void(const fs::path&)> arrange;
  };
  // Most rows contain the same valid airport, so a reader that accepted too much would return
  // something and fail. The oversize row is valid JSON padded with 1 MiB of blanks, so its size
  // alone rules it out, and the link points to a perfectly good document.
  const Row rows[] = {
      {"nothing there", [](const fs::path&) {}},
      {"empty file", [](const fs::path& p) { write_file(p, ""); }},
      {"malformed JSON", [](const fs::path& p) { write_file(p, R"({"dep": "EDDF",)"); }},
      {"trailing data", [](const fs::path& p) { write_file(p, R"({"dep": "EDDF"} x)"); }},
      {"not UTF-8",
       [](const fs::path& p) {
         // The literal is split after the escape because D and F are hex digits and would be read
         // as part of it.
         write_file(p,
                    "{\"dep\": \"ED\xff"
                    "DF\"}");
       }},
      {"byte order mark", [](const fs::path& p) { write_file(p, "\xEF\xBB\xBF{\"dep\": \"EDDF\"}"); }},
      {"top-level array", [](const fs::path& p) { write_file(p, R"([{"dep": "EDDF"}])"); }},
      {"top-level text", [](const fs::path& p) { write_file(p, R"("EDDF")"); }},
      {"top-level null", [](const fs::path& p) { write_file(p, "null"); }},
      {"deep nesting",
       [](const fs::path& p) { write_file(p, "{\"a\": " + std::string(5000, '[') + std::string(5000, ']') + "}"); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"symbolic link",
       [this](const fs::path& p) {
         write_file(tmp_.path() / "elsewhere.json", R"({"dep": "EDDF"})");
         // The target was written elsewhere, so the folder for the link itself may not exist yet.
         fs::create_directories(p.parent_path());
         fs::create_symlink(tmp_.path() / "elsewhere.json", p);
       }},
      {"oversize",
       [](const fs::path& p) { write_file(p, "{\"dep\": \"EDDF\"" + std::string(1024 * 1024, ' ') + "}"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a folder of its own, named after it, so files, folders and links left by one
    // row cannot affect another.
    const fs::path p = tmp_.path() / "reader" / row.name / "launcher_settings.json";
    row.arrange(p);
    EXPECT_FALSE(launcher_settings_detail::load_persisted_payload(p).has_value());
  }
  // Blanks and line breaks after the document are allowed; only other text there, as in the
  // trailing data row, makes it unusable.
  write_file(settings_file(), R"({"dep": "EDDF"} )"
                              "\n\t");
  EXPECT_EQ(launcher_settings_detail::load_persisted_payload(settings_file()), json_of(R"({"dep": "EDDF"})"));
  // A lone surrogate escape costs only that character, not the document.
  write_file(settings_file(), R"({"simbrief_username": "a\ud800b", "dep": "EDDF"})");
  const auto with_surrogate = launcher_settings_detail::load_persisted_payload(settings_file());
  ASSERT_TRUE(with_surrogate.has_value());
  // The single half of a surrogate pair has no UTF-8 form, so it is replaced by U+FFFD and the
  // rest of the document is used.
  EXPECT_EQ((*with_surrogate)["simbrief_username"], "a\ufffdb");
  EXPECT_EQ((*with_surrogate)["dep"], "EDDF");
}

// A file that is there but gives nothing is named with its fault, not reported as missing.
TEST_F(LauncherSettingsTest, LoadSaysWhatIsWrongWithAFileThatIsThere) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string problem;
    std::string next;
  };
  // Shared by the rows whose file a save can move out of the way. A folder at that path cannot be
  // handled so, and its message says something else.
  const std::string kept = "The file is kept and moved aside at the next save.";
  const Row rows[] = {
      {"truncated JSON", [](const fs::path& p) { write_file(p, "{\"dep\": "); }, "(not a valid JSON document: ", kept},
      {"not UTF-8", [](const fs::path& p) { write_file(p, "{\"dep\": \"\xff\"}"); }, "(not valid UTF-8)", kept},
      {"array", [](const fs::path& p) { write_file(p, "[]"); }, "(not a JSON object)", kept},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, "(IsADirectoryError: ",
       "Settings cannot be saved until it is removed."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before may have left a file or a folder at the path; remove_all deals with either.
    fs::remove_all(settings_file());
    fs::create_directories(config_dir());
    row.arrange(settings_file());
    const auto r = load();
    EXPECT_FALSE(r.loaded_from_config);
    EXPECT_EQ(r.settings, LauncherSettings{});
    const std::string& message = r.messages.back();
    // The message is checked in three parts: the path at the start, the fault in the middle, and
    // what happens next at the end. The middle is matched loosely because the detail after the
    // colon comes from the parser or the system.
    EXPECT_THAT(message, StartsWith("Persisted launcher settings could not be read and are not used: " +
                                    settings_file().string() + " "));
    EXPECT_THAT(message, HasSubstr(row.problem));
    EXPECT_THAT(message, EndsWith(row.next));
  }
  fs::remove_all(settings_file());
  EXPECT_EQ(load().messages.back(), "No persisted launcher settings found at: " + settings_file().string());
}

TEST_F(LauncherSettingsTest, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
  // Cut off in the middle of a number, as after an interrupted write. The text is kept to compare
  // it with the copy later.
  const std::string broken = "{\"dep\": \"EDDF\", \"window_width\": 16";
  write_file(settings_file(), broken);
  ASSERT_FALSE(load().loaded_from_config);
  EXPECT_EQ(read_file(settings_file()), broken) << "loading never writes";

  // This is where the broken file is moved. Loading only reads, so a user who never saves keeps
  // the file where it was.
  const auto first = save_launcher_settings(context_, LauncherSettings{.dep = "LOWI"});
  ASSERT_TRUE(first.ok()) << first.error->describe();
  ASSERT_EQ(first.messages.size(), 1u);
  // The path of the copy is reported only as the tail of this message, so the tests cut the prefix
  // off to get at it. A change of wording has to be made here too.
  const std::string prefix = "Moved unreadable launcher settings aside: ";
  ASSERT_TRUE(first.messages[0].starts_with(prefix)) << first.messages[0];
  const fs::path moved = first.messages[0].substr(prefix.size());
  EXPECT_EQ(moved.parent_path(), config_dir());
  // The stamp is exact to the second and ends in Z. The copy lies in the same folder, so it is
  // easy to find and the move stays within one file system.
  EXPECT_THAT(moved.filename().string(), MatchesRegex(R"(launcher_settings\.json\.unreadable-[0-9]{8}T[0-9]{6}Z)"));
  EXPECT_EQ(read_file(moved), broken);
  EXPECT_EQ(load().settings.dep, "LOWI");

  // A good file is simply replaced; a second broken one never replaces the first copy.
  EXPECT_TRUE(save_launcher_settings(context_, LauncherSettings{}).messages.empty());
  write_file(settings_file(), "[]");
  const auto second = save_launcher_settings(context_, LauncherSettings{});
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second.messages.size(), 1u);
  const fs::path moved2 = second.messages[0].substr(prefix.size());
  // Both saves may well happen within the same second, so the time alone does not keep the names
  // apart. The first copy would be lost if the second took its name.
  EXPECT_NE(moved2, moved);
  EXPECT_EQ(read_file(moved2), "[]");
  EXPECT_EQ(read_file(moved), broken);

  // A link standing at the path is moved aside itself; what it pointed at is untouched.
  const fs::path target = tmp_.path() / "linked.json";
  write_file(target, R"({"dep": "KJFK"})");
  fs::remove(settings_file());
  fs::create_symlink(target, settings_file());
  const auto third = save_launcher_settings(context_, LauncherSettings{});
  ASSERT_TRUE(third.ok());
  ASSERT_EQ(third.messages.size(), 1u);
  // is_symlink looks at the link and not at its target, so this shows that the link was moved and
  // not replaced by a copy of the content.
  EXPECT_TRUE(fs::is_symlink(fs::path(third.messages[0].substr(prefix.size()))));
  EXPECT_FALSE(fs::is_symlink(settings_file()));
  EXPECT_EQ(read_file(target), R"({"dep": "KJFK"})");
}

TEST_F(LauncherSettingsTest, SaveFailuresAreReportedAndLeaveTheOldState) {
  // A folder stands where the file belongs. The save must report this and leave the folder, which
  // is why it is removed by hand before the next part.
  fs::create_directories(settings_file());
  const auto into_folder = save_launcher_settings(context_, LauncherSettings{});
  ASSERT_FALSE(into_folder.ok());
  EXPECT_EQ(into_folder.error->kind_name, "IsADirectoryError");
  EXPECT_TRUE(fs::is_directory(settings_file()));
  fs::remove(settings_file());

  // Protection fails (the key folder is a link, which is never followed): nothing is written.
  ASSERT_TRUE(save_launcher_settings(context_, LauncherSettings{.dep = "EDDF"}).ok());
  // Taken after a good save without a key. That save needs no protection, and the key folder does
  // not exist yet, which lets the link below be put in its place.
  const std::string before = read_file(settings_file());
  fs::create_directories(tmp_.path() / "elsewhere");
  fs::create_directories(tmp_.path() / "data/Norvell/flyvane_v2");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", tmp_.path() / "data/Norvell/flyvane_v2/keys");
  // The key is what makes this save fail, as an empty one needs no protection. LOWI would show up
  // in the file if writing had started before protecting.
  const auto failed = save_launcher_settings(context_, LauncherSettings{.pilot_api_key = "fv_key", .dep = "LOWI"});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error->message, HasSubstr("symbolic link"));
  // Protecting comes before writing, so a failure there leaves the old file byte for byte as it
  // was.
  EXPECT_EQ(read_file(settings_file()), before);
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

// A damaged key file blocked every save that held a key; now the save replaces it and says so.
TEST_F(LauncherSettingsTest, DamagedProtectionKeyFileIsReplacedAndTheSaveSaysSo) {
  const fs::path key_file = tmp_.path() / "data/Norvell/flyvane_v2/keys/api_key_protection.key";
  // The first save with a key creates the key file. Its content is kept, so that a row can write
  // back part of it.
  ASSERT_TRUE(save_launcher_settings(context_, LauncherSettings{.pilot_api_key = "fv_old"}).ok());
  const std::string good_key = read_file(key_file);
  struct Row {
    const char* name;
    std::function<void()> damage;
    std::string why;
  };
  // The first row leaves 16 of the 32 bytes. The pipe is the delicate case: opening one for
  // reading normally waits for a writer, so the code has to notice the file type without hanging.
  // An ASSERT in a lambda leaves only the lambda, so the test itself goes on after a failed
  // mkfifo.
  const Row rows[] = {
      {"truncated", [&] { write_file(key_file, good_key.substr(0, 16)); }, "size 16 bytes, expected 32"},
      {"directory", [&] { fs::create_directory(key_file); }, "not a regular file"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(key_file.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Takes away the good key file left by the save of the row before, so that the damaged one can
    // be put in its place.
    fs::remove_all(key_file);
    row.damage();
    // The settings file still holds a key protected with the lost key file. Loading reports that
    // it cannot be opened, with the reason, and goes on.
    const auto started = load();
    EXPECT_THAT(started.messages.back(), HasSubstr("Stored pilot API key could not be unprotected"));
    EXPECT_THAT(started.messages.back(), HasSubstr(row.why));

    // The user enters a new key, as the old one cannot be recovered. The save sets the damaged
    // file aside, makes a new key file and protects the new key with that.
    const auto saved = save_launcher_settings(context_, LauncherSettings{.pilot_api_key = "fv_new", .dep = "LOWI"});
    ASSERT_TRUE(saved.ok()) << saved.error->describe();
    ASSERT_EQ(saved.messages.size(), 1u);
    EXPECT_THAT(saved.messages[0], HasSubstr("(" + row.why + ") and was moved aside to '" + key_file.string() +
                                             ".unreadable-"));
    const auto reloaded = load();
    EXPECT_EQ(reloaded.settings.pilot_api_key, "fv_new");
    EXPECT_EQ(reloaded.settings.dep, "LOWI");
    // The message belongs to the one save that made the repair; the next finds a good key file and
    // has nothing to say.
    EXPECT_TRUE(save_launcher_settings(context_, reloaded.settings).messages.empty());
    // Clears the copies that were set aside, leaving the key folder with just the current file for
    // the next row. One of them is a folder, hence remove_all.
    for (const auto& entry : fs::directory_iterator(key_file.parent_path())) {
      if (entry.path() != key_file) fs::remove_all(entry.path());
    }
  }
}

// ---------------------------------------------------------------------------------
// The protected key

TEST_F(LauncherSettingsTest, KeyIsStoredOnlyProtected) {
  const std::string key = "fv_live_7Hq2Xz9Kp4";
  // The blanks around the key are trimmed before it is protected, so the loaded key further down
  // equals the bare text.
  const fs::path path = save(LauncherSettings{.pilot_api_key = "  " + key + " "});
  const std::string file = read_file(path);
  EXPECT_THAT(file, Not(HasSubstr(key)));
  const Json doc = json_of(file);
  // The plain member must be absent altogether, not merely empty, because the loader would accept
  // a key from it.
  EXPECT_FALSE(doc.contains("pilot_api_key"));
  const std::string stored = doc["pilot_api_key_protected"].get<std::string>();
  // The protected text is in the Base64 alphabet with padding at the end, so its length is a
  // multiple of four, as the next line checks.
  EXPECT_THAT(stored, MatchesRegex("[A-Za-z0-9+/]+=*"));
  EXPECT_EQ(stored.size() % 4, 0u);
  EXPECT_TRUE(fs::is_regular_file(tmp_.path() / "data/Norvell/flyvane_v2/keys/api_key_protection.key"));
  EXPECT_FALSE(fs::exists(config_dir() / "keys")) << "the key file is kept apart from the settings";

  const auto loaded = load();
  EXPECT_EQ(loaded.settings.pilot_api_key, key);
  // The two are the .env line and the line about the applied settings file. A key that fails to
  // open would add a third.
  EXPECT_EQ(loaded.messages.size(), 2u) << "no key message when the key opens";

  // Saved again, only the protected text differs (a fresh nonce each time).
  ASSERT_TRUE(save_launcher_settings(context_, loaded.settings).ok());
  Json again = json_of(read_file(path));
  EXPECT_NE(again["pilot_api_key_protected"], stored);
  Json doc_without_key = doc;
  doc_without_key.erase("pilot_api_key_protected");
  // The protected member is taken out of both documents, so the comparison shows that nothing else
  // changes between two saves.
  again.erase("pilot_api_key_protected");
  EXPECT_EQ(again, doc_without_key);
}

TEST_F(LauncherSettingsTest, PlainKeyOfAnOlderFileIsProtectedOnTheNextSave) {
  write_file(settings_file(), R"({"pilot_api_key": "fv_plain_key", "dep": "EDDF", "theme": "dark"})");
  const auto loaded = load();
  // An older file may hold the key as plain text, and it is accepted. Loading leaves the file
  // alone; the next save is what replaces it.
  EXPECT_EQ(loaded.settings.pilot_api_key, "fv_plain_key");
  EXPECT_THAT(read_file(settings_file()), HasSubstr("fv_plain_key")) << "loading never rewrites the file";

  ASSERT_TRUE(save_launcher_settings(context_, loaded.settings).ok());
  const std::string file = read_file(settings_file());
  EXPECT_THAT(file, Not(HasSubstr("fv_plain_key")));
  // The quotes belong to the search: without the closing one the text would also be found in
  // pilot_api_key_protected, which has to be there.
  EXPECT_THAT(file, Not(HasSubstr("\"pilot_api_key\"")));
  // Members the record does not know are lost at a save, because the file is written anew from the
  // fields and not edited in place.
  EXPECT_THAT(file, Not(HasSubstr("theme")));
  EXPECT_EQ(load().settings.pilot_api_key, "fv_plain_key");
}

TEST_F(LauncherSettingsTest, KeyFromAnotherAccountOrMachineFailsCleanlyAndIsKept) {
  ASSERT_TRUE(save_launcher_settings(context_, LauncherSettings{.pilot_api_key = "fv_mine"}).ok());
  // The exact protected text is kept, since later checks ask whether it survived unchanged and not
  // just whether some key is there.
  const std::string stored = json_of(read_file(settings_file()))["pilot_api_key_protected"].get<std::string>();

  // Another account: its own key folder. The blob does not open there.
  Env::set("XDG_DATA_HOME", (tmp_.path() / "other-account").string());
  // This call makes a key file in the other data folder. Without one, the load would fail for lack
  // of a key file, not because the key does not fit.
  ASSERT_TRUE(platform::protect_for_current_user("make that account's key").ok());
  Env::set("FLYVANE_PILOT_KEY", "fv_from_env");
  const auto elsewhere = load();
  EXPECT_TRUE(elsewhere.loaded_from_config);
  // The stored key cannot be used, so the value from the lower layer stays in place; it is not
  // emptied.
  EXPECT_EQ(elsewhere.settings.pilot_api_key, "fv_from_env") << "the key stays as built from the environment";
  ASSERT_EQ(elsewhere.messages.size(), 3u);
  EXPECT_EQ(elsewhere.messages[2],
            "Stored pilot API key could not be unprotected and is not used: protected data does not open here "
            "(changed, or protected by another user, machine or key)");
  EXPECT_THAT(elsewhere.messages[2], Not(HasSubstr(stored)));

  // An automatic save without a key (window geometry) keeps the blob it cannot open.
  Env::unset("FLYVANE_PILOT_KEY");
  // With the variable gone there is no key from any source, so the record has an empty one
  // although the file still holds a protected one.
  const auto without_key = load();
  EXPECT_EQ(without_key.settings.pilot_api_key, "");
  // Stands for the client saving by itself after the window was moved, a save in which the user
  // has decided nothing about the key.
  LauncherSettings moved = without_key.settings;
  moved.window_x = 100;
  ASSERT_TRUE(save_launcher_settings(context_, moved).ok());
  EXPECT_EQ(json_of(read_file(settings_file()))["pilot_api_key_protected"], stored);

  // Back on the right account, the key is there again.
  Env::set("XDG_DATA_HOME", (tmp_.path() / "data").string());
  // The first account's key file was not touched meanwhile, so the preserved text opens again, and
  // the window position saved in between is there too.
  const auto home_again = load();
  EXPECT_EQ(home_again.settings.pilot_api_key, "fv_mine");
  EXPECT_EQ(home_again.settings.window_x, 100);

  // A key that does open and is cleared by the user is really cleared.
  LauncherSettings cleared = home_again.settings;
  // The record again has an empty key, but this time the stored one can be opened. That is how the
  // save tells a key the user removed from one that could not be read.
  cleared.pilot_api_key = "";
  ASSERT_TRUE(save_launcher_settings(context_, cleared).ok());
  EXPECT_EQ(json_of(read_file(settings_file()))["pilot_api_key_protected"], "");
}

TEST_F(LauncherSettingsTest, TamperedOrMissingProtectionFallsBackToThePlainMember) {
  ASSERT_TRUE(save_launcher_settings(context_, LauncherSettings{.pilot_api_key = "fv_mine"}).ok());
  Json doc = json_of(read_file(settings_file()));
  std::string blob = doc["pilot_api_key_protected"].get<std::string>();
  // Changes one character for certain, whatever stood there, and keeps it within the Base64
  // alphabet. The text still decodes, so it is the integrity check that has to refuse it.
  blob[10] = blob[10] == 'A' ? 'B' : 'A';
  doc["pilot_api_key_protected"] = blob;
  doc["pilot_api_key"] = "fv_older_plain";
  write_file(settings_file(), pyjson::dumps(doc));
  const auto tampered = load();
  // The plain member steps in because the protected one fails to open. The message still appears,
  // so the fault is not hidden by the fallback.
  EXPECT_EQ(tampered.settings.pilot_api_key, "fv_older_plain");
  EXPECT_THAT(tampered.messages.back(), HasSubstr("could not be unprotected"));

  // Removes the key file with its folders. The plain member goes as well, so no other source is
  // left and the key must come out empty.
  fs::remove_all(tmp_.path() / "data");
  doc.erase("pilot_api_key");
  write_file(settings_file(), pyjson::dumps(doc));
  const auto no_key_file = load();
  EXPECT_EQ(no_key_file.settings.pilot_api_key, "");
  EXPECT_THAT(no_key_file.messages.back(), HasSubstr("protection key unavailable: FileNotFoundError"));
  // Creating a key is left to saving. A new one made at load time could not open the old text
  // anyway.
  EXPECT_FALSE(fs::exists(tmp_.path() / "data")) << "loading never creates a key";
}

}  // namespace
}  // namespace flyvane_v2::core
