// The system's hold on a named object, chosen by the target system.
#pragma once

#ifdef _WIN32
#include "region/platform/windows/name_hold.h"
#else
#include "region/platform/posix/name_hold.h"
#endif
