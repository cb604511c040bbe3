// Reads one logo entry of the logo service's reply and picks the image format worth
// downloading. Pure; safe to call from any thread.
#pragma once
#include <optional>
#include <string>

#include "common/json.h"

namespace kiru::logos {

// The "src" of the chosen format of `entry`: a PNG before any other format, then the
// smallest whose larger side is at least 64 pixels; formats whose larger side is 1
// to 31 pixels are never chosen. nullopt when no format qualifies.
std::optional<std::string> logo_formats(const json::Value& entry);

}  // namespace kiru::logos
