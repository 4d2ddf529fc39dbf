// The queue-control request as lpc sends it: what a line is read as (bad lines refused with a
// line of their own), and the answer's lines and changes for each kind of right, over a queue
// of fixed printers and jobs.
#include <gtest/gtest.h>

#include <map>

#include "server/controlrequest.h"

namespace {

// The defaults let a refused line leave out the last three members. The unnamed namespace keeps
// this type apart from the other ParseCase among these tests.
struct ParseCase {
    const char* what;
    std::string line;
    std::string refusal;  // "" when read
    ControlVerb verb = ControlVerb::Unknown;
    std::string printer = "";
    std::vector<std::string> operands = {};
};

// One octet over the limit of 31; the refusal quotes the first 31 and adds three dots.
const std::string kLongName(32, 'p');

// A line is queue, agent, verb, printer and operands. Without a printer the queue's name is used:
// "lp root status" gives lp, while "lp root stop LPT1" gives LPT1. Unknown and unsupported verbs
// are still read, and refused only when answered. Names after start are checked like the first
// one.
const ParseCase kParses[] = {
    {"status of the queue", "lp root status\n", "", ControlVerb::Status, "lp"},
    {"stop of a named printer, CR LF", "lp root stop LPT1\r\n", "", ControlVerb::Stop, "LPT1"},
    {"verb in capitals", "lp root STOP lp\n", "", ControlVerb::Stop, "lp"},
    {"hold by number and user", "lp root hold lp 100001 joe\n", "", ControlVerb::Hold, "lp", {"100001", "joe"}},
    {"move with its target", "lp root move lp all LPT2\n", "", ControlVerb::Move, "lp", {"all", "LPT2"}},
    {"message words", "lp root msg lp toner is out\n", "", ControlVerb::Msg, "lp", {"toner", "is", "out"}},
    {"LPRng's own command", "lp root redirect lp lp2@h\n", "", ControlVerb::Unsupported, "lp", {"lp2@h"}},
    {"no such command", "lp root bogus lp\n", "", ControlVerb::Unknown, "lp"},
    {"queue alone", "lp\n", "bad control command 'lp'\n"},
    {"nothing", "\n", "bad control command ''\n"},
    {"control characters echoed as ?", "l\x1bp\n", "bad control command 'l?p'\n"},
    {"printer name too long", "lp root stop " + kLongName + "\n",
     "bad control command: a name longer than 31 octets ('" + kLongName.substr(0, 31) + "...')\n"},
    {"more printers, one too long", "lp root start lp " + kLongName + "\n",
     "bad control command: a name longer than 31 octets ('" + kLongName.substr(0, 31) + "...')\n"},
    {"agent too long", "lp " + kLongName + " status\n",
     "bad control command: a name longer than 31 octets ('" + kLongName.substr(0, 31) + "...')\n"},
    {"too many words", "lp root hold lp" + [] {
         std::string s;
         // With the four words in front this makes 134, over the limit of 128.
         for (int i = 0; i < 130; ++i)
             s += " 1";
         return s;
     }() + "\n",
     "bad control command: more than 128 words\n"},
    {"message too long", "lp root msg lp " + std::string(201, 'x') + "\n",
     "bad control command: a message longer than 200 octets\n"},
};

TEST(ControlRequest, LinesAreReadOrRefusedWithALine)
{
    for (const ParseCase& c : kParses) {
        ControlParse parse = ParseControlRequest(c.line);
        EXPECT_EQ(parse.refusal, c.refusal) << c.what;
        // A refused line must carry no request, so its other members are not looked at.
        if (!c.refusal.empty()) {
            EXPECT_FALSE(parse.request) << c.what;
            continue;
        }
        // Ends the test when nothing was read, because the lines below dereference the request.
        ASSERT_TRUE(parse.request) << c.what;
        EXPECT_EQ(parse.request->verb, c.verb) << c.what;
        EXPECT_EQ(parse.request->printer, c.printer) << c.what;
        EXPECT_EQ(parse.request->operands, c.operands) << c.what;
    }
    // The words are a proper stop command; the false alone, for a line that did not arrive whole,
    // brings the refusal.
    EXPECT_EQ(ParseControlRequest("lp root stop lp", false).refusal,
              "bad control command: the line is longer than the server takes\n");
}

// Two printers, lp with three jobs (amy's, bob's, and bob's held one) and LPT2 with none; every
// change is written down.
class FixedQueue : public QueueControl {
public:
    // Both printers begin with default values, which the status line shows as enabled for printing
    // and for spooling.
    std::map<std::string, ControlPrinter> printers = {{"lp", {}}, {"LPT2", {}}};
    // Number, user, host and whether the job is held. Bob has one job of each kind, so a hold and
    // a release by his name select different jobs.
    std::vector<ControlJob> jobs = {{100001, "amy", "pc1", false}, {100002, "bob", "pc2", false},
                                    {100003, "bob", "pc2", true}};
    std::vector<std::string> changes;

