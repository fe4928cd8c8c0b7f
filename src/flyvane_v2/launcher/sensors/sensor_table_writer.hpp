// The one writer of the Sensors and Sensor Debug tables: a table is made to show exactly the
// given rows while only what differs is touched, so item ids, the selection and the scroll
// position survive the redraws twice a second. Tk thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "flyvane_v2/launcher/sensors/sensor_view_text.hpp"

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class SensorTableWriter {
 public:
  static constexpr std::size_t MAX_TABLES = 8;

  explicit SensorTableWriter(tk::Interp& tk) : tk_(&tk) {}

  // Equal rows: no widget call. Same count: one item update per changed row. Another
  // count: every top-level item deleted and the rows inserted again. A table written the
  // first time while MAX_TABLES tables are remembered forgets the first remembered one.
  // Widget errors reach the caller.
  void render(const std::string& table, const std::vector<TextRow>& rows);

  // The rows and item ids remembered for `table`, or null.
  struct Entry {
    std::string table;
    std::vector<TextRow> rows;
    std::vector<std::string> item_ids;
  };
  [[nodiscard]] const Entry* entry(const std::string& table) const;
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

 private:
  tk::Interp* tk_;
  std::vector<Entry> entries_;  // insertion order
};

}  // namespace flyvane_v2::launcher
