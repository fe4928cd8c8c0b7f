#include "flyvane_v2/launcher/kit/window_shell.hpp"

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

std::string TkShellRoot::tk_scaling() { return interp_->call({"tk", "scaling"}); }

std::string TkShellRoot::window_id() { return interp_->call({"winfo", "id", "."}); }

std::string site_url(std::string_view server_address, std::string_view default_site, std::string_view path) {
  std::string base = text::strip(server_address);
  if (base.empty()) base = std::string(default_site);
  if (!base.ends_with("/")) base += "/";
  while (path.starts_with("/")) path.remove_prefix(1);
  // The usual URL join; an address it cannot resolve against keeps the plain concatenation.
  if (std::optional<std::string> joined = url::resolve(base, path)) return *joined;
  return base + std::string(path);
}

std::unique_ptr<WindowShell> make_platform_window_shell(tk::Interp& /*root*/, WindowShellOptions /*options*/) {
  throw std::runtime_error("WindowsWindowShell is available only on Windows");
}

}  // namespace flyvane_v2::launcher
