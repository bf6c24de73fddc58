#include "platform/win32/platform_types.h"
