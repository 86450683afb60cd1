#pragma once
// A bound for "did not wait for another program's lock" that holds on any machine.
#include "SharedLib/sqlkit/SQLDatabase.h"

#include <chrono>

namespace taviro::test {

// A database connection's default wait for another connection's lock. Work that
// waited for a held lock that way took at least this long, however fast the
// machine; work that did not wait takes a small part of it even on a slow, busy
// one. How long keys take while another program holds a lock is measured in
// bench_store and bench_locks.
inline std::chrono::milliseconds connectionsDefaultLockWait() {
    return std::chrono::milliseconds(
        static_cast<long>(sqlkit::SQLDatabase().maxBusyRetryTimeInterval() * 1000));
}

} // namespace taviro::test
