// The C++ API of the vorn library: header-only classes over the C interface
// of vorn.h, in namespace vorn. Handles are move-only and release what they
// hold when they end; results are vorn::Status values, never exceptions.
#pragma once

#include "vorn/client.hpp"
#include "vorn/inspector.hpp"
#include "vorn/server.hpp"
#include "vorn/status.hpp"
#include "vorn/types.hpp"
#include "vorn/vorn.h"
