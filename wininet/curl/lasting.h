// The one way the layer holds what lives as long as the process (the handle table, the pools, the
// names and tickets known, the bounds): made on first use and never destroyed. A call left behind
// in the background may still reach one while the process exits, and exit must neither wait for
// such a call nor free what it uses. The kernel closes what they hold open when the process ends.
#pragma once

#include <utility>

namespace wininet {

template <class T, class... Args> T &Lasting(Args &&...args) {
  static T *const object = new T(std::forward<Args>(args)...); // never deleted: see above
  return *object;
}

} // namespace wininet
