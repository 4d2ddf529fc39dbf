// Who may use vant: reading addresses and CIDR networks of either family and their lists,
// matching peers against them, and the [VANT] settings read from the profile with their
// messages.
#include <gtest/gtest.h>

#include "server/access.h"
#include "server_support.h"

namespace {

sock::Address Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return sock::IPv4Address(a << 24 | b << 16 | c << 8 | d);
}

// The address `text` (either family).
sock::Address At(const char* text)
{
    // Text that cannot be read gives a default Address instead of a failure, so tests should pass
    // addresses known to parse.
    return sock::ParseAddress(text).value_or(sock::Address {});
}

// `network` as "address/prefix".
std::string Text(const Network& network)
{
    // Shows the network as stored, after masking, not as it was typed.
    return sock::AddressText(network.address) + "/" + std::to_string(network.prefixLength);
}

TEST(Access, AddressesAndNetworks)
{
    struct {
        const char* text;
        const char* network;  // as read: the address (masked) and the prefix; "": not a network
    } cases[] = {
        {"127.0.0.1", "127.0.0.1/32"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"255.255.255.255/32", "255.255.255.255/32"},
        {"192.168.1.77/24", "192.168.1.0/24"},  // the host bits are cleared
        {"172.16.0.0/12", "172.16.0.0/12"},
        {"10.0.0.5/31", "10.0.0.4/31"},
        {"010.001.0.0/8", "10.0.0.0/8"},
        {"10.0.0.0/33", ""},
        {"10.0.0.0/-1", ""},
        {"10.0.0.0/", ""},
        {"10.0.0.0/8/8", ""},
        {"10.0.0.0/+8", ""},
        {"10.0.0.0/008", ""},
        {"256.0.0.1", ""},
        {"1.2.3", ""},
        {"1.2.3.4.5", ""},
        {"1..3.4", ""},
        {"1.2.3.4 ", ""},
        {"+1.2.3.4", ""},
        {"0x7f.0.0.1", ""},
        {"1000.0.0.1", ""},
        {"localhost", ""},
        {"", ""},
        {"::1", "::1/128"},
        {"[::1]", "::1/128"},
        {"::/0", "::/0"},
        {"fd12:3456::77/8", "fd00::/8"},
        {"fe80::1/10", "fe80::/10"},
        {"2001:DB8::1/127", "2001:db8::/127"},
        {"2001:db8::/128", "2001:db8::/128"},
        {"::ffff:10.1.2.3", "10.1.2.3/32"},       // IPv4-mapped: the IPv4 network it carries
        {"::ffff:10.1.2.3/104", "10.0.0.0/8"},
        {"::ffff:0:0/96", "0.0.0.0/0"},
        {"2001:db8::/129", ""},
        {"2001:db8::/0128", ""},
        {"2001:db8::/", ""},
        {"1::2::3", ""},
        {":::", ""},
        {"fd00::/-8", ""},
        {"[::1", ""},
        {"fe80::1%lo", ""},
    };
    for (const auto& c : cases) {
        auto network = ParseNetwork(c.text);
        // A refused text compares as "", which no network that was read can produce, because Text
        // always writes a slash.
        EXPECT_EQ(network ? Text(*network) : "", c.network) << c.text;
    }
    EXPECT_EQ(sock::AddressText(At("10.1.2.3")), "10.1.2.3");
    // ParseAddress refuses a prefix length even when it covers the whole address, where
    // ParseNetwork would take it.
    EXPECT_FALSE(sock::ParseAddress("10.1.2.3/32").has_value());
    // The text form is the short one in lower case, whatever was typed.
    EXPECT_EQ(sock::AddressText(At("2001:0DB8:0:0:0:0:0:1")), "2001:db8::1");
    EXPECT_EQ(sock::AddressText(Ip(192, 168, 0, 255)), "192.168.0.255");
}

// Who an Allow= entry serves, for peers of either family; an IPv4 client of a dual-stack socket
// comes as an IPv4-mapped IPv6 address and is judged as the IPv4 address it carries.
TEST(Access, WhoAnEntryServes)
{
    struct {
        const char* entry;
        const char* peer;
        bool served;
    } cases[] = {
        {"192.168.1.0/24", "192.168.1.0", true},
        {"192.168.1.0/24", "192.168.1.255", true},
        {"192.168.1.0/24", "192.168.2.0", false},
        {"192.168.1.0/24", "192.168.0.255", false},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"172.16.0.0/12", "172.15.255.255", false},
        {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.5", "10.0.0.4", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"127.0.0.0/8", "::ffff:127.0.0.1", true},
        {"127.0.0.0/8", "::ffff:128.0.0.1", false},
        {"0.0.0.0/0", "::ffff:203.0.113.9", true},
        {"0.0.0.0/0", "::1", false},
        {"::ffff:10.0.0.0/104", "10.9.9.9", true},
        {"::/0", "127.0.0.1", false},
        {"::/0", "::ffff:127.0.0.1", false},
        {"::/0", "2001:db8::1", true},
        {"::1", "::1", true},
        {"::1", "::2", false},
        {"::1", "127.0.0.1", false},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe00::1", false},
        {"fe80::/10", "febf:ffff::1", true},
        {"fe80::/10", "fec0::1", false},
        {"2001:db8::/127", "2001:db8::1", true},
        {"2001:db8::/127", "2001:db8::2", false},
        {"2001:db8:1::/48", "2001:db8:1:ffff::1", true},
        {"2001:db8:1::/48", "2001:db8:2::1", false},
    };
    for (const auto& c : cases) {
        // The entry is read as a list of one, through the same function that the list test uses.
        // The assertion must come before the value is used, since an unreadable entry leaves it
        // empty.
        auto read = ParseAccessList(c.entry);
        ASSERT_TRUE(read.value.has_value()) << c.entry;
        sock::Address peer = At(c.peer);
        peer.port = 721;  // the port plays no part
        EXPECT_EQ(read.value->Allows(peer), c.served) << c.entry << " " << c.peer;
    }
}

