/*
 * Checks the command-line parser by its whole visible result: either the parsed values, or an exit
 * status with the output and error text. The tests share one small option table from
 * capture_parser, feed it argument lists and compare values or exact message text. An Outcome
 * without values is an exit, so each parsing test first settles which of the two it has. Help and
 * usage errors both leave the values empty and differ in status, 0 against 2.
 */
#include "flyvane_v2/base/command_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace flyvane_v2::cli {
namespace {

// A parser of the shape the capture tools use: one positional, a text and a number option.
Parser capture_parser() {
  Parser parser;
  parser.description = "Describe local NAV/FMA probe evidence without assigning mode authority";
  // One option has help text and the other has none, so the help test covers both kinds of row.
  // The kFloat type is what makes a bad --window value a usage error.
  parser.options = {{"--marker", true, "Limit windows to one marker type", "", ValueType::kText},
                    {"--window", true, "", "", ValueType::kFloat}};
  parser.positionals = {{"artifact", "", ValueType::kText}};
  return parser;
}

TEST(CommandLine, PositionalsOptionsAndSeparatorTogether) {
  const Parser parser = capture_parser();
  // The positional sits between the two options, and "-1" must be read as the value of --window,
  // not as an unknown option.
  const Outcome a = parse(parser, {"--marker", "AP", "cap", "--window", "-1"}, "prog");
  ASSERT_TRUE(a.values) << a.exit.err;
  EXPECT_EQ(a.values->positional("artifact"), "cap");
  EXPECT_EQ(a.values->value("--marker"), "AP");
  EXPECT_EQ(a.values->number("--window"), -1.0);

  // Prefixes, "=" values, float() spellings; an absent option stays absent.
  const Outcome b = parse(parser, {"--win=1_000.5", "cap"}, "prog");
  // "--win" is enough because no other option starts with it, and the underscore in 1_000.5 is a
  // digit separator, giving 1000.5.
  ASSERT_TRUE(b.values) << b.exit.err;
  EXPECT_EQ(b.values->number("--window"), 1000.5);
  EXPECT_FALSE(b.values->value("--marker"));
  const Outcome c = parse(parser, {"--window", " NaN ", "cap"}, "prog");
  ASSERT_TRUE(c.values) << c.exit.err;
  // NaN is unequal to itself, so EXPECT_EQ could not check it. The 0.0 fallback makes an absent
  // number fail as well.
  EXPECT_TRUE(std::isnan(c.values->number("--window").value_or(0.0)));
  // The number ignores the surrounding spaces, while the text value keeps them exactly as given.
  EXPECT_EQ(c.values->value("--window"), " NaN ");

  // After "--" an option-like text is the positional; a negative number is one anyway.
  const Outcome d = parse(parser, {"--", "--window"}, "prog");
  ASSERT_TRUE(d.values) << d.exit.err;
  EXPECT_EQ(d.values->positional("artifact"), "--window");
  const Outcome e = parse(parser, {"-5"}, "prog");
  ASSERT_TRUE(e.values) << e.exit.err;
  EXPECT_EQ(e.values->positional("artifact"), "-5");
}

TEST(CommandLine, UsageErrorsAndTheirPrecedence) {
  // The message holds only the part that varies; the usage block and the "prog: error: " prefix
  // are added in the comparison.
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // With a single positional, "a" fills it and "b --bogus=1 c" is left over, listed in the order
  // given. A bad value is quoted with single quotes, or with double quotes when it contains a
  // single quote itself.
  const std::vector<Row> rows = {
      {{}, "the following arguments are required: artifact"},
      // A missing positional is reported before unknown arguments, which wait for the end.
      {{"--bogus"}, "the following arguments are required: artifact"},
      {{"-x", "--"}, "the following arguments are required: artifact"},
      {{"a", "b", "--bogus=1", "c"}, "unrecognized arguments: b --bogus=1 c"},
      {{"a", "--window", "x"}, "argument --window: invalid float value: 'x'"},
      {{"a", "--window=it's"}, "argument --window: invalid float value: \"it's\""},
      {{"a", "--window"}, "argument --window: expected one argument"},
      {{"a", "--marker", "--window", "1"}, "argument --marker: expected one argument"},
      {{"a", "--marker", "--", "b"}, "argument --marker: expected one argument"},
      // Type errors stop the reading before a later help request is seen.
      {{"--window", "x", "--help"}, "argument --window: invalid float value: 'x'"},
      {{"a", "--help=1"}, "argument -h/--help: ignored explicit argument '1'"},
  };
  const Parser parser = capture_parser();
  for (const Row& row : rows) {
    const Outcome outcome = parse(parser, row.args, "prog");
    // The row's message identifies the failing case, and the fatal check stops before an exit that
    // was never filled is compared.
    ASSERT_FALSE(outcome.values) << row.message;
    EXPECT_EQ(outcome.exit.status, 2) << row.message;
    EXPECT_EQ(outcome.exit.out, "");
    EXPECT_EQ(outcome.exit.err, usage_text(parser, "prog") + "prog: error: " + row.message + "\n");
  }
}

TEST(CommandLine, HelpNeedsNoPositionalAndLaysOutItsColumns) {
  const Parser parser = capture_parser();
  const Outcome outcome = parse(parser, {"-h"}, "prog");
  ASSERT_FALSE(outcome.values);
  EXPECT_EQ(outcome.exit.status, 0);
  EXPECT_EQ(outcome.exit.err, "");
  // Help text starts at column 19: the widest entry, "  --marker MARKER", takes 17 characters and
  // a gap of two follows. Entries without help end right after their name, with no trailing
  // spaces.
  EXPECT_EQ(outcome.exit.out,
            "usage: prog [-h] [--marker MARKER] [--window WINDOW] artifact\n"
            "\n"
            "Describe local NAV/FMA probe evidence without assigning mode authority\n"
            "\n"
            "positional arguments:\n"
            "  artifact\n"
            "\n"
            "options:\n"
            "  -h, --help       show this help message and exit\n"
            "  --marker MARKER  Limit windows to one marker type\n"
            "  --window WINDOW\n");
}

TEST(CommandLine, LongUsageWrapsOptionsThenPositionals) {
  const Parser parser = capture_parser();
  // The 38 spaces line up under the first option: "usage: " is 7 characters, the program name 30,
  // and one space follows. The first line is 78 characters long; "artifact" would bring it to 87.
  EXPECT_EQ(usage_text(parser, "flyvane_nav_fma_probe_analysis"),
            "usage: flyvane_nav_fma_probe_analysis [-h] [--marker MARKER] [--window WINDOW]\n" +
                std::string(38, ' ') + "artifact\n");
  // A program name past three quarters of the width stands alone on the first line.
  const std::string prog(60, 'p');
  // Here the indent is only the 7 characters of "usage: ", which leaves room for options and
  // positional on one line.
  EXPECT_EQ(usage_text(parser, prog),
            "usage: " + prog + "\n       [-h] [--marker MARKER] [--window WINDOW] artifact\n");
}

TEST(CommandLine, ProgramNameFallsBackWhenThePathHasNone) {
  EXPECT_EQ(program_name("/opt/bin/tool", "fallback"), "tool");
  EXPECT_EQ(program_name("", "fallback"), "fallback");
}

}  // namespace
}  // namespace flyvane_v2::cli
