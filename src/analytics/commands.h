// The page's commands of this folder. See register.cpp for the names.
#pragma once
#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::analytics {

void register_analytics_commands(commands::Registry& r);

}  // namespace kiru::analytics
