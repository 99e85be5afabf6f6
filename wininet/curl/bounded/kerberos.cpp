#include "kerberos.h"

#include <gssapi/gssapi_krb5.h>
#include <krb5.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace wininet::kerberos {
namespace {

// A ticket this close to its end is asked for anew rather than offered.
constexpr krb5_timestamp kMargin = 60;

struct Held {
  std::string cache; // "MEMORY:…"
  krb5_timestamp ends = 0;
};

struct Store {
  std::mutex mutex;
  std::map<std::string, Held> byHost;
};

// Never destroyed: a request to the KDC left behind may still store its ticket while the
// process exits.
Store &TheStore() {
  static auto *store = new Store;
  return *store;
}

struct ContextFree {
  void operator()(krb5_context context) const { krb5_free_context(context); }
};
using Context = std::unique_ptr<std::remove_pointer_t<krb5_context>, ContextFree>;

// The other krb5 objects are freed through their context, which outlives them.
template <class T, void (*Free)(krb5_context, T)> class Owned {
public:
  explicit Owned(krb5_context context) : context_(context) {}
  ~Owned() {
    if (value_ != nullptr) {
      Free(context_, value_);
    }
  }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;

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
using Principal = Owned<krb5_principal, krb5_free_principal>;
using Cache = Owned<krb5_ccache, CloseCache>;
using NewCache = Owned<krb5_ccache, DestroyCache>; // gone unless the ticket is kept
using Creds = Owned<krb5_creds *, krb5_free_creds>;

bool StillValid(const Held &held) {
  return held.ends - kMargin > static_cast<krb5_timestamp>(std::time(nullptr));
}

// Keeps the newest ticket for host, and drops the cache of the one it replaces.
void Keep(krb5_context context, const std::string &host, Held held) {
  Store &store = TheStore();
  const std::lock_guard lock(store.mutex);
  Held &slot = store.byHost[host];
  if (!slot.cache.empty()) {
    krb5_ccache old = nullptr;
    if (krb5_cc_resolve(context, slot.cache.c_str(), &old) == 0) {
      krb5_cc_destroy(context, old);
    }
  }
  slot = std::move(held);
}

// Seeds a new memory cache from the user's and asks the KDC for HTTP@host into it.
bool AskKdc(const std::string &host) {
  krb5_context raw = nullptr;
  if (krb5_init_context(&raw) != 0) {
    return false;
  }
  const Context context(raw);
  Cache user(raw);
  Principal client(raw);
  NewCache memory(raw);
  Principal server(raw);
  if (krb5_cc_default(raw, user.Out()) != 0 ||
      krb5_cc_get_principal(raw, user.Get(), client.Out()) != 0 ||
      krb5_cc_new_unique(raw, "MEMORY", nullptr, memory.Out()) != 0 ||
      krb5_cc_initialize(raw, memory.Get(), client.Get()) != 0 ||
      krb5_cc_copy_creds(raw, user.Get(), memory.Get()) != 0 ||
      krb5_sname_to_principal(raw, host.c_str(), "HTTP", KRB5_NT_SRV_HST, server.Out()) != 0) {
    return false;
  }
  krb5_creds wanted{};
  wanted.client = client.Get();
  wanted.server = server.Get();
  Creds got(raw);
  if (krb5_get_credentials(raw, 0, memory.Get(), &wanted, got.Out()) != 0) {
    return false;
  }
  Held held{std::string("MEMORY:") + krb5_cc_get_name(raw, memory.Get()), got.Get()->times.endtime};
  krb5_cc_close(raw, memory.Release()); // closed, not destroyed: the cache stays in memory
  Keep(raw, host, std::move(held));
  return true;
}

} // namespace

std::optional<std::string> HeldTicket(const std::string &host) {
  Store &store = TheStore();
  const std::lock_guard lock(store.mutex);
  const auto found = store.byHost.find(host);
  if (found == store.byHost.end() || !StillValid(found->second)) {
    return std::nullopt;
  }
  return found->second.cache;
}

std::optional<std::string> ServiceTicket(const std::string &host,
                                         background::Clock::time_point deadline) {
  if (auto held = HeldTicket(host)) {
    return held;
  }
  const auto asked = background::Run<bool>(
      "ticket " + host, [host] { return AskKdc(host); }, deadline);
  if (!asked || !*asked) {
    return std::nullopt;
  }
  return HeldTicket(host);
}

void UseCache(const std::string &name) {
  OM_uint32 minor = 0;
  gss_krb5_ccache_name(&minor, name.c_str(), nullptr);
}

} // namespace wininet::kerberos
