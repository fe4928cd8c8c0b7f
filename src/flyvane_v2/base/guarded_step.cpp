#include "flyvane_v2/base/guarded_step.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace flyvane_v2 {

void log_contained(const LogSink& sink, std::string_view line) noexcept {
  if (!sink) return;
  try {
    sink(line);
  } catch (...) {
    // Nothing left to tell it to: the line is lost, the work goes on.
  }
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string current_exception_type_name() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown";
  int status = 0;
  char* text = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && text != nullptr) ? std::string(text) : std::string(type->name());
  std::free(text);
  return out;
}

std::string current_exception_bare_type_name() {
  std::string name = current_exception_type_name();
  const std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

namespace detail {

void report_step_failure(std::string_view step_name, const LogSink& sink, StepFailureCounter* failures) noexcept {
  if (failures != nullptr) failures->record_failure();
  if (!sink) return;
  try {
    const std::string error = current_exception_text();
    std::string line;
    line.reserve(step_name.size() + error.size() + 16);
    line.append(step_name).append(" failed safely: ").append(error);
    log_contained(sink, line);
  } catch (...) {
    // No memory for the line (or the exception's what() threw): the failure stays counted.
  }
}

}  // namespace detail
}  // namespace flyvane_v2
