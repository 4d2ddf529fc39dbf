// Giving up privilege for good: a process that serves what anyone on the network may ask (the
// status page's server) keeps only what it needs to read the spool. It becomes, when run by
// root, the spool folder's owner (the user the installed units run the server as, who owns
// nothing beyond the spool), or nobody when root owns the spool itself; and in every case it
// gives up every capability, with no way to regain one (no new privileges).
#pragma once
#include <string>

// What DropPrivilege did.
struct PrivilegeDrop {
    bool done = false;   // the process now runs without privilege
    std::string user;    // the user it runs as
    std::string error;   // when not done: the step that failed and why
};

// Drops this process's privilege as the head comment says, `spool` being the spool folder.
// Must be called before the process starts a thread. Returns what it did.
PrivilegeDrop DropPrivilege(const std::string& spool);
