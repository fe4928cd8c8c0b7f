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
  ~SensorTableWriter();
  SensorTableWriter(const SensorTableWriter&) = delete;
  SensorTableWriter& operator=(const SensorTableWriter&) = delete;

  // The cells of column `column` (its index) of `table` break between words onto further
  // lines where they are wider than the column, and the rows of the table's own ttk style
  // `style` grow to the most lines a cell needs; written again whenever the table's width
  // changes. What the rows hold is unchanged: only the shown text breaks.
  void wrap_column(const std::string& table, const std::string& style, std::size_t column);

  // Equal rows: no widget call. Same count: one item update per changed row (and, for a
  // table with a wrapped column, its row height and the text measures). Another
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
  struct Wrap {
    std::string table, style;
    std::size_t column = 0;
    std::vector<std::size_t> row_lines;  // the lines each row's wrapped cell takes, as written
  };
  [[nodiscard]] Wrap* wrap_of(const std::string& table);
  // Row `index` of `table` as the table shows it.
  std::vector<std::string> shown_cells(const std::string& table, const TextRow& row, std::size_t index);
  void write_all(const Entry& entry);
  void fit_row_height(Wrap& wrap, std::size_t rows);

  tk::Interp* tk_;
  std::vector<Entry> entries_;  // insertion order
  std::vector<Wrap> wraps_;
  std::vector<std::string> commands_;
};

}  // namespace flyvane_v2::launcher
