// Not part of the system API: the layer's time bounds, which a test shortens so as to see within
// seconds that a bound holds where it would otherwise wait it out. The program never changes them.
#pragma once

#include <chrono>

namespace wininet {

struct Bounds {
  std::chrono::milliseconds connect{10'000}; // a new connection up, its names looked up
  std::chrono::milliseconds open{20'000};    // one whole open, its redirects and logins included
};

// The bounds later opens keep; SetBounds(Bounds()) gives back the layer's own.
Bounds CurrentBounds();
void SetBounds(const Bounds &bounds);

// The bounds shortened for a scope, such as a test case; the layer's own again after it.
class ShortBounds {
public:
  explicit ShortBounds(const Bounds &bounds) { SetBounds(bounds); }
  ~ShortBounds() { SetBounds({}); }
  ShortBounds(const ShortBounds &) = delete;
  ShortBounds &operator=(const ShortBounds &) = delete;
};

} // namespace wininet
