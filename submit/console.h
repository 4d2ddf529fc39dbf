// The console of the submission exchange: where its messages go, supplied by the caller
// (standard output for kest, the status screen for kestwatch).
#pragma once
#include <string_view>

// Where the exchange's messages go.
class Console {
public:
    virtual ~Console() = default;
    // Shows one message of the exchange.
    virtual void Print(std::string_view text) = 0;
    // Shows the message of printf format `format`.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// The console of a program run from a terminal: each message on standard output, flushed.
class StandardOutputConsole : public Console {
public:
    void Print(std::string_view text) override;
};
