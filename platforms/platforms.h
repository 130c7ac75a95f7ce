// Platform services: everything whose answer differs by operating system.
#pragma once

#include "platforms/command_line.h"
#include "platforms/host.h"
#include "platforms/instance.h"
#include "platforms/mac_voices.h"
#include "platforms/platform.h"
#include "platforms/power.h"
#include "platforms/program.h"
#include "platforms/spoken.h"
#include "platforms/voices.h"
#include "platforms/windows_voices.h"
#include "platforms/sapi.h"
#include "platforms/windows_calls.h"
