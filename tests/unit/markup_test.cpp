#include "Markup.h"

#include <gtest/gtest.h>

#include "Panel.h"

namespace {

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kReset = "\x1b[0m";

}  // namespace

TEST(Markup, InterpretsOnlyKnownTags) {
  const std::string B = kBold, R = kReset;
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"[bold yellow]warn[/] tail", B + "\x1b[33mwarn" + R + " tail"},
      {"[bold ]title[/]", B + "title" + R},
      // the innermost colour wins; the outer one comes back after "[/]"
      {"[bold red]a[bold green]b[/]c[/]", B + "\x1b[31ma" + R + B + "\x1b[32mb" + R + B +
                                             "\x1b[31mc" + R},
      // a colourless tag inside a coloured one keeps the colour
      {"[bold blue]a[bold ]b[/][/]", B + "\x1b[34mab" + R},
      // other bracket text is ordinary text
      {"[nrv_assist] failed [1/2]", "[nrv_assist] failed [1/2]"},
      {"[GitHub] 26.06.0 [Installed: Halcyra-26.06.0] [Local Only]",
       "[GitHub] 26.06.0 [Installed: Halcyra-26.06.0] [Local Only]"},
      {"[bold]x[/] [bold purple]y", "[bold]x[/] [bold purple]y"},
      {"[/] stray [", "[/] stray ["},
      // an unclosed style runs to the end; styles close before line ends
      {"[bold green]one\ntwo", B + "\x1b[32mone" + R + "\n" + B + "\x1b[32mtwo" + R},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(nrv::render_markup(in, true), want) << in;

  EXPECT_EQ(nrv::render_markup("[bold red]a[bold green]b[/]c[/] [x]", false), "abc [x]");

  // Long bracket text (a dump in a command's output) is passed through as is.
  const std::string brackets = std::string(1 << 20, '[') + "]";
  EXPECT_EQ(nrv::render_markup(brackets, true), brackets);
  const std::string tail = std::string(1 << 20, 'x') + "[bold ]y";
  EXPECT_EQ(nrv::render_markup("[" + tail, false), "[" + tail.substr(0, tail.size() - 8) + "y");
}

TEST(Panel, FitsTextAndWrapsAtConsoleWidth) {
  EXPECT_EQ(nrv::render_panel("[bold ]Download Toolchain[/]", 80, false),
            "\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
            "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557\n"
            "\u2551 Download Toolchain \u2551\n"
            "\u255a\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
            "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255d");

  auto bar = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\u2550";
    return s;
  };
  // Console of 11 columns: 7 inside; words wrap, a long word is cut.
  EXPECT_EQ(nrv::render_panel("aaa bbb ccc abcdefghij", 11, false),
            "\u2554" + bar(9) + "\u2557\n" +
                "\u2551 aaa bbb \u2551\n"
                "\u2551 ccc     \u2551\n"
                "\u2551 abcdefg \u2551\n"
                "\u2551 hij     \u2551\n" +
                "\u255a" + bar(9) + "\u255d");
  // Wide characters take two columns; lines are padded to the widest one.
  EXPECT_EQ(nrv::render_panel("\u6f22\u5b57\nab", 80, false),
            "\u2554" + bar(6) + "\u2557\n" +
                "\u2551 \u6f22\u5b57 \u2551\n"
                "\u2551 ab   \u2551\n" +
                "\u255a" + bar(6) + "\u255d");
  // Styles apply inside the border only.
  EXPECT_EQ(nrv::render_panel("[bold green]ok[/]", 80, true),
            "\u2554" + bar(4) + "\u2557\n\u2551 \x1b[1m\x1b[32mok\x1b[0m \u2551\n\u255a" + bar(4) +
                "\u255d");
}
