// Row makers the members' hand-written sensor tables share. Templates over the row type, so
// the framework's definitions and the PMDG 777's own rows are written alike.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace flyvane_v2::core {

// A sensor the connector offers no source for: its absence reads "unsupported" (or the given
// support), never off.
template <class Row>
[[nodiscard]] Row unsourced_row(std::string name, std::string group, std::string meaning,
                                std::string required = "analysis", std::string evidence = "no_connector_source",
                                std::vector<std::string> consumers = {"diagnostics"},
                                std::string support_when_missing = "unsupported") {
  return Row{.name = std::move(name),
             .group = std::move(group),
             .meaning = std::move(meaning),
             .required = std::move(required),
             .consumers = std::move(consumers),
             .evidence = std::move(evidence),
             .support_when_missing = std::move(support_when_missing)};
}

// One name and meaning per engine 1 and 2 for each stem, in stem order: '%' in both texts is
// the engine number.
struct PerEngineStem {
  const char* name;
  const char* meaning;
};
template <class Make>
void per_engine_rows(std::initializer_list<PerEngineStem> stems, Make make) {
  for (const PerEngineStem& stem : stems) {
    for (const char* engine : {"1", "2"}) {
      std::string name = stem.name;
      std::string meaning = stem.meaning;
      name.replace(name.find('%'), 1, engine);
      meaning.replace(meaning.find('%'), 1, engine);
      make(std::move(name), std::move(meaning));
    }
  }
}

}  // namespace flyvane_v2::core
