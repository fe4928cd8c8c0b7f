// The packaged MSFS acquisition self-check as the built client runs it, on the frame pair
// an installation ships, and its keep-alive check in process with a proxy configured.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/tools/msfs_packaged_probe.hpp"
#include "support/child_process.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::tools {
namespace {

using Env = std::map<std::string, std::string>;

// Must stay above the next constant: namespace-scope constants in one file are initialised in the
// order they are defined, and the pair's path is built from this path's parent folder.
const std::filesystem::path kApp = FLYVANE_APP_BINARY;
// The pair as an installation ships it, beside the client.
const std::filesystem::path kInstalledPair = kApp.parent_path() / "flyvane_v2" / "data" / "msfs_acquisition_frames.json";

// A proxy that answers nothing: a request that took it would fail.
const Env kDeadProxy = {{"http_proxy", "http://127.0.0.1:9"},
                        {"HTTP_PROXY", "http://127.0.0.1:9"},
                        {"https_proxy", "http://127.0.0.1:9"},
                        {"ALL_PROXY", "http://127.0.0.1:9"},
                        {"NO_PROXY", ""},
                        {"no_proxy", ""}};

// Reads and parses the file afresh on each call, so a row can edit the result without touching the
// installed file or what another row starts from.
Json installed_pair() { return test::parse_json(test::read_file(kInstalledPair)); }

// Takes the environment by value, so adding the configuration folder changes this copy and not the
// caller's row. The folder is named here but not created, which lets a test read its existence
// afterwards as a sign that the client made it.
test::ChildResult probe(const test::TempDir& scratch, const std::filesystem::path& packets, Env env = {}) {
  env["FLYVANE_V2_CONFIG_DIR"] = (scratch / "config").string();
  return test::run_child(kApp.string(), {"--probe-msfs-acquisition", packets.string()}, scratch.path(), env);
}

TEST(MSFSPackagedProbe, TheInstalledPairPassesWithOneLineAndTouchesNoConfiguration) {
  struct Row {
    const char* name;
    std::string bytes;
    Env env;
  };
  const std::string shipped = test::read_file(kInstalledPair);
  // With an empty text the rows below would say nothing about the shipped pair, so the test stops
  // here and prints the path it looked at.
  ASSERT_FALSE(shipped.empty()) << kInstalledPair;
  const std::vector<Row> rows = {
      {"as shipped, proxy in the environment", shipped, kDeadProxy},
      {"with a byte-order mark", "\xEF\xBB\xBF" + shipped, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A folder per row keeps the check on "config" below about this one run; a shared folder would
    // carry over what an earlier row's client left.
    const test::TempDir scratch("msfs_probe");
    test::write_file(scratch / "pair.json", row.bytes);
    const test::ChildResult run = probe(scratch, scratch / "pair.json", row.env);
    EXPECT_EQ(run.status, 0) << run.err;
    // Compares the whole output, so an extra line before or after the pass line fails as well.
    EXPECT_EQ(run.out, "packaged_msfs_acquisition=PASS\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::filesystem::exists(scratch / "config"));
    EXPECT_EQ(test::read_file(scratch / "pair.json"), row.bytes);  // never changed
  }
}

TEST(MSFSPackagedProbe, AFailedCheckEndsTheClientWithItsErrorAndNoPassLine) {
  // The bytes come from a function, so each row builds its input when its turn comes in the loop.
  // The error is a prefix because some messages go on with details this table does not pin.
  struct Row {
    const char* name;
    std::function<std::optional<std::string>()> bytes;  // nullopt: no file at all
    Env env;
    std::string error;  // the start of standard error
  };
  const auto text = [](const Json& value) { return std::optional<std::string>(pyjson::dumps(value)); };
  // Turns an edit of the parsed pair into a source of bytes. The inner lambda captures by copy
  // because it runs long after this call has returned, when a reference to the `edit` parameter
  // would dangle.
  const auto edited = [&](const std::function<void(Json&)>& edit) {
    return [=] {
      Json pair = installed_pair();
      edit(pair);
      return text(pair);
    };
  };
  const std::vector<Row> rows = {
      {"one frame", edited([](Json& pair) { pair.erase(1); }), {}, "ValueError: two connector probe frames required\n"},
      {"three frames", edited([](Json& pair) { pair.push_back(pair[1]); }), {},
       "ValueError: two connector probe frames required\n"},
      {"an object", edited([](Json& pair) { pair = Json::object({{"frames", pair}}); }), {},
       "ValueError: two connector probe frames required\n"},
      // The contract still binds the other core fields, but not the radio altitude.
      {"no radio height",
       edited([](Json& pair) {
         for (Json& frame : pair) frame.erase("RADIO HEIGHT");
       }),
       {}, "RuntimeError: packaged MSFS core provenance missing\n"},
      // 60 ms apart with 30 ms of simulator time: that also fits two replies queued back to
      // back, so the pair cannot show a burst for what it is.
      {"simulator time that fits a burst",
       edited([](Json& pair) {
         // Moves the second frame's times together so that they still agree with each other: the
         // three start times go to 10.06, both copies of the callback time to 10.08 and the send
         // to 10.082. Changing one copy alone could fail on the mismatch before the burst check is
         // reached.
         Json& request = pair[1]["msfs_acquisition_request"];
         for (const char* key : {"frame_acquisition_started_monotonic_sec", "frame_rate_monotonic_sec",
                                 "request_issued_monotonic_sec"}) {
           request[key] = 10.06;
         }
         request["callback_monotonic_sec"] = 10.08;
         Json& delivery = pair[1]["msfs_definition_delivery"];
         delivery["callback_monotonic_sec"] = 10.08;
         delivery["send_monotonic_sec"] = 10.082;
         delivery["sim_time"] = 5000.03;
       }),
       {}, "RuntimeError: packaged burst unexpectedly qualified: {\"contract\": \"simconnect_approach_v3\""},
      {"frame 1 without its acquisition request",
       edited([](Json& pair) { pair[1].erase("msfs_acquisition_request"); }), {}, "KeyError: "},
      {"frame 0 without its callback time",
       edited([](Json& pair) { pair[0]["msfs_definition_delivery"].erase("callback_monotonic_sec"); }), {},
       "KeyError: "},
      {"not JSON", [] { return std::optional<std::string>("[{"); }, {}, "JSONDecodeError: "},
      {"not UTF-8", [] { return std::optional<std::string>("[\"\xFF\"]"); }, {}, "UnicodeDecodeError: "},
      {"no file", [] { return std::nullopt; }, {}, "FileNotFoundError: "},
      {"no CA bundle", [] { return std::optional<std::string>(test::read_file(kInstalledPair)); },
       {{"SSL_CERT_FILE", "/nonexistent/ca-bundle.pem"}}, "RuntimeError: packaged TLS certificate bundle missing\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::TempDir scratch("msfs_probe");
    // When the row yields nullopt nothing is written, and the client is handed a path that does
    // not exist.
    if (const std::optional<std::string> bytes = row.bytes()) test::write_file(scratch / "pair.json", *bytes);
    const test::ChildResult run = probe(scratch, scratch / "pair.json", row.env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // `substr` from position 0 stops at the end of a shorter text instead of throwing, so an empty
    // standard error shows as a plain mismatch.
    EXPECT_EQ(run.err.substr(0, row.error.size()), row.error) << run.err;
  }
}

TEST(MSFSPackagedProbe, KeepAliveReachesTheLoopbackPastAProxyAndPutsNoProxyBack) {
  // Two starting states, the variable absent and the variable set, because putting it back means
  // removing it in the first case and restoring its text in the second.
  for (const std::optional<std::string>& before : {std::optional<std::string>(), std::optional<std::string>("example.test")}) {
    SCOPED_TRACE(before.value_or("(absent)"));
    test::ScopedEnv env;
    for (const auto& [name, value] : kDeadProxy) env.set(name, value);
    // Has to follow the loop: the proxy table sets NO_PROXY to an empty text, which would
    // otherwise overwrite the state under test.
    env.set("NO_PROXY", before);
    EXPECT_NO_THROW(msfs_packaged_probe::probe_telemetry_keepalive());
    // Compares optionals, so a variable that was absent must be absent again; one left behind as
    // an empty text would not be equal. The probe ran in this process, which is why its changes
    // would be visible here.
    EXPECT_EQ(platform::Env::get("NO_PROXY"), before);
  }
}

}  // namespace
}  // namespace flyvane_v2::tools
