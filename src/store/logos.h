// Merchant logo images from the logo service, keyed by the merchant's domain
// (compared byte for byte), with marks for domains that have no usable logo, so
// each domain is fetched at most once. Not user data: the user-switch wipe keeps
// it. Database errors are swallowed: a failed write changes nothing, a failed
// read answers "none". Thread-safe: each call is one statement under the store lock.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kiru::store {

struct MerchantLogo {
  std::string bytes;  // the image; may be empty
  std::string content_type;
};

// Stores the image and makes the domain servable, clearing an earlier mark.
void save_merchant_logo(std::string_view domain, std::string_view bytes, std::string_view content_type);

// Marks the domain as having no logo. An existing image stays in the row but
// is no longer served.
void mark_merchant_logo_not_found(std::string_view domain);

// True when the domain has a row, logo or mark.
bool has_merchant_logo_entry(std::string_view domain);

// The servable logo of the domain, or nothing (none, marked, or unreadable).
std::optional<MerchantLogo> get_merchant_logo_data(std::string_view domain);

}  // namespace kiru::store
