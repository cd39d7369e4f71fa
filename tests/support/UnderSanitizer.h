#pragma once

namespace testsupport {

// Whether this build runs under AddressSanitizer or ThreadSanitizer, which make each operation many
// times dearer: tests scale their work down there.
constexpr bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace testsupport
