// A research probe in a temporary configuration folder, its writer held back until a test
// opens the gate (so what is queued can be arranged first), and readers of its part files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core::probe_test {

using nav_fma_probe::CANDIDATES;

// Index i of the fake subscription is catalogue row i; 900 is a dataref outside the catalogue.
inline std::vector<std::pair<std::int64_t, std::string>> catalogue_index() {
  std::vector<std::pair<std::int64_t, std::string>> index;
  for (std::size_t i = 0; i < CANDIDATES().size(); ++i) index.emplace_back(static_cast<std::int64_t>(i), CANDIDATES()[i].dataref);
  index.emplace_back(900, "sim/flightmodel/position/latitude");
  return index;
}

inline std::int64_t row_of(std::string_view candidate_id) {
  for (std::size_t i = 0; i < CANDIDATES().size(); ++i) {
    if (CANDIDATES()[i].candidate_id == candidate_id) return static_cast<std::int64_t>(i);
  }
  throw std::runtime_error("no candidate " + std::string(candidate_id));
}

struct Gen {
  std::int64_t source = 1, identity = 1, profile = 1;
};

class ProbeFixture : public ::testing::Test {
 protected:
  ~ProbeFixture() override {
    gate_->store(true);
    probe_.reset();
  }

  // A probe whose writer waits for open_writer().
  NavFmaProbe& make(std::int64_t queue_max = nav_fma_probe::PROBE_QUEUE_MAX,
                    std::string_view activation_source = "process_environment",
                    std::shared_ptr<NavFmaScopeReportWriter> report = nullptr) {
    NavFmaProbe::Collaborators c;
    c.make_thread = [gate = gate_](std::function<void()> body) {
      return std::make_unique<NamedThread>("probe_writer_test", std::function<void()>([gate, body] {
                                             while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                             body();
                                           }));
    };
    c.scope_report = std::move(report);
    c.monotonic_ns = [this] { return clock_ns; };
    probe_ = std::make_unique<NavFmaProbe>(dir.path(), queue_max, activation_source, std::move(c));
    return *probe_;
  }
  void open_writer() { gate_->store(true); }
  // Stops while the writer is held back, so everything queued (the stop's own events
  // included) meets the queue as arranged, then lets the writer drain it and end.
  void stop_then_drain(std::string_view reason = "listener_stopped") {
    probe_->stop(reason, 0.0);
    open_writer();
    for (int i = 0; i < 2000 && probe_->diagnostics()["writer_active"].get<bool>(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void observe(const std::vector<std::pair<std::string_view, double>>& values, std::int64_t mono_ns, Gen gen = {},
               std::string profile = "zibo") {
    std::vector<std::pair<std::int64_t, double>> packet;
    for (const auto& [id, value] : values) packet.emplace_back(id == "other" ? 900 : row_of(id), value);
    NavFmaProbePacket p;
    p.monotonic_ns = mono_ns;
    p.utc_timestamp = "2026-12-29T10:00:00.000120Z";
    p.source_generation = gen.source;
    p.identity_generation = gen.identity;
    p.profile_generation = gen.profile;
    p.resolved_profile = std::move(profile);
    p.aircraft_icao = "B738";
    probe_->observe_packet(packet, index_, p);
  }

  [[nodiscard]] std::filesystem::path out() const { return dir / "diagnostics" / "nav_fma_probe"; }

  [[nodiscard]] std::vector<std::string> part_names() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(out())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(out())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".jsonl")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every line of the probe session's parts, in the order the writer opened them.
  [[nodiscard]] std::vector<Json> lines() const {
    std::vector<Json> all;
    const Json diagnostics = probe_->diagnostics();
    for (const Json& path : diagnostics["paths"]) {
      const std::string bytes = test::read_file(path.get<std::string>());
      for (const std::string_view line : text::split_lines(bytes)) {
        all.push_back(*pyjson::parse(line));
      }
    }
    return all;
  }

  // "type@scope" of every line, in file order.
  [[nodiscard]] std::vector<std::string> types_and_scopes() const {
    std::vector<std::string> out_list;
    for (const Json& line : lines()) {
      out_list.push_back(line["event_type"].get<std::string>() + "@" + line["retention_scope_id"].get<std::string>());
    }
    return out_list;
  }

  test::TempDir dir{"flyvane_probe"};
  std::int64_t clock_ns = 1000;
  std::shared_ptr<std::atomic<bool>> gate_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<NavFmaProbe> probe_;
  std::vector<std::pair<std::int64_t, std::string>> index_ = catalogue_index();
};

}  // namespace flyvane_v2::core::probe_test
