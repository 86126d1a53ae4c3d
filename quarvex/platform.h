#pragma once

// The build tool's one window onto the operating system, a header per part:
// platform_types.h (what the two builds differ in, and the values that the
// calls give and take), platform_files.h, platform_process.h, platform_http.h
// and platform_system.h. Each part has two backends, platform_<part>_win32.cc
// and platform_<part>_posix.cc, of which CMake builds one. Nothing above these
// headers includes a system header.
//
// A module includes the parts it uses; this header, which includes them all,
// serves a file that uses most of the layer.

#include "platform_files.h"
#include "platform_http.h"
#include "platform_process.h"
#include "platform_system.h"
#include "platform_types.h"
