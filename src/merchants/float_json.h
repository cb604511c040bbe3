// JSON numbers for values the program holds as 32-bit floats. Pure; thread-safe.
#pragma once
#include "common/json.h"

namespace kiru::merchants {

// The number that prints as the float's own shortest text: 0.8f is written 0.8,
// not 0.800000011920929 as its widened double would be. Not finite: null.
json::Value f32_json(float v);

}  // namespace kiru::merchants
