// The test's own SQLite connection to a spool file, to look at rows and change things behind
// the code under test.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace flyvane_v2::test {

class SpoolPeek {
 public:
  explicit SpoolPeek(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &db_); }
  ~SpoolPeek() { sqlite3_close(db_); }
  SpoolPeek(const SpoolPeek&) = delete;
  SpoolPeek& operator=(const SpoolPeek&) = delete;
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out.emplace_back(text == nullptr ? "NULL" : text);
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::string one(const std::string& sql) {
    const auto values = column(sql);
    return values.empty() ? "<none>" : values.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace flyvane_v2::test
