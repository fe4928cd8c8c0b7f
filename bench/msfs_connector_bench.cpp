// The connector's share of one runtime tick (status refresh with the candidate search, the
// arbiter's ownership document, the auto-start decision, the drain), the bounded redaction
// of a 4 KB diagnostic text, and the reconnect store read of a 1 MiB file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"
#include "support/msfs_connector_packets.hpp"

namespace {

using flyvane_v2::Json;
namespace fs = std::filesystem;
namespace core = flyvane_v2::core;
namespace launcher = flyvane_v2::launcher;

fs::path scratch_dir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// A window with both connector folders installed, a live stream from a connector this
// client did not start, and the arbiter that elected it.
class TickHost : public launcher::MsfsConnectorHost {
 public:
  TickHost() : dir_(scratch_dir("flyvane_connector_tick")) {
    for (const char* arch : {"x64", "x86"}) {
      fs::create_directories(dir_ / "base" / (std::string("msfs_connector_") + arch));
      std::ofstream(dir_ / "base" / (std::string("msfs_connector_") + arch) / "msfs_connector") << "x";
    }
    flyvane_v2::test::ConnectorPacketSource source;
    for (int i = 0; i < 8; ++i) (void)arbiter_.observe(source.next(), "127.0.0.1", 50000);
    status_.running = true;
    status_.has_sample = true;
    status_.freshness_state = "fresh";
    status_.packet_count = 8;
    status_.received_packet_count = 8;
    settings_.sim_mode = "msfs2024";
    settings_.msfs_connector_auto_start = true;
  }
  ~TickHost() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void append_log(const std::string&) override {}
  [[nodiscard]] fs::path config_dir() const override { return dir_ / "config"; }
  [[nodiscard]] fs::path runtime_base_dir() const override { return dir_ / "base"; }
  core::LauncherSettings collect_settings_from_vars() override { return settings_; }
  bool effective_msfs_connector_auto_start_enabled(const core::LauncherSettings& s) override {
    return s.msfs_connector_auto_start;
  }
  core::MSFSUdpListenerStatus msfs_listener_status() override { return status_; }
  Json connector_ownership_diagnostics() override { return arbiter_.diagnostics(); }

 private:
  fs::path dir_;
  core::MSFSConnectorSenderArbiter arbiter_;
  core::MSFSUdpListenerStatus status_;
  core::LauncherSettings settings_;
};

void BM_ConnectorTick(benchmark::State& state) {
  TickHost host;
  launcher::MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  for (auto _ : state) {
    manager.maybe_auto_start_msfs_connector();
    manager.refresh_msfs_connector_status();
    manager.drain_msfs_connector_launch_results();
  }
  if (manager.launch_in_progress()) state.SkipWithError("the tick scheduled a launch");
}
BENCHMARK(BM_ConnectorTick)->Unit(benchmark::kMicrosecond);

// A 4 KB text dense with what the redaction masks (a path, a glued key word, an e-mail, a
// Unix path, a bearer token and a quoted JSON secret every 280 bytes), and a 4 KB log text
// with one path and one key in it.
std::string dense_text() {
  std::string text;
  while (text.size() < 4096) {
    text += "SimConnect exception 31 at C:\\Users\\pilot\\AppData\\Local\\Flyvane\\msfs_connector.log; ";
    text += "retry with access_token=abc123def456 for pilot.name@example.com in /home/pilot/.config/x; ";
    text += "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig and \"client_secret\": \"s3cr3t\" ";
  }
  text.resize(4096);
  return text;
}

std::string log_text() {
  std::string text = "connector reconnect cycle 4 after SimConnect quit; log at C:\\Users\\pilot\\x.log, api_key=k1 ";
  while (text.size() < 4096) text += "SimConnect_Open returned E_FAIL (0x80004005); reconnect attempt scheduled in 2.0 s. ";
  text.resize(4096);
  return text;
}

void BM_SanitizeDiagnosticText4KB(benchmark::State& state) {
  const std::string text = state.range(0) == 0 ? dense_text() : log_text();
  state.SetLabel(state.range(0) == 0 ? "dense" : "log");
  for (auto _ : state) benchmark::DoNotOptimize(core::sanitize_diagnostic_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_SanitizeDiagnosticText4KB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A store of 2048 events and 32 summaries padded to just under 1 MiB.
std::string one_mib_store() {
  Json store = Json::object();
  store["schema"] = core::RECONNECT_STORE_SCHEMA;
  store["updated_at_utc"] = "2026-12-19T10:00:00Z";
  store["retention"] = Json{{"max_events", 2048}, {"max_bytes", 1048576}, {"retention_seconds", 604800},
                            {"cleanup_trigger", "size"}};
  store["events_dropped"] = 3;
  Json instances = Json::array();
  for (int i = 0; i < 32; ++i) {
    instances.push_back(Json{{"connector_instance_id", "inst-" + std::to_string(i)},
                             {"connect_attempt_count", i},
                             {"event_type_counts", Json{{"connect", 4}, {"disconnect", 3}}}});
  }
  store["instances"] = instances;
  Json events = Json::array();
  for (int i = 0; i < 2048; ++i) {
    events.push_back(Json{{"schema", core::RECONNECT_EVENT_SCHEMA},
                          {"observed_at_utc", "2026-12-19T09:00:00.123456Z"},
                          {"connector_instance_id", "inst-" + std::to_string(i % 32)},
                          {"event_sequence", i},
                          {"event_type", "reconnect_attempt"},
                          {"reconnect_cycle_id", i / 4},
                          {"exception_type", "COMException"},
                          {"exception_message", "SimConnect_Open failed for C:\\Users\\pilot\\x token=abc"},
                          {"canonical_aircraft", std::string(120, 'a')}});
  }
  store["events"] = events;
  std::string text = store.dump();
  // Pad with blanks inside the document up to the bound.
  if (text.size() < 1048576) text.insert(text.size() - 1, 1048576 - text.size(), ' ');
  return text;
}

void BM_LoadReconnectStore1MiB(benchmark::State& state) {
  const fs::path dir = scratch_dir("flyvane_reconnect_store");
  const fs::path path = dir / "msfs_connector_reconnect_diagnostics.json";
  const std::string text = one_mib_store();
  std::ofstream(path, std::ios::binary) << text;
  if (fs::file_size(path) > 1048576) state.SkipWithError("store over the bound");
  for (auto _ : state) {
    const Json store = core::load_reconnect_store(path);
    if (store.empty()) state.SkipWithError("store not read");
    benchmark::DoNotOptimize(store);
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_LoadReconnectStore1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
