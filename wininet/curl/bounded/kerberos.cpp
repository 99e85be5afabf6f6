#include "kerberos.h"

#include "owned.h"

#include <dlfcn.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

namespace wininet::kerberos {
namespace {

// A ticket this close to its end is asked for anew rather than offered.
constexpr std::time_t kMargin = 60;

struct Store {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Ticket>> byHost;
};

// Never destroyed: a request to the KDC left behind may still store its ticket while the
// process exits.
Store &TheStore() {
  static auto *store = new Store;
  return *store;
}

using Context = Owned<std::remove_pointer_t<krb5_context>, krb5_free_context>;

// The other krb5 objects are freed through their context, which outlives them.
template <class T, void (*Free)(krb5_context, T)> class OwnedIn {
public:
  explicit OwnedIn(krb5_context context) : context_(context) {}
  ~OwnedIn() {
    if (value_ != nullptr) {
      Free(context_, value_);
    }
  }
  OwnedIn(const OwnedIn &) = delete;
  OwnedIn &operator=(const OwnedIn &) = delete;

  T *Out() { return &value_; }
  T Get() const { return value_; }
  T Release() { return std::exchange(value_, nullptr); }

private:
  krb5_context context_;
  T value_ = nullptr;
};

void CloseCache(krb5_context context, krb5_ccache cache) {
  krb5_cc_close(context, cache);
}
void DestroyCache(krb5_context context, krb5_ccache cache) {
  krb5_cc_destroy(context, cache);
}
using Principal = OwnedIn<krb5_principal, krb5_free_principal>;
using Cache = OwnedIn<krb5_ccache, CloseCache>;
using NewCache = OwnedIn<krb5_ccache, DestroyCache>; // gone unless the ticket is kept
using Creds = OwnedIn<krb5_creds *, krb5_free_creds>;

} // namespace

void Forget() {
  Store &store = TheStore();
  const std::lock_guard lock(store.mutex);
  store.byHost.clear();
}

namespace {

// Keeps the newest ticket for host; the one it replaces goes with its last holder.
void Keep(const std::string &host, std::shared_ptr<const Ticket> ticket) {
  Store &store = TheStore();
  const std::lock_guard lock(store.mutex);
  store.byHost[host] = std::move(ticket);
}

// Asks the KDC for HTTP@host in a memory cache seeded from the user's (read, never written), and
// keeps the service ticket alone in a memory cache of its own. The host's name is canonicalised
// (or not) here, as the user's configuration says, within the caller's bound.
bool AskKdc(const std::string &host) {
  krb5_context raw = nullptr;
  if (krb5_init_context(&raw) != 0) {
    return false;
  }
  const Context context(raw);
  Cache user(raw);
  Principal client(raw);
  NewCache seeded(raw);
  Principal server(raw);
  if (krb5_cc_default(raw, user.Out()) != 0 ||
      krb5_cc_get_principal(raw, user.Get(), client.Out()) != 0 ||
      krb5_cc_new_unique(raw, "MEMORY", nullptr, seeded.Out()) != 0 ||
      krb5_cc_initialize(raw, seeded.Get(), client.Get()) != 0 ||
      krb5_cc_copy_creds(raw, user.Get(), seeded.Get()) != 0 ||
      krb5_sname_to_principal(raw, host.c_str(), "HTTP", KRB5_NT_SRV_HST, server.Out()) != 0) {
    return false;
  }
  krb5_creds wanted{};
  wanted.client = client.Get();
  wanted.server = server.Get();
  Creds got(raw);
  NewCache alone(raw);
  if (krb5_get_credentials(raw, 0, seeded.Get(), &wanted, got.Out()) != 0 ||
      krb5_cc_new_unique(raw, "MEMORY", nullptr, alone.Out()) != 0 ||
      krb5_cc_initialize(raw, alone.Get(), client.Get()) != 0 ||
      krb5_cc_store_cred(raw, alone.Get(), got.Get()) != 0) {
    return false;
  }
  char *principal = nullptr;
  if (krb5_unparse_name(raw, got.Get()->server, &principal) != 0) {
    return false;
  }
  auto ticket =
      std::make_shared<const Ticket>(std::string("MEMORY:") + krb5_cc_get_name(raw, alone.Get()),
                                     principal, got.Get()->times.endtime);
  krb5_free_unparsed_name(raw, principal);
  krb5_cc_close(raw, alone.Release()); // closed, not destroyed: the ticket's owner destroys it
  Keep(host, std::move(ticket));
  return true;
}

// What libcurl's GSS-API is to name the proxy's service "HTTP@host" by: the principal its ticket
// was asked for, canonicalised within the probe's bound, or else the host as given,
// uncanonicalised. Either way a name GSS-API takes as it is, asking DNS nothing.
std::string ServicePrincipal(std::string_view host) {
  Store &store = TheStore();
  const std::lock_guard lock(store.mutex);
  const auto found = store.byHost.find(std::string(host));
  return found != store.byHost.end() ? found->second->Principal() : "HTTP/" + std::string(host);
}

bool IsHostBased(gss_OID type) {
  return type != GSS_C_NO_OID && type->length == GSS_C_NT_HOSTBASED_SERVICE->length &&
         std::memcmp(type->elements, GSS_C_NT_HOSTBASED_SERVICE->elements, type->length) == 0;
}

} // namespace

Ticket::~Ticket() {
  krb5_context raw = nullptr;
  if (krb5_init_context(&raw) != 0) {
    return;
  }
  const Context context(raw);
  krb5_ccache cache = nullptr;
  if (krb5_cc_resolve(raw, cache_.c_str(), &cache) == 0) {
    krb5_cc_destroy(raw, cache);
  }
}

bool Ticket::StillValid() const {
  return ends_ - kMargin > std::time(nullptr);
}

std::shared_ptr<const Ticket> HeldTicket(const std::string &host) {
  Store &store = TheStore();
  const std::lock_guard lock(store.mutex);
  const auto found = store.byHost.find(host);
  if (found == store.byHost.end() || !found->second->StillValid()) {
    return nullptr;
  }
  return found->second;
}

std::shared_ptr<const Ticket> ServiceTicket(const std::string &host,
                                            background::Clock::time_point deadline) {
  if (auto held = HeldTicket(host)) {
    return held;
  }
  const auto asked = background::Run<bool>(
      background::Kind::Ticket, host, [host] { return AskKdc(host); }, deadline);
  if (!asked || !*asked) {
    return nullptr;
  }
  return HeldTicket(host);
}

void UseCache(const Ticket &ticket) {
  OM_uint32 minor = 0;
  gss_krb5_ccache_name(&minor, ticket.cache_.c_str(), nullptr);
}

} // namespace wininet::kerberos

