// Client identities: PEM certificate chains and private keys, read with OpenSSL.
#include <memory>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/crypto.h"
#include "common/openssl_ptr.h"
#include "platform/http_identity.h"

namespace kiru::platform::http {

namespace {

using ossl::BioPtr;
using ossl::KeyPtr;
using ossl::X509Ptr;
using OpensslFree = ossl::BufferFree;

// The newest OpenSSL error as text, and clears the queue.
std::string openssl_error(std::string_view fallback) {
  // The newest entry is taken, so callers must ask before another OpenSSL call adds to the queue.
  unsigned long code = ERR_peek_last_error();
  std::string out;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    out = reason ? reason : fmt::format("error {:#x}", code);
  } else {
    out = std::string(fallback);
  }
  ERR_clear_error();
  return out;
}

std::string bio_text(BIO* bio) {
  // The pointer leads into the BIO's own buffer, so the bytes are copied out before the BIO is
  // freed.
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string subject_line(X509* cert) {
  BioPtr out(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(out.get(), X509_get_subject_name(cert), 0, XN_FLAG_ONELINE);
  return bio_text(out.get());
}

}  // namespace

ClientIdentity::Data::~Data() {
  // Only the key text is secret; the certificate and subject are left to their ordinary
  // destructors.
  OPENSSL_cleanse(key_pem.data(), key_pem.size());
}

// Walks the PEM blocks one by one, collects certificates in their order and at most one key, then
// writes both back as fresh PEM text into a shared Data. The first certificate is taken as the
// leaf, so the chain must start with it, while the key may stand anywhere.
Result<ClientIdentity> ClientIdentity::from_pem(std::string_view pem) {
  // Errors left on this thread by earlier calls would otherwise end up in the messages below.
  ERR_clear_error();
  std::vector<X509Ptr> certs;
  KeyPtr key;
  size_t blocks = 0;

  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) return fail("out of memory");
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* body = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &name, &header, &body, &len) != 1) {
      unsigned long code = ERR_peek_last_error();
      // The reader reports the end of the input as a missing start line. Any other reason means a
      // damaged block and fails the whole text.
      if (ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        break;  // no further block
      }
      return fail(fmt::format("invalid PEM: {}", openssl_error("cannot read block")));
    }
    std::unique_ptr<char, OpensslFree> name_owner(name);
    std::unique_ptr<char, OpensslFree> header_owner(header);
    std::unique_ptr<unsigned char, OpensslFree> body_owner(body);
    ++blocks;
    std::string_view label(name);
    // The d2i calls move this pointer forward; body keeps the start, which wiping and freeing
    // need.
    const unsigned char* p = body;
    if (label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "TRUSTED CERTIFICATE") {
      // A trusted certificate carries extra trust settings after the certificate itself, which
      // need their own decoder. They are not written out again below.
      X509Ptr cert(label == "TRUSTED CERTIFICATE" ? d2i_X509_AUX(nullptr, &p, len)
                                                  : d2i_X509(nullptr, &p, len));
      if (!cert) return fail(fmt::format("invalid certificate: {}", openssl_error("not DER")));
      certs.push_back(std::move(cert));
    } else if (label == "PRIVATE KEY" || label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY") {
      if (key) return fail("more than one private key in PEM text");
      EVP_PKEY* k = nullptr;
      if (label == "PRIVATE KEY") {
        // PKCS#8 names the key type inside the data, so it is detected here; the older labels name
        // it themselves.
        k = d2i_AutoPrivateKey(nullptr, &p, len);
      } else {
        int type = label == "RSA PRIVATE KEY" ? EVP_PKEY_RSA : EVP_PKEY_EC;
        k = d2i_PrivateKey(type, nullptr, &p, len);
      }
      // Wiped before the result is checked, so the decoded bytes are cleared when parsing fails
      // too.
      OPENSSL_cleanse(body, static_cast<size_t>(len));
      if (!k) return fail(fmt::format("invalid private key: {}", openssl_error("not DER")));
      key.reset(k);
    } else if (label == "ENCRYPTED PRIVATE KEY") {
      OPENSSL_cleanse(body, static_cast<size_t>(len));
      return fail("encrypted private keys are not supported");
    }
    // Other blocks (parameters, CRLs) are skipped.
  }
  if (blocks == 0) return fail("no PEM data found");
  if (certs.empty()) return fail("no certificate found in PEM text");
  if (!key) return fail("no private key found in PEM text");

  auto data = std::make_shared<Data>();
  BioPtr cert_out(BIO_new(BIO_s_mem()));
  for (auto& c : certs) {
    if (PEM_write_bio_X509(cert_out.get(), c.get()) != 1) {
      return fail(fmt::format("cannot encode certificate: {}", openssl_error("write failed")));
    }
  }
  data->cert_pem = bio_text(cert_out.get());
  {
    // Secure memory is preferred for the key text, with an ordinary memory BIO when that one
    // cannot be made.
    BioPtr key_out(BIO_new(BIO_s_secmem()));
    if (!key_out) key_out.reset(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      return fail(fmt::format("cannot encode private key: {}", openssl_error("write failed")));
    }
    data->key_pem = bio_text(key_out.get());
    char* raw = nullptr;
    long n = BIO_get_mem_data(key_out.get(), &raw);
    // bio_text made a copy for Data, so the BIO's own bytes are cleared before it goes.
    if (raw && n > 0) OPENSSL_cleanse(raw, static_cast<size_t>(n));
  }
  data->subject = subject_line(certs.front().get());
  // A mismatch is recorded and does not fail here; the identity is still returned.
  data->key_matches = X509_check_private_key(certs.front().get(), key.get()) == 1;
  ERR_clear_error();

  ClientIdentity id;
  id.data_ = std::move(data);
  return id;
}

