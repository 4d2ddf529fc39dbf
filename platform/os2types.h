// Plain integer types of the kernel services' argument lists, and their result codes.
#pragma once
#include <cstdint>

using USHORT = uint16_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using LONG = int32_t;
using BYTE = uint8_t;

// Result codes the stand-ins return (the kernel's own numbers).
constexpr USHORT NO_ERROR = 0;
constexpr USHORT ERROR_FILE_NOT_FOUND = 2;
constexpr USHORT ERROR_PATH_NOT_FOUND = 3;
constexpr USHORT ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr USHORT ERROR_NO_MORE_FILES = 18;
constexpr USHORT ERROR_NOT_SUPPORTED = 50;
constexpr USHORT ERROR_INVALID_PARAMETER = 87;
constexpr USHORT ERROR_SEM_TIMEOUT = 121;
constexpr USHORT ERROR_INVALID_NAME = 123;
constexpr USHORT ERROR_PROC_NOT_FOUND = 127;
constexpr USHORT ERROR_MOD_NOT_FOUND = 126;
constexpr USHORT ERROR_MORE_DATA = 234;
