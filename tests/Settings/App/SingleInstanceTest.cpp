/*
 * Tests SingleInstance::claim on the session bus. The first claim gets the First role and a
 * handle. Later claims get Forwarded, and their URL lists, an empty one included, reach the first
 * claimer's callback in order. Releasing the handle lets the next claim run as First.
 */
#include "Settings/App/SingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace kelvane {
namespace {

TEST(SingleInstanceTest, ASecondStartHandsItsURLsToTheFirst) {
    // Without a session bus there is nothing to claim on, so the test is skipped rather than
    // failed.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> received;
    // The callback may run off the test thread, so it records under the mutex and wakes the
    // waiter.
    auto [role, first] = SingleInstance::claim({"taviromac2://tab/one"}, [&](std::vector<std::string> urls) {
        std::lock_guard lk(m);
        received.push_back(std::move(urls));
        cv.notify_all();
    });
    ASSERT_EQ(role, SingleInstance::Role::First);
    ASSERT_TRUE(first);

    auto [secondRole, second] = SingleInstance::claim({"taviromac2://tab/four", "taviromac2://functions/silence"}, {});
    EXPECT_EQ(secondRole, SingleInstance::Role::Forwarded);
    EXPECT_FALSE(second);
    auto [thirdRole, third] = SingleInstance::claim({}, {});
    EXPECT_EQ(thirdRole, SingleInstance::Role::Forwarded);

    std::unique_lock lk(m);
    // Waits up to 60 s for both forwarded lists, as they arrive asynchronously.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], (std::vector<std::string>{"taviromac2://tab/four", "taviromac2://functions/silence"}));
    // An empty list is still forwarded, as its own call.
    EXPECT_TRUE(received[1].empty());
    lk.unlock();

    // Once the first is gone the next start runs as the first.
    first.reset();
    auto [againRole, again] = SingleInstance::claim({}, {});
    EXPECT_EQ(againRole, SingleInstance::Role::First);
}

} // namespace
} // namespace kelvane
