// The platform: Win32 in the stub, our own host layer in the native build.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#else
#include "host/win32_host.h"
#endif
