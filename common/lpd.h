// The line printer protocol's octets: the command that begins a request line, the subcommands
// that begin each line of a job's reception, and the server's reply octets.
#pragma once

// Commands: the first octet of a request line, the printer's name after it.
constexpr char kPrintWaiting = 0x01;  // print any waiting jobs
constexpr char kReceiveJob = 0x02;
constexpr char kSendQueueShort = 0x03;
constexpr char kSendQueueLong = 0x04;
constexpr char kRemoveJobs = 0x05;
// Queue control as LPRng's lpc sends it: "\6QUEUE AGENT COMMAND [PRINTER [OPERANDS]]\n",
// answered with text lines and the close (server/controlrequest).
constexpr char kControlQueue = 0x06;

// Codes of no command that the server has always taken as done: it does nothing and answers
// with the closing 0x00, so a client written against it that sends one sees what it always saw
// (every other unknown code gets nack). '8' and '9' are the characters, not the octets 8 and 9.
constexpr char kDoneWithoutCommand[] = {0x07, '8', '9'};

// Subcommands of a job's reception: the first octet of each line after the job was accepted.
constexpr char kAbortJob = 0x01;
constexpr char kReceiveControlFile = 0x02;
constexpr char kReceiveDataFile = 0x03;

// Reply octets.
constexpr char ack = 0x00;      // the positive reply octet
constexpr char nack = 0x01;     // the negative reply octet
constexpr char nospace = 0x02;  // "out of storage space": a file too large to hold
