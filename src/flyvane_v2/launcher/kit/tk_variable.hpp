// One Tk variable of the window: a global Tcl variable that the pages' labels show and the
// pilot's entries and check buttons edit. Tk thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

// One Tk variable of the window (a global Tcl variable of its own name).
class TkVariable {
 public:
  enum class Kind { text, flag, integer };
  // Created with its first value; an empty `initial` of a flag or an integer is false / 0.
  TkVariable(tk::Interp& interp, std::string name, Kind kind, std::string_view initial = {});
  // Unsets the variable, which also removes its traces (they refer to their window).
  ~TkVariable();
  TkVariable(const TkVariable&) = delete;
  TkVariable& operator=(const TkVariable&) = delete;
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string get_text() const;
  [[nodiscard]] bool get_flag() const;
  [[nodiscard]] std::int64_t get_int() const;
  void set(std::string_view text);
  // A literal is text: without this overload it would convert to bool and write "1".
  void set(const char* text) { set(std::string_view(text)); }
  void set(bool flag);
  void set(std::int64_t value);
  // A shown text: written only when it differs from the one held (Interp::show_text).
  void show(std::string_view text);
  void trace_write(std::function<void()> fn);

 private:
  tk::Interp* interp_;
  std::string name_;
  Kind kind_;
};

}  // namespace flyvane_v2::launcher
