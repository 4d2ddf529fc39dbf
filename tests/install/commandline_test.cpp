// The command line every program shares: --help (the usage text, status 0), -? (the usage
// text, status 1; not spoolctl's), --version (the program's name and version, status 0), and an unknown option, which is an error (status 1,
// the usage text) that ends the program before it connects anywhere or listens.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

struct Program {
    std::string name;
    std::vector<std::string> run;  // a command line that would reach the server at 127.0.0.1
    std::string usage;             // how its usage text begins
};

const Program kPrograms[] = {
    {"kest", {"-s127.0.0.1", "-plp", "notes.txt"}, "\nUsage: \n  kest -?\n"},
    {"glim", {"-s127.0.0.1", "-plp"}, "\nUsage:  glim -?"},
    {"zorp", {"-s127.0.0.1", "-plp", "-ajoe"}, "\nUsage:  zorp -?"},
    {"kestwatch", {"-s127.0.0.1", "-plp", "lpt1"}, "\nUsage: \n  kestwatch -?\n"},
    {"vant", {"-s"}, "\n\nUsage: vant "},
    {"spoolctl", {"list"}, "usage: spoolctl add QUEUE"},
};

TEST(Programs, HelpVersionAndUnknownOptions)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    harness::Machine machine;
    machine.dir.Write("notes.txt", "x\n");
    harness::RunOptions options;
    options.env = machine.Env();
    options.env.push_back("USER=joe");
    options.cwd = machine.Etc();
    harness::ScriptedServer server(515, [](harness::Conn&) {});
    ASSERT_TRUE(server.Listening());

    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        harness::RunResult help = harness::Run({harness::Bin(program.name), "--help"}, options);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(program.usage, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        if (program.name != "spoolctl") {
            harness::RunResult asked = harness::Run({harness::Bin(program.name), "-?"}, options);
            EXPECT_EQ(asked.status, 1);
            EXPECT_EQ(asked.out, help.out);
            EXPECT_EQ(asked.err, "");
        }
        harness::RunResult version = harness::Run({harness::Bin(program.name), "--version"}, options);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, program.name + " " + KEST_VERSION + "\n");
        EXPECT_EQ(version.err, "");

        for (const char* unknown : {"-Z", "--bogus"}) {
            std::vector<std::string> args = {harness::Bin(program.name), unknown};
            args.insert(args.end(), program.run.begin(), program.run.end());
            harness::RunResult refused = harness::Run(args, options);
            EXPECT_EQ(refused.status, 1) << unknown;
            std::string said = refused.out + refused.err;
            EXPECT_NE(said.find(program.usage), std::string::npos) << unknown << ": " << said;
            EXPECT_NE(said.find(std::string(unknown).substr(unknown[1] == '-' ? 0 : 1)), std::string::npos)
                << unknown << ": the message names the option: " << said;
        }
    }
    // Every connection a program made was accepted before this one.
    int probe = harness::ConnectTo(515);
    ASSERT_GE(probe, 0);
    EXPECT_TRUE(harness::WaitUntil([&] { return server.Connections() >= 1; }));
    EXPECT_EQ(server.Connections(), 1) << "a program with an unknown option connected";
    harness::Conn(probe).Close();
}

}  // namespace
