// Numbers in JSON read the same under any C locale: GTK switches the
// program to the user's, where the decimal point may be a comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"
#include "util/json.h"

namespace quillmar {
namespace {

void expect_numbers_read_exactly() {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"0.5", 0.5}, {"-2.25e-3", -0.00225}, {"1.5E3", 1500.0}, {"1e-400", 0.0}, {"-1e-400", -0.0},
    };
    for (const auto& c : cases) {
        auto node = parse_json(c.text);
        ASSERT_TRUE(node) << c.text << ": " << node.error();
        EXPECT_EQ(node->kind, JsonNode::Kind::floating) << c.text;
        EXPECT_EQ(node->floating, c.value) << c.text;
    }
    auto huge = parse_json("[1e400]");
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().find("number out of range"), std::string::npos) << huge.error();
}

TEST(JsonLocale, NumbersReadTheSameWhereTheDecimalPointIsAComma) {
    expect_numbers_read_exactly();
    // A German locale made for this test (Debian's `locales` has its source).
    test::TempDir dir;
    std::string command = "localedef -i de_DE -f UTF-8 '" + (dir.path() / "de_DE.UTF-8").string() +
                          "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not make de_DE.UTF-8";
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    expect_numbers_read_exactly();
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace
}  // namespace quillmar
