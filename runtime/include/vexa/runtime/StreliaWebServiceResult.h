#pragma once

// Generated clients include the protocol result from here; it is part of the core.
#include <vexa/core/client/StreliaWebServiceResult.h>
