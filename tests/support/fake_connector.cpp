// A stand-in for the MSFS connector, started as a real child by the process and launcher
// tests. It prints its argv as one JSON line, then what the test asks through
// FAKE_CONNECTOR_MODE:
//   probe        one more JSON line: cwd, own process group, open descriptors, stdin at EOF,
//                whether the secret variables reached it; then exits 0
//   exit         exits with FAKE_CONNECTOR_EXIT_CODE (default 0) at once, silently
//   missing_dll  prints a missing-DLL message and exits 1
//   run          runs until a signal ends it
//   ignore_term  ignores SIGTERM and runs until killed
//   late_exit    runs FAKE_CONNECTOR_DELAY_MS, then exits with FAKE_CONNECTOR_EXIT_CODE
//   stream       sends one connector packet (identity block with the --managed-launch-id,
//                a rising sequence, a title and a latitude) to --host:--port every 50 ms,
//                until a signal ends it
// A file "fake_mode" in the working folder (the executable's folder) overrides the mode and
// the exit code ("<mode> [<code>]"), so two copies in two folders can behave differently.
//   store        writes FAKE_CONNECTOR_STORE_TEXT to --reconnect-diagnostics-path, then runs
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "argv_option.hpp"
#include "json_quoted.hpp"

namespace {

using flyvane_v2::test::argv_option;

using flyvane_v2::test::json_quoted;

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void sleep_forever() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = "[";
  for (int i = 0; i < argc; ++i) line += (i ? "," : "") + json_quoted(argv[i]);
  std::printf("%s]\n", line.c_str());
  std::fflush(stdout);

  std::string mode = env_or("FAKE_CONNECTOR_MODE", "exit");
  int code = std::atoi(env_or("FAKE_CONNECTOR_EXIT_CODE", "0").c_str());
  if (FILE* file = std::fopen("fake_mode", "r")) {
    char word[64] = {};
    int file_code = 0;
    const int read = std::fscanf(file, "%63s %d", word, &file_code);
    std::fclose(file);
    if (read >= 1) mode = word;
    if (read == 2) code = file_code;
  }
  if (mode == "probe") {
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    std::string fds = "[";
    if (DIR* dir = opendir("/proc/self/fd")) {
      const int own = dirfd(dir);
      bool first = true;
      while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        fds += (first ? "" : ",") + std::string(entry->d_name);
        first = false;
      }
      closedir(dir);
    }
    fds += "]";
    char byte = 0;
    const bool stdin_eof = read(STDIN_FILENO, &byte, 1) == 0;
    std::printf("{\"cwd\":%s,\"own_group\":%s,\"fds\":%s,\"stdin_eof\":%s,\"api_key\":%s,\"pilot_key\":%s,\"kept\":%s}\n",
                json_quoted(cwd).c_str(), getpgrp() == getpid() ? "true" : "false", fds.c_str(),
                stdin_eof ? "true" : "false", std::getenv("FLYVANE_API_KEY") ? "true" : "false",
                std::getenv("FLYVANE_PILOT_KEY") ? "true" : "false", json_quoted(env_or("FAKE_CONNECTOR_KEPT", "")).c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "probe done\n");
    return 0;
  }
  if (mode == "exit") return code;
  if (mode == "missing_dll") {
    std::fprintf(stderr, "System.DllNotFoundException: Unable to load DLL 'SimConnect.dll'\n");
    return 1;
  }
  if (mode == "run") sleep_forever();
  if (mode == "ignore_term") {
    signal(SIGTERM, SIG_IGN);
    std::fprintf(stderr, "ignoring SIGTERM\n");
    sleep_forever();
  }
  if (mode == "late_exit") {
    usleep(static_cast<useconds_t>(std::atoi(env_or("FAKE_CONNECTOR_DELAY_MS", "500").c_str())) * 1000U);
    return code;
  }
  if (mode == "store") {
    const std::string path = argv_option(argc, argv, "--reconnect-diagnostics-path");
    if (FILE* file = std::fopen(path.c_str(), "w")) {
      std::fputs(env_or("FAKE_CONNECTOR_STORE_TEXT", "{}").c_str(), file);
      std::fclose(file);
    }
    sleep_forever();
  }
  if (mode == "stream") {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv_option(argc, argv, "--port").c_str())));
    inet_pton(AF_INET, argv_option(argc, argv, "--host").c_str(), &to.sin_addr);
    const std::string launch_id = argv_option(argc, argv, "--managed-launch-id");
    // A connector identity block as a real connector sends it, carrying the launch id.
    const std::string identity =
        "{\"schema\":\"flyvane_v2.msfs_connector_identity.v1\",\"connector_instance_id\":\"fake-connector-" +
        std::to_string(getpid()) + "\",\"pid\":" + std::to_string(getpid()) +
        ",\"connector_version\":\"2.4.0\",\"process_start_utc\":\"2026-12-19T08:00:00Z\","
        "\"executable_basename\":\"msfs_connector.exe\",\"executable_path_fingerprint\":\"0123456789abcdef\","
        "\"connector_build_fingerprint\":\"build-7f3a\",\"client_version\":" +
        json_quoted(argv_option(argc, argv, "--client-version")) + ",\"managed_launch_id\":" + json_quoted(launch_id) +
        ",\"managed_by_launcher\":" + (launch_id.empty() ? "false" : "true") + ",\"target_host\":" +
        json_quoted(argv_option(argc, argv, "--host")) + ",\"target_port\":" + argv_option(argc, argv, "--port") + "}";
    for (long seq = 1;; ++seq) {
      const std::string packet = "{\"connector_identity\":" + identity + ",\"connector_packet_sequence\":" +
                                 std::to_string(seq) + ",\"TITLE\":\"Fake\",\"PLANE LATITUDE\":47.5}";
      (void)sendto(sock, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      usleep(50'000);
    }
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
