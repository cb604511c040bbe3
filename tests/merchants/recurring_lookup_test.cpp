/*
 * Checks that the reduced profile used for recurring detection copies the display fields and the
 * essential flag, and sums up the products as one flag and one optional value.
 */
#include "merchants/recurring_lookup.h"

#include <gtest/gtest.h>

namespace kiru::merchants {
namespace {

TEST(RecurringProfileOf, TakesWhatTheDetectionReads) {
  MerchantProfile profile;
  profile.display_name = "Netflix";
  profile.display_category = "Entertainment";
  profile.functional_group = "Video Streaming";
  profile.is_essential = true;
  auto plain = recurring_profile_of(profile);
  EXPECT_EQ(plain.display_name, "Netflix");
  EXPECT_EQ(plain.display_category, "Entertainment");
  EXPECT_EQ(plain.functional_group, "Video Streaming");
  EXPECT_TRUE(plain.is_essential);
  EXPECT_FALSE(plain.has_recurring_product);
  // No value means there is no product at all, which must stay distinct from false, a first
  // product that cannot be cancelled.
  EXPECT_EQ(plain.first_product_cancellable, std::nullopt);

  profile.products["standard"] = ProductInfo{.product_type = "plan",
                                             .classification = MerchantClassification::Cancellable,
                                             .typical_category = "Entertainment",
                                             .is_recurring = true,
                                             .cancellable = false};
  const auto with_product = recurring_profile_of(profile);
  EXPECT_TRUE(with_product.has_recurring_product);
  // Comparing the optional with false also requires that it holds a value; nullopt would not
  // match.
  EXPECT_EQ(with_product.first_product_cancellable, false);
}

}  // namespace
}  // namespace kiru::merchants
