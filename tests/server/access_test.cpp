// Who may use vant: reading addresses, CIDR networks and their lists, matching addresses
// against them, and the [VANT] settings read from the profile with their messages.
#include <gtest/gtest.h>

#include "server/access.h"
#include "server_support.h"

namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(Access, AddressesAndNetworks)
{
    struct {
        const char* text;
        std::optional<uint32_t> address;  // as a network: this address (masked) ...
        int prefix;                       // ... and this prefix; nullopt: not a network
    } cases[] = {
        {"127.0.0.1", Ip(127, 0, 0, 1), 32},
        {"0.0.0.0/0", 0, 0},
        {"255.255.255.255/32", Ip(255, 255, 255, 255), 32},
        {"192.168.1.0/24", Ip(192, 168, 1, 0), 24},
        {"192.168.1.77/24", Ip(192, 168, 1, 0), 24},  // the host bits are cleared
        {"172.16.0.0/12", Ip(172, 16, 0, 0), 12},
        {"10.0.0.5/31", Ip(10, 0, 0, 4), 31},
        {"010.001.0.0/8", Ip(10, 0, 0, 0), 8},
        {"10.0.0.0/33", std::nullopt, 0},
        {"10.0.0.0/-1", std::nullopt, 0},
        {"10.0.0.0/", std::nullopt, 0},
        {"10.0.0.0/8/8", std::nullopt, 0},
        {"10.0.0.0/+8", std::nullopt, 0},
        {"10.0.0.0/008", std::nullopt, 0},
        {"256.0.0.1", std::nullopt, 0},
        {"1.2.3", std::nullopt, 0},
        {"1.2.3.4.5", std::nullopt, 0},
        {"1..3.4", std::nullopt, 0},
        {"1.2.3.4 ", std::nullopt, 0},
        {"+1.2.3.4", std::nullopt, 0},
        {"0x7f.0.0.1", std::nullopt, 0},
        {"1000.0.0.1", std::nullopt, 0},
        {"localhost", std::nullopt, 0},
        {"::1", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto network = ParseNetwork(c.text);
        ASSERT_EQ(network.has_value(), c.address.has_value()) << c.text;
        if (network) {
            EXPECT_EQ(network->address, *c.address) << c.text;
            EXPECT_EQ(network->prefixLength, c.prefix) << c.text;
        }
    }
    EXPECT_EQ(ParseAddress("10.1.2.3"), Ip(10, 1, 2, 3));
    EXPECT_FALSE(ParseAddress("10.1.2.3/32").has_value());
    EXPECT_EQ(AddressText(Ip(192, 168, 0, 255)), "192.168.0.255");
}

TEST(Access, MatchingAtThePrefixBoundaries)
{
    const Network net24 = *ParseNetwork("192.168.1.0/24");
    EXPECT_TRUE(InNetwork(net24, Ip(192, 168, 1, 0)));
    EXPECT_TRUE(InNetwork(net24, Ip(192, 168, 1, 255)));
    EXPECT_FALSE(InNetwork(net24, Ip(192, 168, 2, 0)));
    EXPECT_FALSE(InNetwork(net24, Ip(192, 168, 0, 255)));
    const Network net12 = *ParseNetwork("172.16.0.0/12");
    EXPECT_TRUE(InNetwork(net12, Ip(172, 31, 255, 255)));
    EXPECT_FALSE(InNetwork(net12, Ip(172, 32, 0, 0)));
    EXPECT_FALSE(InNetwork(net12, Ip(172, 15, 255, 255)));
    const Network host = *ParseNetwork("10.0.0.5");
    EXPECT_TRUE(InNetwork(host, Ip(10, 0, 0, 5)));
    EXPECT_FALSE(InNetwork(host, Ip(10, 0, 0, 4)));
    const Network all = *ParseNetwork("0.0.0.0/0");
    EXPECT_TRUE(InNetwork(all, Ip(203, 0, 113, 9)));
}

TEST(Access, ListsOfNetworks)
{
    auto read = ParseAccessList("192.168.1.0/24 10.0.0.5,\t127.0.0.0/8");
    ASSERT_TRUE(read.value.has_value());
    EXPECT_EQ(read.value->networks.size(), 3u);
    EXPECT_TRUE(read.value->Allows(Ip(127, 9, 9, 9)));
    EXPECT_TRUE(read.value->Allows(Ip(10, 0, 0, 5)));
    EXPECT_FALSE(read.value->Allows(Ip(10, 0, 0, 6)));

    // The first bad word is named; an empty list is bad (it never means "everyone").
    struct {
        const char* value;
        const char* bad;
    } bad[] = {{"10.0.0.0/8 1.2.3 x", "1.2.3"}, {"10.0.0.0/33", "10.0.0.0/33"}, {"", ""}, {" , ", ""},
               {"printhost", "printhost"}};
    for (const auto& c : bad) {
        auto refused = ParseAccessList(c.value);
        EXPECT_FALSE(refused.value.has_value()) << c.value;
        EXPECT_EQ(refused.badWord, c.bad) << c.value;
    }
    auto listen = ParseAddressList("127.0.0.1 10.0.0.2");
    ASSERT_TRUE(listen.value.has_value());
    EXPECT_EQ(*listen.value, (std::vector<uint32_t> {Ip(127, 0, 0, 1), Ip(10, 0, 0, 2)}));
    EXPECT_EQ(ParseAddressList("127.0.0.0/8").badWord, "127.0.0.0/8");
}

TEST(Access, TheProfileSettings)
{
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
        vanttest::DeviceMachine machine(c.section);
        ServerSettings settings;
        EXPECT_EQ(ReadProfileSettings(settings), c.message) << c.section;
    }
    vanttest::DeviceMachine machine("[VANT]\nListen=127.0.0.1, 10.0.0.2\nAllowRemove=127.0.0.1\n");
    ServerSettings settings;
    ASSERT_EQ(ReadProfileSettings(settings), "");
    EXPECT_EQ(settings.listenAddresses, (std::vector<uint32_t> {Ip(127, 0, 0, 1), Ip(10, 0, 0, 2)}));
    EXPECT_FALSE(settings.allow.has_value());
    ASSERT_TRUE(settings.allowRemove.has_value());
    EXPECT_TRUE(settings.allowRemove->Allows(Ip(127, 0, 0, 1)));
}

}  // namespace
