// Linked into the tests of a ThreadSanitizer build only.
//
// GCC 12's ThreadSanitizer does not intercept pthread_mutex_clocklock, which std::timed_mutex uses for a
// deadline on the steady clock; Fast DDS takes most of its entity locks that way. Unseen, such a lock is
// reported as the unlock of an unlocked mutex and orders nothing, so that whatever is handed over under it
// would look like a race. This definition, found before the C library's, locks through
// pthread_mutex_timedlock, which the sanitizer intercepts, with the deadline moved to the real-time clock.
// It is exported, also from a build whose symbols are hidden by default.

#include <pthread.h>
#include <time.h>

#include <cerrno>

extern "C" __attribute__((visibility("default"))) int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline) noexcept
{
    if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
    if (clock != CLOCK_MONOTONIC) return EINVAL;
    timespec now{};
    timespec real{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    constexpr long kSecond = 1000000000L;
    timespec target{real.tv_sec + (deadline->tv_sec - now.tv_sec), real.tv_nsec + (deadline->tv_nsec - now.tv_nsec)};
    while (target.tv_nsec < 0) {
        target.tv_nsec += kSecond;
        --target.tv_sec;
    }
    while (target.tv_nsec >= kSecond) {
        target.tv_nsec -= kSecond;
        ++target.tv_sec;
    }
    return pthread_mutex_timedlock(mutex, &target);
}
