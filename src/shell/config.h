// The configuration file: key and value words applied over the defaults.
#pragma once

#include "platform/win_types.h"

DWORD config_read();
DWORD config_set(const char *key, const char *value);
