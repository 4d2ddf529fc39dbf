// What a program may believe of its caller. A program that runs with more privilege than the
// user who started it (a file capability or a set-id bit: the kernel's secure-execution mode)
// must not let that user point it at files or speak in another user's name: under raised
// privilege the variables that name folders (ETC, LIBPATH, TMPDIR) are ignored, so the
// system's own /etc/kest.ini, hosts, services and library folder are used (the C library
// itself drops the resolver's, such as HOSTALIASES and LOCALDOMAIN), and the only user name it
// sends is the login name of the real user id (root may still name anyone). Without raised
// privilege everything is as the caller says.
#pragma once
#include <string>

// True when the kernel started this program in secure-execution mode (getauxval(AT_SECURE)).
bool RaisedPrivilege();

// The value of environment variable `name`, which points the program at files or folders;
// null when it is not set, and always null under raised privilege.
const char* FileVariable(const char* name);

// The user name a program sends, as far as its caller may choose it.
struct TrustedUser {
    std::string name;     // the name to send; empty when the caller gave none and none is known
    std::string refusal;  // set when the caller named another user: the message (LF-ended)
};

// Decides the user name `program` (the messages' prefix) sends, `claimed` being the one its
// caller gave: USER, or the user part of an agent option (before any "@"); null when none.
// Returns `claimed` as it is when the privilege is not raised or the real user is root; else
// the real user's login name, with a refusal when `claimed` names anyone else or the real user
// id has no login name.
TrustedUser DecideUser(const char* program, const char* claimed);
