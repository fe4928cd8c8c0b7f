/*
 * Checks how one argument type takes in a profile given as a record, a JSON value, text or nothing
 * at all. Static assertions settle at compile time which sources may be converted, and a table
 * test settles at run time which kind each source is filed under and which accessor then answers.
 * The closing expectations compare addresses, so the sources are named locals that outlive the
 * handles built from them.
 */
#include "flyvane_v2/core/profiles/profile_argument.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"

namespace flyvane_v2::adapters {
namespace {

// A handle that points into its argument must not be made from a temporary: it would
// dangle once the full expression ends.
static_assert(std::is_constructible_v<ProfileArgument, const std::string&>);
static_assert(std::is_constructible_v<ProfileArgument, const Json&>);
static_assert(std::is_constructible_v<ProfileArgument, const core::AircraftProfile&>);
static_assert(!std::is_constructible_v<ProfileArgument, std::string>);
static_assert(!std::is_constructible_v<ProfileArgument, std::string&&>);
static_assert(!std::is_constructible_v<ProfileArgument, Json>);
// A const rvalue cannot bind to Json&& but does bind to const Json&, so refusing plain rvalues
// would still let this form through.
static_assert(!std::is_constructible_v<ProfileArgument, const Json&&>);
static_assert(!std::is_constructible_v<ProfileArgument, core::AircraftProfile>);
// Views and literals stay accepted: they own nothing to lose.
static_assert(std::is_convertible_v<std::string_view, ProfileArgument>);
// Convertible is stricter than constructible: it asks for an implicit conversion, so a caller can
// pass these forms straight to a parameter.
static_assert(std::is_convertible_v<const char*, ProfileArgument>);
static_assert(std::is_convertible_v<std::nullptr_t, ProfileArgument>);

TEST(ProfileArgument, KindOfEachForm) {
  core::AircraftProfile record;
  const Json mapping = Json::object({{"name", "fenix"}});
  const Json text = "pmdg737";
  const Json null = nullptr;
  const Json number = 42;
  const Json list = Json::array({"toliss"});
  const std::string name = "a2a_pa24";
  // This has to be filed as none before a string_view is built from it, because measuring the
  // length of a null pointer is undefined.
  const char* no_text = nullptr;
  struct Row {
    const char* label;
    ProfileArgument argument;
    ProfileArgument::Kind kind;
    std::string_view name;
  };
  const Row rows[] = {
      {"default", {}, ProfileArgument::Kind::none, ""},
      {"nullptr", nullptr, ProfileArgument::Kind::none, ""},
      {"null char pointer", no_text, ProfileArgument::Kind::none, ""},
      {"record", record, ProfileArgument::Kind::record, ""},
      {"json object", mapping, ProfileArgument::Kind::mapping, ""},
      {"json text", text, ProfileArgument::Kind::name, "pmdg737"},
      {"json null", null, ProfileArgument::Kind::none, ""},
      {"json number", number, ProfileArgument::Kind::other, ""},
      {"json list", list, ProfileArgument::Kind::other, ""},
      {"string", name, ProfileArgument::Kind::name, "a2a_pa24"},
      {"literal", "fenix", ProfileArgument::Kind::name, "fenix"},
      {"empty literal", "", ProfileArgument::Kind::name, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.argument.kind(), row.kind);
    // An empty name does not show that nothing was given: nullptr and the empty literal both yield
    // "", and kind() tells them apart.
    EXPECT_EQ(row.argument.name(), row.name);
    EXPECT_EQ(row.argument.record() != nullptr, row.kind == ProfileArgument::Kind::record);
    EXPECT_EQ(row.argument.mapping() != nullptr, row.kind == ProfileArgument::Kind::mapping);
  }
  // The handle points at its argument, never at a copy.
  EXPECT_EQ(ProfileArgument(mapping).mapping(), &mapping);
  EXPECT_EQ(ProfileArgument(record).record(), &record);
  // Equal text would also hold for a copy; equal data pointers would not.
  EXPECT_EQ(ProfileArgument(name).name().data(), name.data());
}

}  // namespace
}  // namespace flyvane_v2::adapters
