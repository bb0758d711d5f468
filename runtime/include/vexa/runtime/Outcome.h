#pragma once

// Generated clients include Outcome (result or error) from here; it is part of the core.
#include <vexa/core/utils/Outcome.h>
