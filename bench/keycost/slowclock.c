// Preloaded into a program run under callgrind: its monotonic clock runs
// KEYCOST_SLOW_CLOCK times slower, and the waits that end at a time of that
// clock (condition variables, futures) end at the matching real time, so that
// wall-clock deadlines stretch with the instrumented program's slowness.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdlib.h>
#include <time.h>

typedef int (*GetTime)(clockid_t, struct timespec*);
typedef int (*ClockWait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);

static long long factor = 1;
static long long origin;  // real monotonic nanoseconds at the start
static GetTime realGetTime;

static long long nanos(const struct timespec* t) { return (long long)t->tv_sec * 1000000000LL + t->tv_nsec; }

static struct timespec timespecOf(long long ns) {
    struct timespec t = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    return t;
}

__attribute__((constructor)) static void start(void) {
    realGetTime = (GetTime)dlsym(RTLD_NEXT, "clock_gettime");
    const char* f = getenv("KEYCOST_SLOW_CLOCK");
    if (f && atoll(f) > 1) factor = atoll(f);
    struct timespec now;
    realGetTime(CLOCK_MONOTONIC, &now);
    origin = nanos(&now);
}

int clock_gettime(clockid_t clock, struct timespec* t) {
    if (!realGetTime) realGetTime = (GetTime)dlsym(RTLD_NEXT, "clock_gettime");
    const int r = realGetTime(clock, t);
    if (r == 0 && clock == CLOCK_MONOTONIC && factor > 1 && origin) *t = timespecOf(origin + (nanos(t) - origin) / factor);
    return r;
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* until) {
    static ClockWait realWait;
    if (!realWait) realWait = (ClockWait)dlsym(RTLD_NEXT, "pthread_cond_clockwait");
    if (clock != CLOCK_MONOTONIC || factor <= 1 || !origin) return realWait(cond, mutex, clock, until);
    const struct timespec real = timespecOf(origin + (nanos(until) - origin) * factor);
    return realWait(cond, mutex, clock, &real);
}

// libstdc++'s timed wait of a future on the monotonic clock:
// std::__atomic_futex_unsigned_base::_M_futex_wait_until_steady(unsigned*,
// unsigned, bool, std::chrono::seconds, std::chrono::nanoseconds).
typedef bool (*FutexWait)(void*, unsigned*, unsigned, bool, long, long);
bool futexWaitUntilSteady(void* self, unsigned* addr, unsigned value, bool hasTimeout, long s, long ns) __asm__(
    "_ZNSt28__atomic_futex_unsigned_base26_M_futex_wait_until_steadyEPjjbNSt6chrono8durationIlSt5ratioILl1ELl1EEEENS2_"
    "IlS3_ILl1ELl1000000000EEEE");
bool futexWaitUntilSteady(void* self, unsigned* addr, unsigned value, bool hasTimeout, long s, long ns) {
    static FutexWait realWait;
    if (!realWait)
        realWait = (FutexWait)dlsym(RTLD_NEXT,
                                    "_ZNSt28__atomic_futex_unsigned_base26_M_futex_wait_until_steadyEPjjbNSt6chrono8"
                                    "durationIlSt5ratioILl1ELl1EEEENS2_IlS3_ILl1ELl1000000000EEEE");
    if (hasTimeout && factor > 1 && origin) {
        const long long real = origin + ((long long)s * 1000000000LL + ns - origin) * factor;
        s = (long)(real / 1000000000LL);
        ns = (long)(real % 1000000000LL);
    }
    return realWait(self, addr, value, hasTimeout, s, ns);
}
