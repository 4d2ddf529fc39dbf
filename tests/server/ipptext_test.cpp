// The names vant gives cupsd: UTF-8 text without control characters, whatever octets the
// client's control file held, within the 255 octets of an IPP name; no owner is "anonymous".
#include <gtest/gtest.h>

#include "server/ipptext.h"

namespace {

TEST(IppText, ClientOctetsBecomeUtf8TextWithoutControlCharacters)
{
    struct Case {
        const char* what;
        std::string raw;
        std::string name;
    };
    const Case cases[] = {
        {"plain", "report.txt", "report.txt"},
        {"UTF-8 kept", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x96\xA8", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x96\xA8"},
        {"Latin-1 read as such", "M\xFCller \xE9t\xE9", "M\xC3\xBCller \xC3\xA9t\xC3\xA9"},
        {"C0, CR, ESC and DEL", "a\x1B[2Jb\rc\x7F" "d\te", "a?[2Jb?c?d?e"},
        {"C1 in both forms", "a\x9B" "b\xC2\x9B" "c", "a?b?c"},
        {"broken and overlong UTF-8", "a\xC3" "b\xC0\xAF" "c\xED\xA0\x80", "a\xC3\x83" "b\xC3\x80\xC2\xAF" "c\xC3\xAD\xC2\xA0?"},
        {"a NUL", std::string("a\0b", 3), "a?b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IppName(c.raw), c.name) << c.what;
}

TEST(IppText, ANameEndsBeforeTheCharacterThatWouldPass255Octets)
{
    EXPECT_EQ(IppName(std::string(300, 'x')), std::string(kMaxIppName, 'x'));
    // 131 Latin-1 octets become 262 octets of UTF-8: cut after 127 whole characters.
    const std::string name = IppName(std::string(131, '\xE9'));
    EXPECT_EQ(name.size(), 254u);
    EXPECT_EQ(name.substr(0, 2), "\xC3\xA9");
}

TEST(IppText, AJobWithoutOwnerIsAnonymousNeverTheServersUser)
{
    EXPECT_EQ(IppUser(""), kAnonymousUser);
    EXPECT_EQ(IppUser("joe"), "joe");
    EXPECT_EQ(IppUser("j\x1Bo"), "j?o");
}

}  // namespace
