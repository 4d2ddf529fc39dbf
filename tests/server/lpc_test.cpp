// LPRng's lpc against vant and against LPRng's own lpd, step by step in one table: after each
// step (jobs sent with LPRng's lpr, then one lpc command) both servers must show the same
// outcome: lpt1's printing and spooling columns and printable jobs in lpc status, and which
// jobs each printer has printed, in order (each server in turn on the printer port: lpc's
// lpq and lprm ask the default host's). Then what LPRng's lpq and rlpq show of the states lpc
// set.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>

#include "debpackage.h"
#include "lprng.h"
#include "server_support.h"

namespace {

// What a step leaves, as lpc status and the printers show it.
struct Outcome {
    std::string printing;  // lpc status's Printing column for lpt1: "enabled" or "disabled"
    std::string spooling;  // its Spooling column
    std::string jobs;      // its Jobs column: printable jobs (held ones not counted)
    std::string lpt1;      // the owners of the jobs lpt1 has printed, in order
    std::string lpt2;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << "{" << o.printing << ", " << o.spooling << ", " << o.jobs << " jobs, lpt1 [" << o.lpt1
               << "], lpt2 [" << o.lpt2 << "]}";
}

struct Step {
    const char* what;
    std::vector<std::string> send;  // owners of jobs lpr sends to lpt1 first (one file each)
    std::string agent;              // lpc's user (-U), "" for root
    std::vector<std::string> lpc;   // the lpc command; "@" stands for lpt1 at the server, "@lpt2" for lpt2
    std::string said;               // part of what lpc prints
    Outcome outcome;
    bool refused = false;           // lpr's jobs are refused
};

// Each step starts where the one before it left both servers.
const Step kSteps[] = {
    {"stop", {}, "", {"stop", "@"}, ": stopped", {"disabled", "enabled", "0", "", ""}},
    {"three jobs wait", {"amy", "bob", "cat"}, "", {"status", "@"}, "disabled", {"disabled", "enabled", "3", "", ""}},
    {"hold one", {}, "", {"hold", "@", "cat"}, ": updated", {"disabled", "enabled", "2", "", ""}},
    {"topq: printing starts, that job first", {}, "", {"topq", "@", "bob"}, ": started",
     {"enabled", "enabled", "0", "bob amy", ""}},
    {"release", {}, "", {"release", "@", "cat"}, ": started", {"enabled", "enabled", "0", "bob amy cat", ""}},
    {"stop again", {}, "", {"stop", "@"}, ": stopped", {"disabled", "enabled", "0", "bob amy cat", ""}},
    {"move a waiting job", {"dan"}, "", {"move", "@", "dan", "lpt2"}, ": move done",
     {"disabled", "enabled", "0", "bob amy cat", "dan"}},
    {"a user may not start", {"eve"}, "eve", {"start", "@"}, ": no perm",
     {"disabled", "enabled", "1", "bob amy cat", "dan"}},
    {"lpc lpq lists the waiting job", {}, "", {"lpq", "lpt1"}, "eve", {"disabled", "enabled", "1", "bob amy cat", "dan"}},
    {"lpc lprm removes one", {"kim"}, "", {"lprm", "lpt1", "kim"}, "kim",
     {"disabled", "enabled", "1", "bob amy cat", "dan"}},
    {"start", {}, "", {"start", "@"}, ": started", {"enabled", "enabled", "0", "bob amy cat eve", "dan"}},
    {"disable: new jobs refused", {}, "", {"disable", "@"}, ": disabled",
     {"enabled", "disabled", "0", "bob amy cat eve", "dan"}},
    {"a refused job", {"fay"}, "", {"status", "@"}, "disabled", {"enabled", "disabled", "0", "bob amy cat eve", "dan"},
     true},
    {"down", {}, "", {"down", "@"}, ": disabled and stopped",
     {"disabled", "disabled", "0", "bob amy cat eve", "dan"}},
    {"up (a job refused first)", {"gus"}, "", {"up", "@"}, ": enabled and started", {"enabled", "enabled", "0", "bob amy cat eve", "dan"},
     true},
    {"stop for the owners", {}, "", {"stop", "@"}, ": stopped", {"disabled", "enabled", "0", "bob amy cat eve", "dan"}},
    {"an owner holds their own job", {"hal", "ida"}, "hal", {"hold", "@", "hal"}, "selected", {"disabled", "enabled", "1", "bob amy cat eve", "dan"}},
    {"but not another's", {}, "hal", {"hold", "@", "ida"}, "no permission",
     {"disabled", "enabled", "1", "bob amy cat eve", "dan"}},
    {"the held job waits out a start", {}, "", {"start", "@"}, ": started",
     {"enabled", "enabled", "0", "bob amy cat eve ida", "dan"}},
    {"its owner releases it", {}, "hal", {"release", "@", "hal"}, "selected",
     {"enabled", "enabled", "0", "bob amy cat eve ida hal", "dan"}},
    {"hold every new job", {}, "", {"holdall", "@"}, ": holdall on",
     {"enabled", "enabled", "0", "bob amy cat eve ida hal", "dan"}},
    {"new jobs are held", {"joy", "lea"}, "", {"noholdall", "@"}, ": holdall off",
     {"enabled", "enabled", "0", "bob amy cat eve ida hal", "dan"}},
    {"release all", {}, "", {"release", "@", "all"}, ": started",
     {"enabled", "enabled", "0", "bob amy cat eve ida hal joy lea", "dan"}},
    {"redo: a kept printed job printed again", {}, "", {"redo", "@lpt2", "dan"}, ": started",
     {"enabled", "enabled", "0", "bob amy cat eve ida hal joy lea", "dan dan"}},
};

// LPRng's permissions for the comparison: root controls every queue; a job's owner may hold
// and release their own jobs, and remove them; anyone may ask for the status.
const char* kLprngPerms =
    "ACCEPT SERVICE=C REMOTEUSER=root\n"
    "ACCEPT SERVICE=C LPC=hold,release SAMEUSER\n"
    "ACCEPT SERVICE=C LPC=status\n"
    "REJECT SERVICE=C\n"
    "ACCEPT SERVICE=M SAMEUSER\n"
    "ACCEPT SERVICE=M REMOTEUSER=root\n"
    "REJECT SERVICE=M\n"
    "DEFAULT ACCEPT\n";

// One of the two servers.
struct Server {
    int port;
    std::function<std::string(const std::string& printer)> printed;  // what printer lpt1 or lpt2 has printed
};

// The owners of the jobs in `printout` ("job-amy" lines), in order, separated by blanks.
std::string Owners(const std::string& printout)
{
    static const std::regex job("job-([a-z]+)");
    std::string owners;
    for (auto at = std::sregex_iterator(printout.begin(), printout.end(), job); at != std::sregex_iterator(); ++at)
        owners += (owners.empty() ? "" : " ") + (*at)[1].str();
    return owners;
}

// Runs lpc (from any port: the reserved ones would all linger after a dozen requests).
harness::RunResult Lpc(const Server& server, const std::string& agent, std::vector<std::string> args)
{
    for (std::string& arg : args)
        if (arg == "@" || arg == "@lpt2")
            arg = (arg == "@" ? "lpt1" : "lpt2") + std::string("@127.0.0.1%") + std::to_string(server.port);
    if (!agent.empty())
        args.insert(args.begin(), {"-U", agent});
    return harness::RunLprng("lpc", "lpt1", args, {}, server.port, false);
}

// lpt1's status columns from lpc status and what the printers have printed.
Outcome Observe(const Server& server)
{
    Outcome outcome;
    const harness::RunResult status = Lpc(server, "", {"status", "@"});
    static const std::regex line(R"((^|\n)lpt1@\S*\s+(\S+)\s+(\S+)\s+(\S+))");
    std::smatch columns;
    if (std::regex_search(status.out, columns, line)) {
        outcome.printing = columns[2];
        outcome.spooling = columns[3];
        outcome.jobs = columns[4];
    }
    outcome.lpt1 = Owners(server.printed("lpt1"));
    outcome.lpt2 = Owners(server.printed("lpt2"));
    return outcome;
}

// Runs every step on `server`. Returns the outcome of each (failing the test where a step's
// outcome or answer is not the table's).
std::vector<Outcome> RunSteps(const Server& server, const harness::TempDir& files, const char* name)
{
    std::vector<Outcome> outcomes;
    for (const Step& step : kSteps) {
        for (const std::string& owner : step.send) {
            const std::string file = files.Write(owner + ".txt", "job-" + owner + "\n");
            harness::RunResult sent = harness::RunLprng("lpr", "lpt1@127.0.0.1%" + std::to_string(server.port),
                                                         {"-U", owner, file}, {}, server.port, false);
            EXPECT_EQ(sent.status != 0, step.refused) << name << ": " << step.what << "\n" << sent.out << sent.err;
        }
        const harness::RunResult said = Lpc(server, step.agent, step.lpc);
        EXPECT_NE(said.out.find(step.said), std::string::npos) << name << ": " << step.what << "\n" << said.out << said.err;
        Outcome outcome;
        harness::WaitUntil([&] { return (outcome = Observe(server)) == step.outcome; }, harness::kWaitMs, 200);
        EXPECT_EQ(outcome, step.outcome) << name << ": " << step.what;
        outcomes.push_back(outcome);
    }
    return outcomes;
}

TEST(Lpc, EveryStepEndsAgainstVantAsAgainstLprngsLpd)
{
    KEST_REQUIRE_LPRNG();
    KEST_REQUIRE_PRIVATE_NETWORK();
    harness::TempDir files;

    std::vector<Outcome> theirs;
    {
        // lpt2 keeps its printed jobs for redo.
        harness::LprngServer lprng({{"lpt1"}, {"lpt2", false, "", ":done_jobs=5"}}, 515, kLprngPerms);
        ASSERT_TRUE(lprng.Started()) << lprng.Error();
        const Server lpd {515, [&](const std::string& printer) { return lprng.Printed(printer); }};
        theirs = RunSteps(lpd, files, "LPRng's lpd");
    }

    vanttest::DeviceMachine machine("[VANT]\nAllowRemove=127.0.0.1\n[PRINTER LPT2]\nKeepPrinted=1h\n");
    auto vant = vanttest::StartVant(machine, {"-b", "-c"});
    ASSERT_NE(vant, nullptr);
    const Server ours {515, [&](const std::string& printer) { return machine.Printed("out/" + printer + ".prn"); }};
    const std::vector<Outcome> vants = RunSteps(ours, files, "vant");
    for (size_t i = 0; i < std::size(kSteps); ++i) {
        EXPECT_EQ(vants.at(i), theirs.at(i)) << kSteps[i].what;
        std::cout << kSteps[i].what << ": vant " << vants.at(i) << ", LPRng's lpd " << theirs.at(i) << "\n";
    }
}

// A stopped printer with a reason, a held job and a waiting one: lpc status, LPRng's lpq, rlpq
// (rlpr's, unpacked from its package) and glim each show the state in words, each job's state
// and the time it was queued, and a printed job kept with the time it was printed.
TEST(Lpc, ClientsShowTheStatesLpcSet)
{
    KEST_REQUIRE_LPRNG();
    std::string why;
    const std::string rlpr = harness::UnpackedPackage("rlpr", "rlpr-root", {"usr/bin/rlpq"}, why);
    if (rlpr.empty())
        GTEST_SKIP() << "rlpr is not available: " << why;
    KEST_REQUIRE_PRIVATE_NETWORK();
    harness::TempDir files;
    vanttest::DeviceMachine machine("[VANT]\nAllowRemove=127.0.0.1\n[PRINTER LPT1]\nKeepPrinted=1h\n");
    auto vant = vanttest::StartVant(machine, {"-b", "-c"});
    ASSERT_NE(vant, nullptr);
    const Server ours {515, {}};
    EXPECT_EQ(harness::RunLprng("lpr", "lpt1", {"-U", "cal", files.Write("cal.txt", "job\n")}, {}, 515, false).status, 0);
    ASSERT_NE(machine.WaitForText("job"), "");
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>> {
             {"stop", "@"}, {"msg", "@", "toner", "is", "out"}})
        EXPECT_EQ(Lpc(ours, "", command).status, 0);
    for (const char* owner : {"amy", "bob"}) {
        const std::string file = files.Write(std::string(owner) + ".txt", "job\n");
        EXPECT_EQ(harness::RunLprng("lpr", "lpt1", {"-U", owner, file}, {}, 515, false).status, 0);
    }
    EXPECT_NE(Lpc(ours, "", {"hold", "@", "amy"}).out.find("selected 'amy+100002'"), std::string::npos);

