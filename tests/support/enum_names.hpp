// Checks a vocabulary's name table (base/enum_names.hpp) against the texts a test lists.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/enum_names.hpp"

namespace flyvane_v2::test {

// `rows` lists every member with its text: a table longer or shorter than the list fails,
// each text reads back as its member and only exactly (a capitalised text is no member).
template <class E>
void expect_name_table(std::initializer_list<std::pair<E, std::string_view>> rows) {
  ASSERT_EQ(rows.size(), enum_names(E{}).size());
  for (const auto& [member, text] : rows) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(base::enum_name(member), text);
    EXPECT_EQ(base::enum_from_name<E>(text), member);
    EXPECT_TRUE(member == text);
    std::string capitalised(text);
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    EXPECT_EQ(base::enum_from_name<E>(capitalised), std::nullopt);
  }
  EXPECT_EQ(base::enum_from_name<E>(""), std::nullopt);
}

}  // namespace flyvane_v2::test
