#include "kerberos.h"

#include "lasting.h"
#include "owned.h"
#include "spnego.h"

#include <krb5.h>

#include <ctime>
#include <type_traits>
#include <utility>

namespace wininet::kerberos {
namespace {

// A ticket this close to its end is asked for anew rather than offered.
constexpr std::time_t kMargin = 60;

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

// The user's principal, and a memory cache seeded with the user's tickets (the user's own cache
// is only read).
bool Seed(krb5_context raw, Principal &client, NewCache &seeded) {
  Cache user(raw);
  return krb5_cc_default(raw, user.Out()) == 0 &&
         krb5_cc_get_principal(raw, user.Get(), client.Out()) == 0 &&
         krb5_cc_new_unique(raw, "MEMORY", nullptr, seeded.Out()) == 0 &&
         krb5_cc_initialize(raw, seeded.Get(), client.Get()) == 0 &&
         krb5_cc_copy_creds(raw, user.Get(), seeded.Get()) == 0;
}

// The service ticket `got`, alone in a memory cache of its own, as a Ticket that owns that cache.
TicketOf Alone(krb5_context raw, const Principal &client, const Creds &got) {
  NewCache alone(raw);
  char *principal = nullptr;
  if (krb5_cc_new_unique(raw, "MEMORY", nullptr, alone.Out()) != 0 ||
      krb5_cc_initialize(raw, alone.Get(), client.Get()) != 0 ||
      krb5_cc_store_cred(raw, alone.Get(), got.Get()) != 0 ||
      krb5_unparse_name(raw, got.Get()->server, &principal) != 0) {
    return nullptr;
  }
  auto ticket =
      std::make_shared<const Ticket>(std::string("MEMORY:") + krb5_cc_get_name(raw, alone.Get()),
                                     principal, got.Get()->times.endtime);
  krb5_free_unparsed_name(raw, principal);
  krb5_cc_close(raw, alone.Release()); // closed, not destroyed: the ticket's owner destroys it
  return ticket;
}

// Asks the KDC for HTTP@host with the user's tickets. The host's name is canonicalised (or not)
// here, as the user's configuration says, on the background thread.
TicketOf AskKdc(const std::string &host) {
  krb5_context raw = nullptr;
  if (krb5_init_context(&raw) != 0) {
    return nullptr;
  }
  const Context context(raw);
  Principal client(raw);
  NewCache seeded(raw);
  Principal server(raw);
  if (!Seed(raw, client, seeded) ||
      krb5_sname_to_principal(raw, host.c_str(), "HTTP", KRB5_NT_SRV_HST, server.Out()) != 0) {
    return nullptr;
  }
  krb5_creds wanted{};
  wanted.client = client.Get();
  wanted.server = server.Get();
  Creds got(raw);
  if (krb5_get_credentials(raw, 0, seeded.Get(), &wanted, got.Out()) != 0) {
    return nullptr;
  }
  return Alone(raw, client, got);
}

Tickets &Held() {
  return Lasting<Tickets>();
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

TicketOf Tickets::For(const std::string &host,
                      const std::function<TicketOf(const std::string &)> &ask) {
  {
    const std::lock_guard lock(mutex_);
    const auto found = byHost_.find(host);
    if (found != byHost_.end() && found->second->StillValid()) {
      return found->second;
    }
  }
  TicketOf asked = ask(host);
  if (asked) {
    const std::lock_guard lock(mutex_);
    byHost_[host] = asked; // the one it replaces goes with its last holder
  }
  return asked;
}

void Tickets::Forget() {
  const std::lock_guard lock(mutex_);
  byHost_.clear();
}

std::optional<std::string> NegotiateToken(const std::string &host, Deadline deadline) {
  // Shared by the callers of one host only where an earlier one gave up on it: a token is still
  // offered once.
  const auto token = background::Run<std::optional<std::string>>(
      background::Kind::Ticket, "negotiate " + host,
      [host]() -> std::optional<std::string> {
        const TicketOf ticket = Held().For(host, AskKdc);
        return ticket ? SpnegoToken(ticket->Cache(), ticket->Principal()) : std::nullopt;
      },
      deadline.At());
  return token ? *token : std::nullopt;
}

void Forget() {
  Held().Forget();
}

} // namespace wininet::kerberos