    EXPECT_TRUE(std::regex_search(Lpc(ours, "", {"status", "@"}).out,
                                  std::regex(R"(\nlpt1@\S+ +disabled +enabled +1 +none +none +Stopped: toner is out\n)")));
    const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
    const std::regex job("100002\\s+amy\\s+\\S+amy.txt\\s+1\\s+4\\s+" + time + "\\s+Held\r?\n" +
                         "100003\\s+bob\\s+\\S+bob.txt\\s+2\\s+4\\s+" + time + "\\s+Queued\r?\n");
    const std::regex printed("100001\\s+cal\\s+\\S+cal.txt\\s+\\S+\\s+4\\s+" + time + "\\s+Printed at " + time);
    harness::RunOptions etc;
    etc.env = machine.machine.Env();
    const std::vector<harness::RunResult> shown = {
        harness::RunLprng("lpq", "lpt1", {}, {}, 515, false),
        harness::Run({rlpr + "/usr/bin/rlpq", "-H", "127.0.0.1", "-P", "lpt1"}, etc),
        harness::Run({rlpr + "/usr/bin/rlpq", "-l", "-H", "127.0.0.1", "-P", "lpt1"}, etc),
        harness::Run({harness::Bin("glim"), "-l", "-plpt1", "-s127.0.0.1"}, etc),
    };
    for (const harness::RunResult& client : shown) {
        EXPECT_EQ(client.status, 0) << client.out << client.err;
        EXPECT_TRUE(std::regex_search(client.out, std::regex("\nPrinter lpt1: Stopped: toner is out\r?\n"))) << client.out;
        EXPECT_TRUE(std::regex_search(client.out, job)) << client.out;
        EXPECT_TRUE(std::regex_search(client.out, printed)) << client.out;
    }
}

}  // namespace
