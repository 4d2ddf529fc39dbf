// The server's memory: the end of the server when memory runs out.
#pragma once
#include <functional>

// The status the server ends with when memory runs out.
constexpr int kOutOfMemoryStatus = 9;

// Runs `body`. Returns its status, or, when memory ran out (std::bad_alloc) anywhere inside,
// kOutOfMemoryStatus after "vant: malloc: Unable to allocate needed memory!\n" and the error
// text on the console's error channel.
int RunWithinMemory(const std::function<int()>& body);
