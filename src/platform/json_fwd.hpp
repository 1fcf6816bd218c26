#pragma once

// The value type alone, for headers that only name it in signatures: the
// full library costs every file that includes it a large share of its build.
#include <nlohmann/json_fwd.hpp>

namespace ostrel::json {

// nlohmann's default object is a std::map, so keys come out in byte order.
using Value = nlohmann::json;

}  // namespace ostrel::json
