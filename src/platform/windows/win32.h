// Windows part of the platform layer: the one include of <windows.h>.
//
// The Win32 API, without the parts of <windows.h> that clash with standard C++
// (the min and max macros) or that the platform layer never uses.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