TEST(Access, ListsOfNetworks)
{
    // Spaces, commas and tabs all separate. The comma and tab together count as one separator,
    // giving three networks and no empty word between them.
    auto read = ParseAccessList("192.168.1.0/24 10.0.0.5,\tfd00::/8");
    ASSERT_TRUE(read.value.has_value());
    EXPECT_EQ(read.value->networks.size(), 3u);
    EXPECT_TRUE(read.value->Allows(Ip(10, 0, 0, 5)));
    EXPECT_TRUE(read.value->Allows(At("fd00::5")));
    EXPECT_FALSE(read.value->Allows(Ip(10, 0, 0, 6)));

    // The first bad word is named; an empty list is bad (it never means "everyone").
    struct {
        const char* value;
        const char* bad;
    } bad[] = {{"10.0.0.0/8 1.2.3 x", "1.2.3"}, {"10.0.0.0/33", "10.0.0.0/33"}, {"", ""}, {" , ", ""},
               {"printhost", "printhost"}, {"::1 fd00::/200", "fd00::/200"}};
    for (const auto& c : bad) {
        auto refused = ParseAccessList(c.value);
        // The missing value is what marks a failure. badWord cannot, because it is empty when the
        // list held nothing but separators.
        EXPECT_FALSE(refused.value.has_value()) << c.value;
        EXPECT_EQ(refused.badWord, c.bad) << c.value;
    }
    // A listen list takes single addresses and keeps their order. A prefix length is refused even
    // at full width, as ::1/128 shows, and the whole word is reported.
    auto listen = ParseAddressList("127.0.0.1 ::1");
    ASSERT_TRUE(listen.value.has_value());
    EXPECT_EQ(*listen.value, (std::vector<sock::Address> {Ip(127, 0, 0, 1), At("::1")}));
    EXPECT_EQ(ParseAddressList("127.0.0.0/8").badWord, "127.0.0.0/8");
    EXPECT_EQ(ParseAddressList("::1/128").badWord, "::1/128");
}

TEST(Access, TheProfileSettings)
{
    // An empty profile is accepted, so each setting is optional. Section and key names match in
    // any case, as [vant] and ALLOW show, while the messages spell them one fixed way. A setting
    // that is present but empty is an error, unlike one that is absent.
    struct {
        const char* section;
        const char* message;  // "" when taken
    } cases[] = {
        {"", ""},
        {"[vant]\nlisten=127.0.0.1\nALLOW=10.0.0.0/8\nallowremove=127.0.0.1\n", ""},
        {"[VANT]\nListen=localhost\n", "vant: bad value in [VANT] Listen=: \"localhost\"\n"},
        {"[VANT]\nAllow=10.0.0.0/33\n", "vant: bad value in [VANT] Allow=: \"10.0.0.0/33\"\n"},
        {"[VANT]\nAllow=\n", "vant: bad value in [VANT] Allow=: \"\"\n"},
        {"[VANT]\nAllow=127.0.0.1\nAllowRemove=300.1.1.1\n", "vant: bad value in [VANT] AllowRemove=: \"300.1.1.1\"\n"},
    };
    for (const auto& c : cases) {
        // ReadProfileSettings is given no path, so the machine with its profile has to be set up
        // first and stay in scope during the call. Each row gets a new machine and new settings,
        // so nothing carries over.
        vanttest::DeviceMachine machine(c.section);
        ServerSettings settings;
        EXPECT_EQ(ReadProfileSettings(settings), c.message) << c.section;
    }
    vanttest::DeviceMachine machine("[VANT]\nListen=127.0.0.1, 10.0.0.2\nAllowRemove=127.0.0.1\n");
    ServerSettings settings;
    ASSERT_EQ(ReadProfileSettings(settings), "");
    EXPECT_EQ(settings.listenAddresses, (std::vector<sock::Address> {Ip(127, 0, 0, 1), Ip(10, 0, 0, 2)}));
    // Allow= is absent from this profile and stays without a value. That lets a caller tell "not
    // set" from a list, and shows that AllowRemove= does not fill it in.
    EXPECT_FALSE(settings.allow.has_value());
    ASSERT_TRUE(settings.allowRemove.has_value());
    EXPECT_TRUE(settings.allowRemove->Allows(Ip(127, 0, 0, 1)));
}

}  // namespace
