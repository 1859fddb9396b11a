// The size of the calling thread's stack, for tests of the host-stack guard.
#pragma once

#include <pthread.h>

#include <cstddef>

inline size_t this_thread_stack_size() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return size;
}