    // A fixed order, which answers for all printers follow; the map's own order would put LPT2
    // first, as capitals sort before small letters.
    std::vector<std::string> Printers() override { return {"lp", "LPT2"}; }
    std::optional<ControlPrinter> Printer(const std::string& printer) override
    {
        auto found = printers.find(printer);
        // An empty result is how the queue says that a printer does not exist; the answer then
        // says so and no change is made.
        if (found == printers.end())
            return std::nullopt;
        return found->second;
    }
    std::string SetPrinting(const std::string& printer, bool start, const std::string& who) override
    {
        // Indexing would add a printer that is missing, so this relies on the caller having asked
        // Printer() first. The same holds for the other setters that index the map.
        printers[printer].stopped = !start;
        return Note(std::string(start ? "start " : "stop ") + printer, who);
    }
    std::string SetAccepting(const std::string& printer, bool accept, const std::string& who) override
    {
        printers[printer].rejecting = !accept;
        return Note(std::string(accept ? "accept " : "reject ") + printer, who);
    }
    // Only noted: the printer's record is left as it is.
    std::string SetHoldAll(const std::string& printer, bool on, const std::string& who) override
    {
        return Note(std::string(on ? "holdall " : "noholdall ") + printer, who);
    }
    std::string SetReason(const std::string& printer, const std::string& reason, const std::string& who) override
    {
        // The reason becomes the printer's status text, the last column of the status line.
        printers[printer].status = reason;
        return Note("reason " + printer + " " + reason, who);
    }
    std::vector<ControlJob> Jobs(const std::string& printer) override
    {
        // Jobs belong to lp alone; another name gives an empty list and not an error.
        return printer == "lp" ? jobs : std::vector<ControlJob> {};
    }
    std::vector<std::string> Hold(const std::vector<ControlJob>& jobs, bool hold, const std::string& who) override
    {
        // The parameter hides the member of the same name: these are the jobs already selected.
        // Their held marks are not changed, so tests look at the noted change.
        return Changes(hold ? "hold" : "release", jobs, who);
    }
    std::vector<std::string> TopQ(const std::vector<ControlJob>& jobs, const std::string& who) override
    {
        return Changes("topq", jobs, who);
    }
    std::vector<std::string> Move(const std::vector<ControlJob>& jobs, const std::string& target,
                                  const std::string& who) override
    {
        // The target becomes part of the change's text, as in "move to LPT2 100001 100002 100003".
        return Changes("move to " + target, jobs, who);
    }
    std::vector<std::string> Reprint(const std::vector<ControlJob>&, const std::string&) override
    {
        // No answer expected below contains this text: redo is answered with "no such job".
        return {"nothing printed is kept"};
    }

private:
    std::string Note(const std::string& change, const std::string& who)
    {
        changes.push_back(change + " by " + who);
        // An empty string means success to the setters' caller, so each of them can return this
        // result directly.
        return "";
    }
    // Notes one change of `jobs` (their numbers); a job being printed (100002 as "busy") is left.
    std::vector<std::string> Changes(const std::string& change, const std::vector<ControlJob>& jobs,
                                     const std::string& who)
    {
        // Each number brings its own space in front, so the list can follow the change's text
        // directly.
        std::string numbers;
        std::vector<std::string> problems;
        for (const ControlJob& job : jobs) {
            // A busy job gives a problem line and stays out of the noted numbers, while the
            // remaining jobs are still changed.
            if (job.number == busy) {
                problems.push_back("job " + std::to_string(job.number) + " is being printed: left as it is");
                continue;
            }
            numbers += " " + std::to_string(job.number);
        }
        // The change is noted once for the whole list and not once per job.
        Note(change + numbers, who);
        return problems;
    }

public:
    // 0 is no job's number here, so by default none is busy.
    unsigned busy = 0;  // the job being printed
};

struct AnswerCase {
    const char* what;
    std::string line;
    ControlRights rights;
    std::string answer;
    // Compared as a whole, so an empty list proves that a refused request changed nothing.
    std::vector<std::string> changes;
};

// The last member is the name changes are noted under; the agent in the request line is not used
// for that. The first member gives the rights over printers and everyone's jobs, the second lets
// users act on jobs of their own.
const ControlRights kRoot {true, true, "root@127.0.0.1"};
// May hold and release his own jobs, but not stop a printer or put a job first.
const ControlRights kBob {false, true, "bob@10.0.0.9"};
// Has neither right, so his hold is refused even for his own job, while status is still answered.
const ControlRights kNobody {false, false, "bob@10.0.0.9"};
const std::string kHeading = " Printer           Printing Spooling Jobs  Server Subserver Redirect Status/(Debug)\n";

// Down rejects before it stops, printer by printer. Hold passes over jobs already held, so bob's
// name selects 100002 and not 100003, and a release without selector takes the first held one.
// Release and topq by root also start the printer; a release by an owner answers "started" too but
// notes only the release. Move takes held jobs as well, and a missing target is found before
// anything is changed.
const AnswerCase kAnswers[] = {
    {"stop", "lp root stop\n", kRoot, "Printer: lp@host\nlp@host: stopped\n", {"stop lp by root@127.0.0.1"}},
    {"down all printers", "all root down all\n", kRoot,
     "Printer: lp@host\nlp@host: disabled and stopped\nPrinter: LPT2@host\nLPT2@host: disabled and stopped\n",
     {"reject lp by root@127.0.0.1", "stop lp by root@127.0.0.1", "reject LPT2 by root@127.0.0.1",
      "stop LPT2 by root@127.0.0.1"}},
    {"start of an unknown printer", "lp root start lp nosuch\n", kRoot,
     "Printer: lp@host\nlp@host: started\nPrinter: nosuch@host\nnosuch@host: spool queue for 'nosuch' does not "
     "exist on server host\n",
     {"start lp by root@127.0.0.1"}},
    {"a name's control characters are not echoed", "lp root stop l\x1bp\n", kRoot,
     "Printer: l?p@host\nl?p@host: spool queue for 'l?p' does not exist on server host\n", {}},
    {"stop by a user", "lp bob stop lp\n", kBob, "Printer: lp@host\nlp@host: no perm\n", {}},
    {"message", "lp root msg lp toner is out\n", kRoot, "Printer: lp@host\nlp@host: updated\n",
     {"reason lp toner is out by root@127.0.0.1"}},
    {"status by anyone", "lp bob status\n", kNobody, kHeading + "lp@host             enabled  enabled    0    none    none\n",
     {}},
    {"hold by user, root", "lp root hold lp bob\n", kRoot, "Printer: lp@host\nlp: selected 'bob@pc2+100002'\nlp@host: updated\n",
     {"hold 100002 by root@127.0.0.1"}},
    {"release without selector: the first held job; printing started", "lp root release lp\n", kRoot,
     "Printer: lp@host\nlp: selected 'bob@pc2+100003'\nlp@host: started\n",
     {"release 100003 by root@127.0.0.1", "start lp by root@127.0.0.1"}},
    {"hold all by an owner: only their own", "lp bob hold lp all\n", kBob,
     "Printer: lp@host\nlp: no permission 'amy@pc1+100001'\nlp: selected 'bob@pc2+100002'\nlp@host: updated\n",
     {"hold 100002 by bob@10.0.0.9"}},
    {"release by an owner does not start printing", "lp bob release lp 100003\n", kBob,
     "Printer: lp@host\nlp: selected 'bob@pc2+100003'\nlp@host: started\n", {"release 100003 by bob@10.0.0.9"}},
    {"hold by an owner where removals are refused", "lp bob hold lp bob\n", kNobody,
     "Printer: lp@host\nlp@host: no perm\n", {}},
    {"topq by an owner", "lp bob topq lp bob\n", kBob, "Printer: lp@host\nlp@host: no perm\n", {}},
    {"topq by LPRng's job id", "lp root topq lp bob@pc2+100002\n", kRoot,
     "Printer: lp@host\nlp: selected 'bob@pc2+100002'\nlp@host: started\n",
     {"topq 100002 by root@127.0.0.1", "start lp by root@127.0.0.1"}},
    {"move all", "lp root move lp all LPT2\n", kRoot,
     "Printer: lp@host\nlp: selected 'amy@pc1+100001'\nlp: selected 'bob@pc2+100002'\nlp: selected "
     "'bob@pc2+100003'\nlp@host: move done\n",
     {"move to LPT2 100001 100002 100003 by root@127.0.0.1"}},
    {"move to no printer", "lp root move lp amy nosuch\n", kRoot, "Printer: lp@host\nlp@host: no printer 'nosuch' to move to\n", {}},
    {"move without target", "lp root move lp\n", kRoot, "Use: move printer (user|jobid)* target\n", {}},
    {"redo with nothing printed", "lp root redo lp\n", kRoot, "Printer: lp@host\nlp: no such job\nlp@host: started\n",
     {}},
    {"LPRng's own command", "lp root redirect lp lp2\n", kRoot, "lp: 'redirect' is not a command of this server\n", {}},
    {"unknown command", "lp root bogus lp\n", kRoot, "lp: unknown control request 'bogus'\n", {}},
};

TEST(ControlRequest, AnswersAndChangesFollowTheRights)
{
    for (const AnswerCase& c : kAnswers) {
        // A new queue for each case, so neither states nor noted changes carry over to the next.
        FixedQueue queue;
        ControlParse parse = ParseControlRequest(c.line);
        // Answering needs a request that was read, so a refused line ends the test here.
        ASSERT_TRUE(parse.request) << c.what;
        std::string answer;
        // "host" is the server's name, put behind the @ in the answers. The answer comes in
        // pieces, which are joined before the comparison.
        AnswerControl(*parse.request, c.rights, queue, "host", [&](std::string_view line) { answer += line; });
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(queue.changes, c.changes) << c.what;
    }
}

TEST(ControlRequest, StatusLineShowsEachState)
{
    FixedQueue queue;
    // The 12 is the count the printer's record gives; the three entries of Jobs() are not counted
    // for this line, just as the default record shows 0.
    queue.printers["lp"] = {true, true, true, 12, "Stopped: toner; Rejecting jobs: closed"};
    std::string answer;
    // The parsed request is a temporary that lives until this call ends, so it can be passed on
    // directly. "all" as the printer lists both, and kNobody's rights are enough for it.
    AnswerControl(*ParseControlRequest("all root status all\n").request, kNobody, queue, "printhost",
                  [&](std::string_view line) { answer += line; });
    EXPECT_EQ(answer, kHeading +
                          "lp@printhost       disabled disabled   12  active    none          Stopped: toner; Rejecting jobs: closed\n"
                          "LPT2@printhost      enabled  enabled    0    none    none\n");
}

TEST(ControlRequest, AJobLeftAsItWasIsNamedAfterTheSelection)
{
    FixedQueue queue;
    // One of the two jobs that hold will select, so the answer shows a change made and a change
    // left out side by side.
    queue.busy = 100002;
    std::string answer;
    AnswerControl(*ParseControlRequest("lp root hold lp all\n").request, kRoot, queue, "host",
                  [&](std::string_view line) { answer += line; });
    // Both jobs are reported as selected first; the problem follows, and the closing line still
    // says updated.
    EXPECT_EQ(answer, "Printer: lp@host\nlp: selected 'amy@pc1+100001'\nlp: selected 'bob@pc2+100002'\n"
                      "lp: job 100002 is being printed: left as it is\nlp@host: updated\n");
    // One change with the number of amy's job alone: the busy one was left out, and 100003 was
    // never selected because it is already held.
    EXPECT_EQ(queue.changes, std::vector<std::string> {"hold 100001 by root@127.0.0.1"});
}

}  // namespace
