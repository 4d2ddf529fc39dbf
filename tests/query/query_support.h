// Running glim and zorp in a test's private network, and a print server that keeps each
// request line and answers with a fixed text.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "harness.h"

namespace querytest {

// Runs build/bin/`program` with `args` from the machine's folder, with ETC set, USER and the
// KEST_ variables removed unless `env` sets them.
inline harness::RunResult RunQuery(const harness::Machine& machine, const std::string& program,
                                   std::vector<std::string> args, std::vector<std::string> env = {},
                                   harness::RunOptions options = {})
{
    options.env = machine.Env();
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.unset = {"USER", "KEST_PRINTER", "KEST_SERVER"};
    options.cwd = machine.dir.path;
    args.insert(args.begin(), harness::Bin(program));
    return harness::Run(args, options);
}

// One request as the server saw it.
struct Request {
    std::string line;  // the command line, LF included
    int peerport = 0;
};

// A server on port 515 that reads one line per connection, answers `answer` and closes.
class AnsweringServer {
public:
    explicit AnsweringServer(std::string answer)
        : answer_(std::move(answer)), server_(515, [this](harness::Conn& conn) {
              Request request {conn.ReadLine(), conn.PeerPort()};
              {
                  std::lock_guard held(lock_);
                  requests_.push_back(request);
              }
              conn.Send(answer_);
          })
    {
    }
    std::vector<Request> Requests()
    {
        std::lock_guard held(lock_);
        return requests_;
    }
    int Connections() const { return server_.Connections(); }

private:
    std::mutex lock_;
    std::vector<Request> requests_;
    std::string answer_;
    harness::ScriptedServer server_;
};

}  // namespace querytest
