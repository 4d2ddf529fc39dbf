// The server's memory: the largest job it accepts to hold, and the end of the server when
// memory runs out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

// Memory one job (all its files together) may occupy, as a share of the machine's usable memory.
constexpr unsigned kJobMemoryDivisor = 2;  // half of it
// Octets of a file held per octet received: 1024-octet blocks, each with its place in the
// chain and the heap's own bookkeeping, cost about 1088 octets.
constexpr uint64_t kBlockCost = 1088;
constexpr uint64_t kBlockBytes = 1024;

// The status the server ends with when memory runs out.
constexpr int kOutOfMemoryStatus = 9;

// The most file octets one job may hold. Returns the limit, computed once.
uint64_t MaxJobBytes();

// Runs `body`. Returns its status, or, when memory ran out (std::bad_alloc) anywhere inside,
// kOutOfMemoryStatus after "vant: malloc: Unable to allocate needed memory!\n" and the error
// text on the console's error channel.
int RunWithinMemory(const std::function<int()>& body);