namespace {

// The last identity read from separate texts, by the digest of its text (never the
// text itself): every bank call of a long-lived process reads the same
// certificate again, and parsing and checking it cost a millisecond and more.
struct LastIdentity {
  // Guards digest and data, which must change together, or a digest would find another text's
  // identity.
  std::mutex mutex;
  std::string digest;
  // This reference keeps the last key in memory after callers have dropped theirs, until another
  // identity takes its place.
  std::shared_ptr<const ClientIdentity::Data> data;
};

LastIdentity& last_identity() {
  static LastIdentity last;
  return last;
}

}  // namespace

// Joins both texts and looks up their digest; only a miss goes to the one-text form. There is a
// single slot, so callers that alternate between two identities parse each time.
Result<ClientIdentity> ClientIdentity::from_pem(std::string_view cert_pem, std::string_view key_pem) {
  std::string joined;
  // Reserving the full size keeps the string from growing, which would leave pieces of the key in
  // freed buffers that the wipe does not reach.
  joined.reserve(cert_pem.size() + key_pem.size() + 1);
  joined.append(cert_pem);
  // Without a line break, a certificate text lacking its final newline would run its END line into
  // the key's BEGIN line.
  joined.push_back('\n');
  joined.append(key_pem);
  const std::string digest = crypto::sha256(joined);
  LastIdentity& last = last_identity();
  {
    std::lock_guard lock(last.mutex);
    if (last.data && last.digest == digest) {
      OPENSSL_cleanse(joined.data(), joined.size());
      ClientIdentity id;
      id.data_ = last.data;
      return id;
    }
  }
  // Parsed outside the lock, so other threads are not held up. Two threads with the same new text
  // may both parse it, and the later result stays in the slot.
  auto id = from_pem(joined);
  OPENSSL_cleanse(joined.data(), joined.size());
  // A failed parse leaves the slot as it was, and the same bad text is parsed again next time.
  if (id) {
    std::lock_guard lock(last.mutex);
    last.digest = digest;
    last.data = id->data_;
  }
  return id;
}

// The reference points into the shared Data and holds while some copy of the identity lives.
const std::string& ClientIdentity::subject() const { return data_->subject; }

}  // namespace kiru::platform::http
