// Stand-in for the host layer's Win32 types, used by the packres test only
// while host/win32_host.h does not exist yet.
#pragma once
#include <cstdint>
typedef uint32_t DWORD;
typedef uint8_t BYTE;
