/*
 * Checks the logo table, where a domain has either an image to serve or a mark that none was
 * found. An entry exists in both states, so has_merchant_logo_entry answers true while
 * get_merchant_logo_data may still return nothing. Each test moves a domain between these states
 * and looks at the stored columns where the functions do not show them.
 */
#include "store/logos.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using LogosTest = StoreTest;

std::string describe(const std::optional<MerchantLogo>& logo) {
  return logo ? fmt::format("{} bytes {}", logo->bytes.size(), logo->content_type) : "none";
}

TEST_F(LogosTest, SaveMarkHasAndGet) {
  EXPECT_FALSE(has_merchant_logo_entry("shop.com"));
  EXPECT_EQ(describe(get_merchant_logo_data("shop.com")), "none");

  // The length is passed because the bytes contain NULs: built from the pointer alone, the string
  // would end after 8 bytes instead of 10, and the round trip would not test binary data.
  const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
  save_merchant_logo("shop.com", png, "image/png");
  EXPECT_TRUE(has_merchant_logo_entry("shop.com"));
  auto logo = get_merchant_logo_data("shop.com");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->bytes, png);
  EXPECT_EQ(logo->content_type, "image/png");

  // A mark keeps the bytes but stops serving them.
  mark_merchant_logo_not_found("shop.com");
  EXPECT_TRUE(has_merchant_logo_entry("shop.com"));
  EXPECT_EQ(describe(get_merchant_logo_data("shop.com")), "none");
  EXPECT_EQ(query_text("SELECT CAST(length(logo_data) AS TEXT) || ' ' || content_type || ' ' || "
                       "not_found FROM merchant_logos"),
            "10 image/png 1");

  // Saving again serves the new image and clears the mark.
  save_merchant_logo("shop.com", "<svg/>", "image/svg+xml");
  EXPECT_EQ(describe(get_merchant_logo_data("shop.com")), "6 bytes image/svg+xml");
  EXPECT_EQ(query_text("SELECT CAST(not_found AS TEXT) FROM merchant_logos"), "0");
}

TEST_F(LogosTest, MarkOfANewDomainAndEmptyImages) {
  // Marking an unknown domain creates its row with NULL image data.
  mark_merchant_logo_not_found("none.com");
  EXPECT_TRUE(has_merchant_logo_entry("none.com"));
  EXPECT_EQ(describe(get_merchant_logo_data("none.com")), "none");
  EXPECT_EQ(query_text("SELECT typeof(logo_data) || ' ' || content_type FROM merchant_logos"),
            "null image/png");

  // An empty image is still an image: it is served with 0 bytes, unlike the NULL of a marked
  // domain.
  save_merchant_logo("empty.com", "", "image/png");
  EXPECT_EQ(describe(get_merchant_logo_data("empty.com")), "0 bytes image/png");

  // Domains compare byte for byte.
  EXPECT_FALSE(has_merchant_logo_entry("Empty.com"));
  EXPECT_FALSE(has_merchant_logo_entry("empty.com "));
}

TEST_F(LogosTest, DatabaseErrorsAreSwallowed) {
  // Text in the blob column counts as an entry but cannot be read as an image.
  exec("INSERT INTO merchant_logos (domain, logo_data) VALUES ('text.com', 'not a blob')");
  EXPECT_TRUE(has_merchant_logo_entry("text.com"));
  EXPECT_EQ(describe(get_merchant_logo_data("text.com")), "none");

  // Without the table, saving and marking return normally, and the reads answer as if nothing were
  // stored.
  exec("ALTER TABLE merchant_logos RENAME TO old_logos");
  save_merchant_logo("shop.com", "x", "image/png");
  mark_merchant_logo_not_found("shop.com");
  EXPECT_FALSE(has_merchant_logo_entry("text.com"));
  EXPECT_EQ(describe(get_merchant_logo_data("text.com")), "none");
}

}  // namespace
}  // namespace kiru::store::testing
