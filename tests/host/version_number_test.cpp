/*
 * Checks that parse_version_number reads four numbers separated by dots and returns nullopt for
 * the malformed texts listed here.
 */
#include "version_number.h"

#include <gtest/gtest.h>

namespace tarnwick::pack {
namespace {

TEST(VersionNumberTest, AcceptsFourIntegersUpTo65535) {
    EXPECT_EQ(parse_version_number("1.0.335.0"), (VersionNumber{1, 0, 335, 0}));
    // Leading zeros do not make a part octal or invalid: 007 is 7.
    EXPECT_EQ(parse_version_number("65535.0.007.65535"), (VersionNumber{65535, 0, 7, 65535}));
}

TEST(VersionNumberTest, RefusesOtherShapes) {
    for (const char* text : {"", "1.0.335", "1.0.335.0.1", "1..335.0", "1.0.335.", "65536.0.0.0",
                             "99999999999.0.0.0", "-1.0.0.0", "+1.0.0.0", "1.0.0.0 ", "a.b.c.d", "1,0,335,0"}) {
        EXPECT_EQ(parse_version_number(text), std::nullopt) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace tarnwick::pack
