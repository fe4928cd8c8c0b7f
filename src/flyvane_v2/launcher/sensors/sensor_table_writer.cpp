/*
 * Keeps Treeview tables equal to the rows given to render while making few Tk calls. render
 * compares the new rows with those remembered in entries_, updates or rebuilds the items, and then
 * remembers the result. For a table set up by wrap_column, shown_cells also breaks one cell to the
 * column's current width and records its line count, from which fit_row_height sets the row height
 * once the rows are written. A <Configure> event repeats both steps through write_all, using the
 * remembered rows. The comparison holds only while no other code edits these tables.
 */
#include "flyvane_v2/launcher/sensors/sensor_table_writer.hpp"

#include <algorithm>
#include <cstdlib>

#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {

// Width in pixels as Tk would draw it. Each call is a trip into the interpreter.
long measure(tk::Interp& tk, const std::string& font, const std::string& text) {
  return std::strtol(tk.call({"font", "measure", font, text}).c_str(), nullptr, 10);
}

// `text` broken between words into lines of at most `width` pixels; a word wider than that
// keeps a line of its own.
std::string wrapped(tk::Interp& tk, const std::string& font, const std::string& text, long width,
                    std::size_t& lines) {
  std::string out, line;
  std::size_t count = 1;
  std::size_t start = 0;
  // The `<=` gives empty text one pass and keeps a trailing space. If `width` fits "one two" but
  // not "one two three", the third word closes the first line and the result is "one two\nthree"
  // with a count of 2.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string word = text.substr(start, end - start);
    const std::string longer = line.empty() ? word : line + " " + word;
    // An empty line takes its word unmeasured, which is how an overlong word gets through instead
    // of producing a blank line.
    if (!line.empty() && measure(tk, font, longer) > width) {
      out += line + "\n";
      ++count;
      line = word;
    } else {
      line = longer;
    }
    start = end + 1;
  }
  lines = std::max(lines, count);
  return out + line;
}

// A cell's own padding takes a few pixels of its column.
constexpr long kCellPadding = 8;

}  // namespace

// The commands capture `this`, so they must not outlive the writer; the interpreter in turn must
// still exist here.
SensorTableWriter::~SensorTableWriter() {
  for (const std::string& command : commands_) tk_->remove_command(command);
}

// Call this before the first render: rows already shown stay unbroken until they change or the
// table is resized. `style` must not be shared with another table, because its row height is
// changed.
void SensorTableWriter::wrap_column(const std::string& table, const std::string& style, std::size_t column) {
  tk_->call({table, "configure", "-style", style});
  wraps_.push_back({table, style, column, {}});
  // The entry is looked up by name on each event, since entries_ can shift and the table may not
  // have been rendered yet. The "+" in the binding adds to the handlers already there instead of
  // replacing them.
  commands_.push_back(tk_->add_command([this, table](const std::vector<std::string>&) {
    if (const Entry* written = entry(table)) write_all(*written);
    return std::string();
  }));
  // Bound after the table's column layout, which sets the widths this reads.
  tk_->call({"bind", table, "<Configure>", "+" + commands_.back()});
}

// The pointer goes stale when wrap_column adds another table.
SensorTableWriter::Wrap* SensorTableWriter::wrap_of(const std::string& table) {
  const auto it = std::find_if(wraps_.begin(), wraps_.end(), [&](const Wrap& w) { return w.table == table; });
  return it == wraps_.end() ? nullptr : &*it;
}

// Besides returning the cells, this stores the row's line count in the table's Wrap, so
// fit_row_height must follow once the rows are written.
std::vector<std::string> SensorTableWriter::shown_cells(const std::string& table, const TextRow& row,
                                                        std::size_t index) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const std::string& cell : row) out.push_back(display_text(cell));
  Wrap* wrap = wrap_of(table);
  if (wrap == nullptr || wrap->column >= out.size()) return out;
  // The Wrap holds an index, so the name is taken from the widget. Splitting at spaces relies on
  // column names being single plain words.
  const std::vector<std::string> columns = [&] {
    std::vector<std::string> names;
    const std::string list = tk_->call({table, "cget", "-columns"});
    for (std::size_t start = 0; start < list.size();) {
      const std::size_t end = std::min(list.find(' ', start), list.size());
      if (end > start) names.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return names;
  }();
  if (wrap->column >= columns.size()) return out;
  const long width =
      std::strtol(tk_->call({table, "column", columns[wrap->column], "-width"}).c_str(), nullptr, 10) - kCellPadding;
  std::string font = tk_->call({"ttk::style", "lookup", wrap->style, "-font"});
  if (font.empty()) font = "TkDefaultFont";
  std::size_t lines = 1;
  // A column no wider than its padding leaves the text unbroken and counts as one line.
  if (width > 0) out[wrap->column] = wrapped(*tk_, font, out[wrap->column], width, lines);
  if (wrap->row_lines.size() <= index) wrap->row_lines.resize(index + 1, 1);
  wrap->row_lines[index] = lines;
  return out;
}

