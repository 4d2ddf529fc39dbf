// Host and service lookup through the ETC folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "socket/names.h"

namespace {

// Looks up hosts and services through files that the fixture controls. SetUp writes a hosts file
// into the machine's folder and points ETC at it, which has to happen before the first lookup. The
// tests then compare the records that the sock calls return, and TearDown takes ETC out of the
// environment again.
class Names : public testing::Test {
protected:
    void SetUp() override
    {
        machine.dir.Write("hosts", "# comment\n10.0.0.9   Office.example office # the office\n127.0.0.1 printhost localhost\n");
        setenv("ETC", machine.Etc().c_str(), 1);
    }
    void TearDown() override { unsetenv("ETC"); }
    harness::Machine machine;
};

TEST_F(Names, HostsFileFirstByNameAliasAndAddress)
{
    for (const char* name : {"office", "OFFICE", "office.example"}) {
        const hostent* h = sock::gethostbyname(name);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_STREQ(h->h_name, "Office.example");
        EXPECT_EQ(h->h_length, 4);
        EXPECT_STREQ(sock::inet_ntoa(*reinterpret_cast<uint32_t*>(h->h_addr_list[0])), "10.0.0.9");
    }
    uint32_t loopback = sock::inet_addr("127.0.0.1");
    const hostent* back = sock::gethostbyaddr(&loopback, 4, AF_INET);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->h_name, "printhost");
    EXPECT_EQ(sock::inet_addr("not.an.address"), 0xFFFFFFFFu);
}

TEST_F(Names, ServicesFileIsTheDatabaseWhenPresent)
{
    const servent* s = sock::getservbyname("printer", "tcp");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ntohs(static_cast<uint16_t>(s->s_port)), 515);
    EXPECT_NE(sock::getservbyname("spooler", "tcp"), nullptr) << "aliases count";
    EXPECT_EQ(sock::getservbyname("printer", "udp"), nullptr);

    // Rewriting the file between lookups in one process shows that each goes by the file as it is
    // now: 515 becomes 5150, and once only ftp is listed, printer is not found.
    machine.dir.Write("services", "printer 5150/tcp\n");
    EXPECT_EQ(ntohs(static_cast<uint16_t>(sock::getservbyname("printer", "tcp")->s_port)), 5150);
    machine.dir.Write("services", "ftp 21/tcp\n");
    EXPECT_EQ(sock::getservbyname("printer", "tcp"), nullptr);
}

}  // namespace
