#pragma once

// Generated clients include the request bases from here; it is part of the core.
#include <vexa/core/client/StreliaWebServiceRequest.h>
