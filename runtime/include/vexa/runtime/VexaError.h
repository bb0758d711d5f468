#pragma once

// Generated clients include the error value from here; it is part of the core.
#include <vexa/core/client/VexaError.h>