void SensorTableWriter::fit_row_height(Wrap& wrap, std::size_t rows) {
  // Dropping the counts of removed rows lets the height shrink again after a long row is gone.
  wrap.row_lines.resize(rows, 1);
  std::size_t lines = 1;
  for (const std::size_t row : wrap.row_lines) lines = std::max(lines, row);
  std::string font = tk_->call({"ttk::style", "lookup", wrap.style, "-font"});
  if (font.empty()) font = "TkDefaultFont";
  const long linespace = std::strtol(tk_->call({"font", "metrics", font, "-linespace"}).c_str(), nullptr, 10);
  // The floor comes from the shared style, not from `wrap.style`, which holds the result of the
  // previous fit and would keep the rows from shrinking.
  const long base = std::strtol(tk_->call({"ttk::style", "lookup", "Cockpit.Treeview", "-rowheight"}).c_str(), nullptr, 10);
  // A ttk style has one height for all its rows, so the tallest cell decides. Three lines at a
  // linespace of 15 need 3 * 15 + 8 = 53 pixels.
  const long height = std::max(base, static_cast<long>(lines) * linespace + kCellPadding);
  tk_->call({"ttk::style", "configure", wrap.style, "-rowheight", std::to_string(height)});
}

// Rewrites the values of existing items without inserting or deleting, so ids and selection stay.
void SensorTableWriter::write_all(const Entry& written) {
  Wrap* wrap = wrap_of(written.table);
  if (wrap == nullptr) return;
  for (std::size_t i = 0; i < written.rows.size() && i < written.item_ids.size(); ++i) {
    tk_->call_with_list({written.table, "item", written.item_ids[i], "-values"},
                        shown_cells(written.table, written.rows[i], i));
  }
  fit_row_height(*wrap, written.rows.size());
}

const SensorTableWriter::Entry* SensorTableWriter::entry(const std::string& table) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.table == table; });
  return it == entries_.end() ? nullptr : &*it;
}

void SensorTableWriter::render(const std::string& table, const std::vector<TextRow>& rows) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.table == table; });
  static const std::vector<TextRow> kNoRows;
  // An unknown table counts as having no rows, so rendering zero rows to it returns at once and
  // remembers nothing.
  const std::vector<TextRow>& cached = it == entries_.end() ? kNoRows : it->rows;
  if (rows == cached) return;

  std::vector<std::string> ids;
  if (rows.size() != cached.size()) {
    // The widget is asked for its items, so a table that was forgotten is still emptied properly.
    const std::string children = tk_->call({table, "children", ""});
    if (!children.empty()) tk_->call({table, "delete", children});
    ids.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ids.push_back(tk_->call_with_list({table, "insert", "", "end", "-values"}, shown_cells(table, rows[i], i)));
    }
  } else {
    // `it` is valid here: equal counts with differing rows mean the remembered rows are not empty.
    ids = it->item_ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] != cached[i]) {
        tk_->call_with_list({table, "item", ids[i], "-values"}, shown_cells(table, rows[i], i));
      }
    }
  }
  if (Wrap* wrap = wrap_of(table)) fit_row_height(*wrap, rows.size());
  // Remembered only after the widget calls, so a render that throws does not count its rows as
  // shown.
  if (it == entries_.end()) {
    if (entries_.size() >= MAX_TABLES) entries_.erase(entries_.begin());
    entries_.push_back({table, rows, std::move(ids)});
  } else {
    it->rows = rows;
    it->item_ids = std::move(ids);
  }
}

}  // namespace flyvane_v2::launcher
