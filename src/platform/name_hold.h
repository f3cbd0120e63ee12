// The system's hold on a named object, chosen by the target system.
#pragma once

#ifdef _WIN32
#include "platform/windows/name_hold.h"
#else
#include "platform/linux/name_hold.h"
#endif
