// One owner for every handle a C library hands out: a unique_ptr that frees it with that
// library's own function, so that no handle needs a deleter of its own written out.
#pragma once

#include <memory>

namespace wininet {

template <auto Free> struct FreeWith {
  template <class T> void operator()(T *handle) const { Free(handle); }
};

// `Owned<CURLU, curl_url_cleanup>`: a CURLU freed by curl_url_cleanup.
template <class T, auto Free> using Owned = std::unique_ptr<T, FreeWith<Free>>;

} // namespace wininet
