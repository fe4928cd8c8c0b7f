/*
 * Runs the client as a child process inside a temporary root and collects what it leaves there.
 * The constructor lays out the folders and the variables, the test may add to them, and start()
 * merges them over a filtered copy of the test's own environment. Settings and variables therefore
 * have to be in place before start(). Afterwards the client's output, its logs and the recorded
 * browser calls are read from files under the root, also once the process has ended.
 */
#include "e2e/client_run.hpp"

#include <algorithm>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/files.hpp"

namespace flyvane_v2::test {
namespace fs = std::filesystem;

namespace {

// The end of a log, enough to explain a failure without burying it.
std::string tail_of(const std::string& text, std::size_t max_chars = 6000) {
  // The cut counts bytes, so it may fall inside a multi-byte character; the leading dots show that
  // text was dropped.
  return text.size() <= max_chars ? text : "..." + text.substr(text.size() - max_chars);
}

// Filters out names that would tie the client to the settings, certificates or user folders of the
// machine running the tests. Other names, HOME among them, pass through.
bool inherited(const std::string& name) {
  return !name.starts_with("FLYVANE_") && name != "SSL_CERT_FILE" && name != "CURL_CA_BUNDLE" &&
         name != "XDG_DATA_HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR" &&
         name != "LOCALAPPDATA";
}

}  // namespace

ClientRun::ClientRun() : config_dir_(root_ / "config") {
  for (const char* folder : {"bin", "data", "runtime"}) fs::create_directories(root_ / folder);
  // The XDG rules ask for a runtime folder that its owner alone can access, so the default
  // permissions are replaced, not added to.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // The report page goes to the system browser through xdg-open; this one notes each call.
  const fs::path opener = root_ / "bin" / "xdg-open";
  // "$*" joins the arguments into one line and >> appends, which gives one line per call in call
  // order.
  write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (root_ / "opened.txt").string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  env_["FLYVANE_V2_CONFIG_DIR"] = config_dir_.string();
  env_["XDG_DATA_HOME"] = (root_ / "data").string();
  env_["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
  // The root's bin comes first so that its xdg-open is found before the system's, while other
  // programs still resolve.
  env_["PATH"] = (root_ / "bin").string() + ":" + platform::Env::get_or("PATH", "/usr/local/bin:/usr/bin:/bin");
}

ClientRun::~ClientRun() {
  // Members are destroyed after this body, so the client is stopped and waited for while root_
  // still exists.
  if (child_ && !child_->poll()) {
    child_->kill();
    (void)child_->wait(10.0);
  }
}

void ClientRun::write_settings(const std::string& json) const { write_file(config_dir_ / "launcher_settings.json", json); }

bool ClientRun::start() {
  platform::HiddenLaunchSettings launch;
  // A test that is killed takes its client with it, instead of leaving it on the ports.
  launch.argv = {"/usr/bin/setpriv", "--pdeathsig", "KILL", executable_.string()};
  launch.working_directory = root_.path();
  launch.log_path = root_ / "client_output.log";
  for (const auto& [name, value] : platform::Env::snapshot()) {
    if (inherited(name)) launch.environment[name] = value;
  }
  // Applied second so that the test's choices win over inherited values of the same name.
  for (const auto& [name, value] : env_) launch.environment[name] = value;
  auto spawned = platform::spawn_hidden(launch);
  if (!spawned.ok()) {
    // Goes to the file that report() reads first, so a failed start explains itself like any other
    // failure.
    write_file(root_ / "client_output.log", "could not start " + launch.argv.back() + ": " + spawned.error().message);
    return false;
  }
  child_ = std::move(spawned).value();
  return true;
}

bool ClientRun::running() { return child_ && !child_->poll(); }

std::optional<int> ClientRun::wait_exit(double timeout_sec) {
  if (!child_) return std::nullopt;
  return child_->wait(timeout_sec);
}

std::vector<std::string> ClientRun::opened_urls() const {
  std::vector<std::string> out;
  const std::string opened = read_file(root_ / "opened.txt");
  for (std::string_view line : text::split_lines(opened)) out.emplace_back(line);
  return out;
}

std::vector<std::string> ClientRun::crash_logs() const {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a configuration folder that does not exist gives an empty list instead of
  // an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(config_dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find("crash") != std::string::npos) out.push_back(name);
  }
  return out;
}

std::string ClientRun::report() const {
  std::string out = "--- client output\n" + tail_of(read_file(root_ / "client_output.log")) + "\n";
  std::vector<fs::path> logs;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(config_dir_, ec)) {
    if (entry.path().extension() == ".log") logs.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps reports comparable between runs.
  std::sort(logs.begin(), logs.end());
  for (const fs::path& log : logs) out += "--- " + log.filename().string() + "\n" + tail_of(read_file(log)) + "\n";
  return out;
}

}  // namespace flyvane_v2::test
