// The Sensor Debug detail windows: one top-level window per panel key with its own line
// filter, a read-only text, "Copy All" and "Save to File". A window's text is replaced only
// when what it is to show changed, so the page's redraws twice a second keep the pilot's
// scroll position and selection. Tk thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class WindowKit;

struct SensorDebugWindowHost {
  // The panel's full content (key normalised).
  std::function<std::string(const std::string& panel_key)> content;
  // "Save to File" of a panel (key normalised).
  std::function<void(const std::string& panel_key)> save;
};

class SensorDebugDetailWindows {
 public:
  struct Entry {
    std::string window, text, search_var;
    std::optional<std::string> shown;  // what the text shows now
  };

  SensorDebugDetailWindows(tk::Interp& tk, WindowKit& kit, SensorDebugWindowHost host);
  // Closes the open windows and removes the commands it registered; the filter traces,
  // which Tk keeps, then find nothing to refresh.
  ~SensorDebugDetailWindows();
  SensorDebugDetailWindows(const SensorDebugDetailWindows&) = delete;
  SensorDebugDetailWindows& operator=(const SensorDebugDetailWindows&) = delete;

  // Opens the panel's window, or raises and refreshes the one open.
  void open(std::optional<std::string_view> panel_key);
  // Refreshes one registered window; nothing for a key without one.
  void render(std::optional<std::string_view> panel_key);
  // Refreshes every registered window; one closed meanwhile is skipped.
  void render_all();
  // The close request: destroys the window and forgets its entry.
  void close(const std::string& panel_key);

  [[nodiscard]] const std::map<std::string, Entry>& entries() const { return entries_; }
  [[nodiscard]] std::vector<std::string> keys() const;

  // The text view's operations; the selection and select-all answer "break".
  void copy_all(const std::string& text);
  std::string copy_selection(const std::string& text);
  std::string select_all(const std::string& text);

 private:
  void build(const std::string& key);
  tk::Interp* tk_;
  WindowKit* kit_;
  SensorDebugWindowHost host_;
  std::map<std::string, Entry> entries_;
  std::size_t next_window_ = 0;
  std::vector<std::string> commands_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace flyvane_v2::launcher
