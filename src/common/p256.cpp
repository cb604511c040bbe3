// P-256 point parsing and ephemeral-static key agreement (declared in crypto.h).
#include <openssl/core_names.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include "common/crypto.h"
#include "common/openssl_ptr.h"

namespace kiru::crypto {
namespace {

constexpr size_t P256_FIELD_BYTES = 32;
// One tag byte, then X and Y: 1 + 2 * 32 = 65 bytes. The compressed length is the tag and X alone,
// 33 bytes.
constexpr size_t P256_UNCOMPRESSED_BYTES = 1 + 2 * P256_FIELD_BYTES;
constexpr size_t P256_COMPRESSED_BYTES = 1 + P256_FIELD_BYTES;

// Every failure here gives the same text, so a caller can't tell which check refused the input.
std::unexpected<std::string> p256_error() { return fail("crypto error"); }

const unsigned char* p256_bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The compact form's point: the root y of X with y < p - y.
bool p256_lift_compact(const EC_GROUP* group, EC_POINT* point, std::string_view x_bytes,
                       BN_CTX* ctx) {
  ossl::BnPtr p(BN_new()), x(BN_bin2bn(p256_bytes(x_bytes), static_cast<int>(x_bytes.size()),
                                       nullptr)),
      y(BN_new()), other(BN_new());
  if (!p || !x || !y || !other) return false;
  if (EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, ctx) != 1) return false;
  // X must be a reduced field element; a value of p or more would be a second spelling of a
  // smaller X.
  if (BN_cmp(x.get(), p.get()) >= 0) return false;
  // The 0 asks for the even root, merely as a starting point, since the compact form carries no
  // parity. The call fails when X has no point on the curve.
  if (EC_POINT_set_compressed_coordinates(group, point, x.get(), 0, ctx) != 1) return false;
  if (EC_POINT_get_affine_coordinates(group, point, nullptr, y.get(), ctx) != 1) return false;
  if (BN_sub(other.get(), p.get(), y.get()) != 1) return false;
  // The two roots are y and p - y, and the smaller one is kept. With small numbers, p = 23 and y =
  // 18 give other = 5, so the point is replaced; y = 4 gives 19 and the point stays.
  if (BN_cmp(other.get(), y.get()) < 0 &&
      EC_POINT_set_affine_coordinates(group, point, x.get(), other.get(), ctx) != 1) {
    return false;
  }
  return true;
}

}  // namespace

// Accepts a point in uncompressed, compressed or compact form, told apart by length and tag
// together, and returns it as 65 uncompressed bytes. Different encodings of one point therefore
// give the same result.
Result<std::string> p256_public_point(std::string_view sec1) {
  // Empty input gets tag 0, which no accepted form uses, so sec1[0] is not read on it.
  const unsigned char tag = sec1.empty() ? 0 : static_cast<unsigned char>(sec1[0]);
  const bool uncompressed = sec1.size() == P256_UNCOMPRESSED_BYTES && tag == 0x04;
  const bool compressed = sec1.size() == P256_COMPRESSED_BYTES && (tag == 0x02 || tag == 0x03);
  const bool compact = sec1.size() == P256_COMPRESSED_BYTES && tag == 0x05;
  // OpenSSL's decoder also takes the hybrid forms and a lone 0x00: refuse them first.
  if (!uncompressed && !compressed && !compact) return p256_error();

  ossl::GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  ossl::BnCtxPtr ctx(BN_CTX_new());
  if (!group || !ctx) return p256_error();
  ossl::PointPtr point(EC_POINT_new(group.get()));
  if (!point) return p256_error();
  // The compact tag 0x05 is handled by the lift above, which takes X without its tag byte; the
  // other forms go to OpenSSL's decoder whole.
  bool parsed = compact ? p256_lift_compact(group.get(), point.get(), sec1.substr(1), ctx.get())
                        : EC_POINT_oct2point(group.get(), point.get(), p256_bytes(sec1),
                                             sec1.size(), ctx.get()) == 1;
  // The curve check can return -1 for an error as well as 0, so anything but 1 is refused.
  if (!parsed || EC_POINT_is_at_infinity(group.get(), point.get()) == 1 ||
      EC_POINT_is_on_curve(group.get(), point.get(), ctx.get()) != 1) {
    return p256_error();
  }
  std::string out(P256_UNCOMPRESSED_BYTES, '\0');
  size_t n = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                reinterpret_cast<unsigned char*>(out.data()), out.size(),
                                ctx.get());
  if (n != P256_UNCOMPRESSED_BYTES) return p256_error();
  return out;
}

// Generates a new key pair on each call, derives the shared secret with the peer's point and
// returns that secret with the new public point. The private key is not returned and is freed with
// own. The peer must be in the 65-byte form that p256_public_point produces.
Result<P256Agreement> p256_ephemeral_agreement(std::string_view peer) {
  if (peer.size() != P256_UNCOMPRESSED_BYTES) return p256_error();
  ossl::KeyPtr own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!own) return p256_error();

  P256Agreement out;
  out.public_point.assign(P256_UNCOMPRESSED_BYTES, '\0');
  size_t public_len = 0;
  if (EVP_PKEY_get_octet_string_param(own.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                      reinterpret_cast<unsigned char*>(out.public_point.data()),
                                      out.public_point.size(), &public_len) != 1 ||
      public_len != P256_UNCOMPRESSED_BYTES || out.public_point[0] != 0x04) {
    return p256_error();
  }

  char group_name[] = "prime256v1";
  // OSSL_PARAM holds plain non-const pointers and copies nothing, so the name and the point need
  // writable storage that lasts until EVP_PKEY_fromdata has run.
  std::string peer_copy(peer);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group_name, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, peer_copy.data(),
                                        peer_copy.size()),
      OSSL_PARAM_construct_end()};
  ossl::KeyCtxPtr from(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* peer_raw = nullptr;
  if (!from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
      EVP_PKEY_fromdata(from.get(), &peer_raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return p256_error();
  }
  // EVP_PKEY_fromdata hands over a new key through the raw pointer; from here the owner frees it
  // on every return.
  ossl::KeyPtr peer_key(peer_raw);

  ossl::KeyCtxPtr derive(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  // Goes in as the buffer's size and comes back as the number of bytes written, which must again
  // be 32.
  size_t secret_len = P256_FIELD_BYTES;
  out.shared_secret.assign(P256_FIELD_BYTES, '\0');
  if (!derive || EVP_PKEY_derive_init(derive.get()) != 1 ||
      EVP_PKEY_derive_set_peer(derive.get(), peer_key.get()) != 1 ||
      EVP_PKEY_derive(derive.get(), reinterpret_cast<unsigned char*>(out.shared_secret.data()),
                      &secret_len) != 1 ||
      secret_len != P256_FIELD_BYTES) {
    // A failed derivation may have left secret bytes in the buffer, so it is wiped before its
    // memory is released.
    secure_wipe(out.shared_secret);
    return p256_error();
  }
  return out;
}

}  // namespace kiru::crypto
