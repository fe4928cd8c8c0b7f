// Evidence as a sample's text writes it, for tests that compare what a record writes.
#pragma once

#include <string>

#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::test {

[[nodiscard]] inline std::string written(const core::Evidence& evidence) {
  pyjson::TextWriter writer;
  evidence.write_json(writer);
  return writer.take();
}

}  // namespace flyvane_v2::test
