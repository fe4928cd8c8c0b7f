#include "flyvane_v2/base/result.hpp"

#include <gtest/gtest.h>

#include <variant>

#include <memory>
#include <string>
#include <utility>

namespace flyvane_v2 {
namespace {

Result<std::string> lookup(bool found) {
  if (!found) return Error{"KeyError", "'missing'"};
  return "present";  // converts to the value type
}

TEST(Result, HoldsTheValueOnSuccess) {
  Result<std::string> r = lookup(true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "present");
  EXPECT_EQ(*r, "present");
  EXPECT_EQ(r->size(), 7u);
  EXPECT_EQ(r.value_or("fallback"), "present");
  r->append("!");  // the value is the Result's own, not a copy
  EXPECT_EQ(*r, "present!");
  const std::string taken = std::move(r).value();
  EXPECT_EQ(taken, "present!");
}

TEST(Result, HoldsTheErrorOnFailure) {
  Result<std::string> r = lookup(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind_name, "KeyError");
  EXPECT_EQ(r.error().describe(), "KeyError: 'missing'");
  EXPECT_EQ(r.value_or("fallback"), "fallback");
  const Error taken = std::move(r).error();
  EXPECT_EQ(taken.message, "'missing'");
}

TEST(Result, CarriesMoveOnlyValues) {
  const auto make = [](int n) -> Result<std::unique_ptr<int>> {
    if (n < 0) return Error{"ValueError", "negative"};
    return std::make_unique<int>(n);
  };
  Result<std::unique_ptr<int>> r = make(7);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(**r, 7);
  std::unique_ptr<int> owned = std::move(r).value();
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(*owned, 7);

  Result<std::unique_ptr<int>> moved = make(-1);
  Result<std::unique_ptr<int>> target = std::move(moved);
  ASSERT_FALSE(target.ok());
  EXPECT_EQ(target.error().message, "negative");
}

TEST(ResultDeathTest, AskingTheWrongSideNeverReadsIt) {
  // A debug build stops at the assertion; a release build throws instead of reading the
  // other member (gtest counts an exception out of a death test as no death, so the
  // release form is checked as a throw).
  const Result<int> failed = Error{"OSError", "x"};
  const Result<int> succeeded = 1;
#ifdef NDEBUG
  EXPECT_THROW((void)failed.value(), std::bad_variant_access);
  EXPECT_THROW((void)succeeded.error(), std::bad_variant_access);
#else
  EXPECT_DEATH((void)failed.value(), "");
  EXPECT_DEATH((void)succeeded.error(), "");
#endif
}

}  // namespace
}  // namespace flyvane_v2
