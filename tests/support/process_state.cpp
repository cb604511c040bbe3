#include "support/process_state.h"

#include <optional>

#include "categorize/payee_cache.h"
#include "platform/data_dir.h"
#include "platform/protect.h"
#include "store/connection.h"
#include "vault/vault_store.h"

namespace kiru::test {

void reset_process_state() {
  store::reset_cache_db_for_tests();
  vault::testing::reset();
  categorize::reset_payee_cache_for_tests();
  platform::reset_user_data_dir_for_tests();
  platform::testing::set_identity(std::nullopt, std::nullopt);
  platform::testing::forget_key_source();
}

}  // namespace kiru::test
