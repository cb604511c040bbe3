// The page's commands of this folder. See register.cpp for the names.
#pragma once
#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::planning {

void register_planning_commands(commands::Registry& r);

}  // namespace kiru::planning
