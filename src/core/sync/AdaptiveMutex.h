#pragma once

// A mutex for critical sections of a few hundred nanoseconds that several busy threads enter for
// every batch of records (a queue, the wire-order turn): a thread that finds it taken spins a
// little before it sleeps. Sleeping costs a system call and, on a loaded machine, a wait for a
// core that can last far longer than the section the owner is about to leave.

#include <pthread.h>

#include <system_error>

class AdaptiveMutex {
public:
    AdaptiveMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        const int failed = pthread_mutex_init(&mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        if (failed != 0) throw std::system_error(failed, std::generic_category(), "pthread_mutex_init");
    }
    ~AdaptiveMutex() { pthread_mutex_destroy(&mutex); }
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

    void lock() {
        const int failed = pthread_mutex_lock(&mutex);
        if (failed != 0) throw std::system_error(failed, std::generic_category(), "pthread_mutex_lock");
    }
    bool try_lock() noexcept { return pthread_mutex_trylock(&mutex) == 0; }
    void unlock() noexcept { pthread_mutex_unlock(&mutex); }

private:
    pthread_mutex_t mutex;
};
