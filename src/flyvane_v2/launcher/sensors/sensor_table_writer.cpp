#include "flyvane_v2/launcher/sensors/sensor_table_writer.hpp"

#include <algorithm>

#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {

std::vector<std::string> shown_cells(const TextRow& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const std::string& cell : row) out.push_back(display_text(cell));
  return out;
}

}  // namespace

const SensorTableWriter::Entry* SensorTableWriter::entry(const std::string& table) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.table == table; });
  return it == entries_.end() ? nullptr : &*it;
}

void SensorTableWriter::render(const std::string& table, const std::vector<TextRow>& rows) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.table == table; });
  static const std::vector<TextRow> kNoRows;
  const std::vector<TextRow>& cached = it == entries_.end() ? kNoRows : it->rows;
  if (rows == cached) return;

  std::vector<std::string> ids;
  if (rows.size() != cached.size()) {
    const std::string children = tk_->call({table, "children", ""});
    if (!children.empty()) tk_->call({table, "delete", children});
    ids.reserve(rows.size());
    for (const TextRow& row : rows) ids.push_back(tk_->call_with_list({table, "insert", "", "end", "-values"}, shown_cells(row)));
  } else {
    ids = it->item_ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] != cached[i]) tk_->call_with_list({table, "item", ids[i], "-values"}, shown_cells(rows[i]));
    }
  }
  if (it == entries_.end()) {
    if (entries_.size() >= MAX_TABLES) entries_.erase(entries_.begin());
    entries_.push_back({table, rows, std::move(ids)});
  } else {
    it->rows = rows;
    it->item_ids = std::move(ids);
  }
}

}  // namespace flyvane_v2::launcher
