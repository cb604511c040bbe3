// Bank descriptor parsing: splits an ACH-style description ("ACME DES:PAYROLL ID:9")
// into originator, entry description and a display text, falling back to the cleaned
// merchant name. Pure; safe to call from any thread.
#pragma once
#include <string>
#include <string_view>

namespace kiru::analytics {

struct ParsedDescriptor {
  std::string originator;
  std::string entry_description;
  std::string display;
};

// Never fails; an empty or blank description gives three empty texts.
ParsedDescriptor parse_bank_descriptor(std::string_view description);

}  // namespace kiru::analytics
