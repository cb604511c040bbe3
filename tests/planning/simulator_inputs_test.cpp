// What the simulator commands start from, in process: the order of its refusals.
#include "planning/simulator/simulator_inputs.h"

#include <gtest/gtest.h>

#include <string>

#include "common/log.h"
#include "store/cached_transactions.h"
#include "store/transactions.h"
#include "support/cached_row.h"
#include "support/scratch_home.h"

namespace kiru::planning {
namespace {

class SimulatorInputsOrder : public test::ScratchHomeTest {};

// Without a bank certificate the call refuses with the credential text before the
// rows are read: the pending twin below would make the loader log its dedup line.
TEST_F(SimulatorInputsOrder, MissingCertificateRefusesBeforeReadingTheRows) {
  EXPECT_EQ(load_simulator_inputs(std::nullopt, SimulatorBasis::records).error(), NO_CACHED_TRANSACTIONS);

  store::CachedTransaction posted = test::posted_card_row("t1", "2024-01-10", "CORNER CAFE", "-12.00");
  store::CachedTransaction pending = posted;
  pending.id = "t1p";
  pending.status = "pending";
  store::upsert_transactions({posted, pending});
  log::Capture logs;
  auto in = load_simulator_inputs(std::nullopt, SimulatorBasis::records);
  ASSERT_FALSE(in.has_value());
  EXPECT_EQ(in.error(), "Teller certificate not configured");
  EXPECT_EQ(logs.count("ensure_cached"), 0u);
  // The same store is read, twin dropped, once the rows are wanted.
  EXPECT_EQ(store::ensure_cached().size(), 1u);
  EXPECT_EQ(logs.count("ensure_cached: dedup dropped 1 pending twins"), 1u);
}

}  // namespace
}  // namespace kiru::planning
