#include <gtest/gtest.h>

#include "util/base64.h"

namespace quillmar {
namespace {

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
    struct Case {
        std::string plain;
        std::string text;
    };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{std::string("\xff\x00\xfe", 3), "/wD+"}}) {
        EXPECT_EQ(base64_encode(c.plain), c.text);
        EXPECT_EQ(base64_decode(c.text), c.plain);
    }
    for (const char* bad : {"Zg=", "Zh==", "Z===", "Zm9v\n", "Zm 9", "Zg==Zg=="})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace quillmar
