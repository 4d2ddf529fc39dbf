// The server's allocations: MyMalloc, which never returns without memory, and the largest job
// the server accepts to hold.
#pragma once
#include <cstddef>
#include <cstdint>

// `size` octets from the heap. Returns the block; when memory runs out the process ends with
// status 9 after "vant: malloc: Unable to allocate needed memory!\n".
void* MyMalloc(size_t size);

// Releases a block from MyMalloc (null is allowed).
void MyFree(void* block);

// Memory one job (all its files together) may occupy, as a share of the machine's usable memory.
constexpr unsigned kJobMemoryDivisor = 2;  // half of it
// Octets of a file held per octet received: 1024-octet blocks, each with its list node and the
// heap's own bookkeeping, cost about 1088 octets.
constexpr uint64_t kBlockCost = 1088;
constexpr uint64_t kBlockBytes = 1024;

// The most file octets one job may hold. Returns the limit, computed once.
uint64_t MaxJobBytes();
