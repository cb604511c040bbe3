#include "insights/commands.h"

#include "insights/generate.h"

namespace kiru::insights {

Result<json::Value> teller_get_insights() { return generate_insights(); }

}  // namespace kiru::insights
