// The machine's memory, as far as a program may plan with it.
#pragma once
#include <cstdint>

// The memory this process may count on: the smallest of the physical memory, the control
// group's limit and the address-space limit, in octets.
uint64_t UsableMemory();
