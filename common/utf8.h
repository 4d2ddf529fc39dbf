// UTF-8 as the server reads it in what a client sent: one well-formed sequence at a time, so
// that whatever is not UTF-8 can be told apart octet by octet.
#pragma once
#include <cstddef>
#include <cstdint>

// The length of the well-formed UTF-8 sequence of two to four octets at `at` (`left` octets
// remain), its code point in `code`; 0 when the octet at `at` begins none (ASCII included). No
// overlong form, surrogate or code point above U+10FFFF is well-formed.
size_t Utf8Sequence(const unsigned char* at, size_t left, uint32_t& code);
