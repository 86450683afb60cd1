#include "Platform/Dispatch/ProcessEnd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace taviro::test {
void setUpTestHome();
void tearDownTestHome();
}

int main(int argc, char** argv) {
    // Before anything reads the environment: no test may touch the real home.
    taviro::test::setUpTestHome();
    ::testing::InitGoogleMock(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // Work the tests started (a sender's thread, a worker's task) ends before
    // the home it may use goes and before any static is destroyed under it.
    const bool stopped = plat::stopWorkers(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    taviro::test::tearDownTestHome();
    if (!stopped) plat::leaveNow(rc);
    return rc;
}