// libcurl names a proxy's service "HTTP@host" in a host-based name, which GSS-API canonicalises
// with the system's resolver, forward and, by the library's defaults, reverse, inside libcurl's
// call on the probe's thread: outside every bound. The dynamic linker binds libcurl's calls to this
// definition ahead of the library's, which then gets the service's principal instead. Every other
// name goes to the library as it came.
extern "C" OM_uint32 gss_import_name(OM_uint32 *minor, gss_buffer_t name, gss_OID type,
                                     gss_name_t *out) {
  using Import = OM_uint32 (*)(OM_uint32 *, gss_buffer_t, gss_OID, gss_name_t *);
  static const auto library = reinterpret_cast<Import>(::dlsym(RTLD_NEXT, "gss_import_name"));
  if (library == nullptr) {
    *minor = 0;
    return GSS_S_FAILURE;
  }
  constexpr std::string_view kService = "HTTP@";
  const std::string_view given =
      name != GSS_C_NO_BUFFER
          ? std::string_view(static_cast<const char *>(name->value), name->length)
          : std::string_view();
  if (!wininet::kerberos::IsHostBased(type) || !given.starts_with(kService) ||
      given.size() == kService.size()) {
    return library(minor, name, type, out);
  }
  std::string principal = wininet::kerberos::ServicePrincipal(given.substr(kService.size()));
  gss_buffer_desc named{principal.size(), principal.data()};
  return library(minor, &named, const_cast<gss_OID>(GSS_KRB5_NT_PRINCIPAL_NAME), out);
}
