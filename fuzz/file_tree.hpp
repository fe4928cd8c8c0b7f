// A fuzz input read as a small folder tree, for the targets whose reader walks a folder
// another program (or an older client, or a damaged disk) may have written. The input is a
// list of entries, each a header line "@@ KIND PATH" followed by its content up to the next
// header line (the last line feed before a header belongs to the header). KIND is
//   file  a regular file holding the content,
//   dir   a folder (no content),
//   link  a symbolic link to the content's first line,
//   fifo  a named pipe (a reader that opens it without care would hang),
// or a kind the target makes bytes for itself (a gzip member, say). PATH is relative;
// one with "..", an absolute one or one that runs through a link already made is left out,
// so the tree never reaches past its folder while it is written. Links may point anywhere:
// that is what the target's reader must survive.
//
// Beside the tree lies a folder the reader must never change: a link in the tree may point
// into it, and the target checks its snapshot after each input.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "scratch_folder.hpp"

namespace flyvane_v2::fuzz {

struct TreeEntry {
  std::string kind;
  std::string path;
  std::string content;
};

// The entries of `input`, in order. Text before the first header is ignored.
[[nodiscard]] inline std::vector<TreeEntry> tree_entries(std::string_view input) {
  std::vector<TreeEntry> entries;
  std::size_t at = 0;
  const auto header_at = [&input](std::size_t from) {
    std::size_t found = input.find("@@ ", from);
    while (found != std::string_view::npos && found != 0 && input[found - 1] != '\n') found = input.find("@@ ", found + 1);
    return found;
  };
  at = header_at(0);
  while (at != std::string_view::npos) {
    const std::size_t line_end = std::min(input.find('\n', at), input.size());
    const std::string_view header = input.substr(at + 3, line_end - at - 3);
    const std::size_t space = header.find(' ');
    TreeEntry entry;
    entry.kind = std::string(header.substr(0, space));
    entry.path = space == std::string_view::npos ? std::string() : std::string(header.substr(space + 1));
    const std::size_t body = std::min(line_end + 1, input.size());
    const std::size_t next = header_at(body);
    std::size_t end = next == std::string_view::npos ? input.size() : next;
    if (next != std::string_view::npos && end > body && input[end - 1] == '\n') --end;
    entry.content = std::string(input.substr(body, end > body ? end - body : 0));
    entries.push_back(std::move(entry));
    at = next;
  }
  return entries;
}

// The part of the tree a relative path may name: every component a plain name, every
// existing parent a real folder (never a link made by an earlier entry).
[[nodiscard]] inline bool tree_path_inside(const std::filesystem::path& root, const std::string& relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos) return false;
  std::filesystem::path at = root;
  const std::filesystem::path path(relative);
  for (auto it = path.begin(); it != path.end(); ++it) {
    const std::string part = it->string();
    if (part.empty() || part == "." || part == "..") return false;
    if (std::next(it) == path.end()) break;
    at /= part;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::symlink_status(at, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return false;
  }
  return true;
}

// Writes the entries under `root` (made empty first). `make` gives the bytes of a kind the
// target knows, nullopt for one it does not (left out). Entries the file system refuses
// (a name too long, a path taken) are left out too.
using TreeBytes = std::function<std::optional<std::string>(std::string_view kind, std::string_view content)>;
inline void write_tree(const std::filesystem::path& root, std::string_view input, const TreeBytes& make = {}) {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::create_directories(root, ec);
  for (const TreeEntry& entry : tree_entries(input)) {
    if (!tree_path_inside(root, entry.path)) continue;
    const std::filesystem::path path = root / entry.path;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) continue;
    if (entry.kind == "dir") {
      std::filesystem::create_directory(path, ec);
    } else if (entry.kind == "link") {
      std::filesystem::create_symlink(entry.content.substr(0, entry.content.find('\n')), path, ec);
    } else if (entry.kind == "fifo") {
      (void)::mkfifo(path.c_str(), 0600);
    } else {
      std::optional<std::string> bytes;
      if (entry.kind == "file") {
        bytes = entry.content;
      } else if (make) {
        bytes = make(entry.kind, entry.content);
      }
      if (!bytes) continue;
      const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
      if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) continue;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }
  }
}

// Every entry under `folder` (links not followed) with its kind and, for a file, its bytes:
// what the target compares before and after the reader ran.
[[nodiscard]] inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Lexically: a link must be named where it lies, not where it points.
    const std::string name = it->path().lexically_relative(folder).string();
    std::error_code entry_ec;
    const std::filesystem::file_status status = it->symlink_status(entry_ec);
    if (std::filesystem::is_symlink(status)) {
      out[name] = "link:" + std::filesystem::read_symlink(it->path(), entry_ec).string();
    } else if (std::filesystem::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      out[name] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      out[name] = "other";
    }
  }
  return out;
}

// The first entry two snapshots disagree on, with both its forms ("" when they agree): what a
// target names when a folder changed that should not have.
[[nodiscard]] inline std::string first_difference(const std::map<std::string, std::string>& before,
                                                  const std::map<std::string, std::string>& after) {
  const auto form = [](const std::map<std::string, std::string>& snapshot, const std::string& name) {
    const auto found = snapshot.find(name);
    return found == snapshot.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
  };
  std::set<std::string> names;
  for (const auto& [name, value] : before) names.insert(name);
  for (const auto& [name, value] : after) names.insert(name);
  for (const std::string& name : names) {
    const std::optional<std::string> was = form(before, name);
    const std::optional<std::string> is = form(after, name);
    if (was == is) continue;
    return name + ": " + (was ? was->substr(0, 80) : "(absent)") + " -> " + (is ? is->substr(0, 80) : "(absent)");
  }
  return "";
}

// The folder no reader may change: made once per run with a file, a folder and a
// session-shaped folder inside (a link in the tree may name any of them).
inline void make_guarded_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder / "0123456789abcdef01234567" / "chunks", ec);
  std::ofstream(folder / "keep.txt") << "outside the tree\n";
  std::ofstream(folder / "0123456789abcdef01234567" / "session.json") << "{}\n";
}

// One tree target's run: its scratch folder (scratch_folder.hpp) holding the tree's folder
// and the guarded folder "outside" beside it. Make it in LLVMFuzzerInitialize.
class TreeRun {
 public:
  TreeRun(std::string_view prefix, std::string_view tree)
      : tree_(run_folder(prefix) / std::string(tree)), outside_(run_folder(prefix) / "outside") {
    make_guarded_folder(outside_);
  }

  // Writes the input's tree (write_tree) and notes the guarded folder as it stands.
  const std::filesystem::path& write(const std::uint8_t* data, std::size_t size, const TreeBytes& make = {}) {
    write_tree(tree_, std::string_view(reinterpret_cast<const char*>(data), size), make);
    outside_before_ = folder_snapshot(outside_);
    return tree_;
  }
  // How the guarded folder changed since write(): "" when it did not.
  [[nodiscard]] std::string outside_changed() const { return first_difference(outside_before_, folder_snapshot(outside_)); }
  [[nodiscard]] const std::filesystem::path& tree() const noexcept { return tree_; }
  [[nodiscard]] std::filesystem::path scratch() const { return tree_.parent_path(); }

 private:
  std::filesystem::path tree_;
  std::filesystem::path outside_;
  std::map<std::string, std::string> outside_before_;
};

}  // namespace flyvane_v2::fuzz
