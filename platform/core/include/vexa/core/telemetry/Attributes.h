#pragma once

#include <map>
#include <string>

namespace trellic {
namespace components {
namespace tracing {

// Key/value pairs attached to spans, events, meters and metric points, ordered by key.
using Attributes = std::map<std::string, std::string>;

}  // namespace tracing
}  // namespace components
}  // namespace trellic
