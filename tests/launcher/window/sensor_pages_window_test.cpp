
// TEMPORARY timing (not committed).
TEST(SensorPagesTiming, RenderCost) {
  SensorRig rig("msfs2024");
  FakeFeed& msfs = rig.msfs();
  msfs.status.running = true;
  msfs.deliver(5.0);
  msfs.status.last_packet_ts_utc = "2026-05-01T10:00:00+00:00";
  int n = 0;
  const auto next_packet = [&] {
    ++n;
    auto s = std::make_shared<core::TelemetrySample>(*msfs.sample);
    s->beacon_on = n % 2 == 0;
    s->lat = 47.0 + n * 1e-5;
    msfs.sample = s;
    Json payload = Json::object();
    for (int i = 0; i < 250; ++i) payload["KEY_" + std::to_string(1000 + i)] = n * 1000 + i;
    msfs.payload = std::make_shared<const Json>(payload);
  };
  const auto measure = [&](const char* what, bool fresh, const std::function<void()>& render) {
    double total = 0, worst = 0;
    const int runs = 20;
    for (int i = 0; i < runs; ++i) {
      if (fresh) next_packet();
      const auto t0 = std::chrono::steady_clock::now();
      render();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      total += ms;
      worst = std::max(worst, ms);
    }
    std::printf("TIMING %-55s mean %.2f ms max %.2f ms\n", what, total / runs, worst);
  };
  rig.window->show_page("sensors");
  measure("all five views, a new packet each (old tick's work)", true, [&] { rig.window->_render_sensor_views(); });
  rig.window->show_page("flight");
  measure("tick render, Flight page shown, new packet each", true, [&] { rig.window->_render_shown_sensor_views(); });
  measure("tick render, Flight page shown, same packet", false, [&] { rig.window->_render_shown_sensor_views(); });
  rig.window->show_page("sensors");
  measure("tick render, Sensors page shown, new packet each", true, [&] { rig.window->_render_shown_sensor_views(); });
  measure("tick render, Sensors page shown, same packet", false, [&] { rig.window->_render_shown_sensor_views(); });
  rig.window->show_page("fenix_debug");
  measure("tick render, Sensor Debug shown, new packet each", true, [&] { rig.window->_render_shown_sensor_views(); });
  measure("tick render, Sensor Debug shown, same packet", false, [&] { rig.window->_render_shown_sensor_views(); });
}
