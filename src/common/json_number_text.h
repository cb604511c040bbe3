// The text json::dump() writes for a floating-point number, appended without
// building a value: for writers of many typed rows.
#pragma once
#include <string>

namespace kiru::json {

// nlohmann's shortest round-trip form ("0.0", "-2.5", "1e+21"); "null" for NaN
// and the infinities, as dump() writes them.
void append_number(std::string& out, double v);

}  // namespace kiru::json
