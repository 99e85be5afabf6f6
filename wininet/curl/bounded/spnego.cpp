/*
 * Makes the base64 first-leg SPNEGO token for a service ticket held in a named credentials cache,
 * through GSS-API. SpnegoToken acquires initiator credentials from that one cache, imports the
 * service principal as a Kerberos name, and takes the first output of gss_init_sec_context. Gss
 * wrappers release each GSS object on every return path.
 */
#include "spnego.h"

#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <cstddef>
#include <utility>

namespace wininet::kerberos {
namespace {

// One GSS-API object, released with the library's own function.
template <class T, OM_uint32 (*Release)(OM_uint32 *, T *)> class Gss {
public:
  Gss() = default;
  // Releases only what was set, and discards the minor status.
  ~Gss() {
    if (value_ != nullptr) {
      OM_uint32 minor = 0;
      Release(&minor, &value_);
    }
  }
  Gss(const Gss &) = delete;
  Gss &operator=(const Gss &) = delete;
  T *Out() { return &value_; }
  T Get() const { return value_; }

private:
  T value_ = nullptr;
};

// Adapts gss_delete_sec_context, which takes an extra output-token argument, to the two-argument
// release signature Gss expects.
OM_uint32 DeleteContext(OM_uint32 *minor, gss_ctx_id_t *context) {
  return gss_delete_sec_context(minor, context, GSS_C_NO_BUFFER);
}

using Credentials = Gss<gss_cred_id_t, gss_release_cred>;
using Name = Gss<gss_name_t, gss_release_name>;
using Context = Gss<gss_ctx_id_t, DeleteContext>;

// The SPNEGO mechanism, 1.3.6.1.5.5.2, which a proxy's "Negotiate" names.
gss_OID_desc spnego{6, const_cast<char *>("\x2b\x06\x01\x05\x05\x02")};

} // namespace

std::string Base64(const unsigned char *bytes, std::size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each 3-byte group becomes 4 digits, and bytes past the end count as zero. For example, one
  // byte 0x4D gives triple 0x4D0000: k=0 gives digit 19 'T', k=1 gives 16 'Q', and k=2 and k=3
  // exceed size, giving "TQ==". Empty input gives an empty string.
  for (std::size_t i = 0; i < size; i += 3) {
    const auto byte = [&](std::size_t k) { return k < size ? bytes[k] : 0U; };
    const unsigned triple = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (std::size_t k = 0; k < 4; ++k) {
      out += i + k <= size ? kDigits[(triple >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

std::optional<std::string> SpnegoToken(const std::string &cache, const std::string &principal) {
  OM_uint32 minor = 0;
  // A one-element store limits credential lookup to the given cache, not the default one.
  gss_key_value_element_desc inCache{"ccache", cache.c_str()};
  const gss_key_value_set_desc store{1, &inCache};
  Credentials credentials;
  // With GSS_C_NO_NAME, the credentials come from the cache's own principal.
  if (gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                            GSS_C_INITIATE, &store, credentials.Out(), nullptr,
                            nullptr) != GSS_S_COMPLETE) {
    return std::nullopt;
  }
  // Copied because gss_buffer_desc takes a non-const pointer.
  std::string named = principal;
  gss_buffer_desc nameText{named.size(), named.data()};
  Name service;
  if (gss_import_name(&minor, &nameText, GSS_KRB5_NT_PRINCIPAL_NAME, service.Out()) !=
      GSS_S_COMPLETE) {
    return std::nullopt;
  }
  Context context;
  gss_buffer_desc token{};
  // Only the first leg is made, with no input token, so the context is dropped once the token is
  // out.
  const OM_uint32 major =
      gss_init_sec_context(&minor, credentials.Get(), context.Out(), service.Get(), &spnego,
                           GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS,
                           GSS_C_NO_BUFFER, nullptr, &token, nullptr, nullptr);
  std::optional<std::string> made;
  // CONTINUE_NEEDED is accepted because mutual authentication leaves the exchange open; an empty
  // token yields nullopt.
  if ((major == GSS_S_COMPLETE || major == GSS_S_CONTINUE_NEEDED) && token.length > 0) {
    made = Base64(static_cast<const unsigned char *>(token.value), token.length);
  }
  gss_release_buffer(&minor, &token);
  return made;
}

} // namespace wininet::kerberos
