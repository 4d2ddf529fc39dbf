// The status page, one HTML document for people: every printer with its state and last error,
// every job with its owner, name, size, age, state and reason, and the counters. It needs no
// script and nothing from elsewhere (its style is inline), and asks the browser to load it again
// every kPageRefreshSeconds. Whatever a client sent is shown as text (server/webtext).
#pragma once
#include <cstddef>
#include <string>

#include "server/statusfacts.h"

// How often the page asks to be loaded again.
constexpr int kPageRefreshSeconds = 10;
// The most jobs the page lists, in the order of StatusFacts::jobs (the JSON lists every one).
constexpr size_t kPageJobRows = 1000;

// The page for `facts`. Returns it.
std::string StatusPage(const StatusFacts& facts);

// How the page writes a time, a duration and a size: "2027-01-03 10:31:46 UTC"; "45 s",
// "12 min", "3 h 5 min", "2 d 4 h"; "512 B", "1.5 KiB", "20.0 MiB". Each returns the text.
std::string PageTime(int64_t epochSeconds);
std::string PageAge(int64_t seconds);
std::string PageSize(uint64_t octets);
