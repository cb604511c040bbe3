// The start-up migration of the legacy vault: "vault.json", encrypted under a
// passphrase kept protected in ".vault_passphrase", is copied once into the vault.
// Runs first in the setup steps, before anything else touches the vault.
#pragma once
#include <map>
#include <string>

#include "common/json.h"

namespace kiru::vault {

// Points the vault at "vault.enc" in the data directory (always), then, when both
// legacy files exist, sets every legacy entry the vault lacks and renames
// "vault.json" to "vault.json.migrated". Reports only through "vault migration: "
// lines on standard error; never fails.
void migrate_legacy_vault_json();

// Flattens a legacy object: strings as they are, objects into "parent.child" keys
// (an empty object gives nothing), anything else as compact JSON text.
std::map<std::string, std::string> flatten_legacy_vault_json(const json::Value& object);

}  // namespace kiru::vault
