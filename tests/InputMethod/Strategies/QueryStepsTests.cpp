// The per-query sentence shared by the querying thread and the lookup that
// needs it; the phrase list's user words taken from the query's user rows.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "InputMethod/Core/Engine/PinyinQuerySteps.h"

namespace taviro::test {
namespace {

using Sentence = PinyinQuerySteps::Sentence;
using Clock = std::chrono::steady_clock;

TEST(QuerySentenceTest, ComputedOnceByWhoeverComesFirst) {
    std::atomic<int> calls{0};
    const Sentence::Compute compute = [&] {
        ++calls;
        return std::optional<CodeTable>(CodeTable("nihao", "你好"));
    };
    const auto later = Clock::now() + std::chrono::seconds(30);

    Sentence filledFirst;
    filledFirst.fill(compute);
    auto got = filledFirst.get(compute, later);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->table, "你好");
    EXPECT_EQ(calls, 1);

    // Nobody filled it: the lookup works it out itself; a late fill does nothing.
    Sentence askedFirst;
    EXPECT_TRUE(askedFirst.get(compute, later));
    askedFirst.fill(compute);
    EXPECT_EQ(calls, 2);

    // Computed past the deadline: late, but still there for later askers.
    Sentence late;
    EXPECT_FALSE(late.get(compute, Clock::now() - std::chrono::seconds(1)));
    EXPECT_TRUE(late.get(compute, later));
    EXPECT_EQ(calls, 3);
}

TEST(QuerySentenceTest, WaiterGivesUpAtTheDeadline) {
    Sentence sentence;
    std::promise<void> gate;
    std::promise<void> started;
    std::thread filler([&] {
        sentence.fill([&] {
            started.set_value();
            gate.get_future().wait();
            return std::optional<CodeTable>(CodeTable("a", "啊"));
        });
    });
    started.get_future().wait();
    const Sentence::Compute never = [] { return std::optional<CodeTable>(CodeTable("x", "错")); };
    EXPECT_FALSE(sentence.get(never, Clock::now() + std::chrono::milliseconds(20)));
    gate.set_value();
    filler.join();
    auto got = sentence.get(never, Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->table, "啊");
}

TEST(QueryStepsTest, PhraseListLedByTheQueryUserRows) {
    struct Case {
        const char* name;
        std::vector<std::string> listed;  // the phrase list as read
        std::size_t userWords;            // of which its user words
        std::vector<std::string> rows;    // the query's user rows
        int limit;
        std::vector<std::string> expected;
        std::size_t expectedUserWords;
    };
    const std::vector<Case> cases = {
        {"list read them too", {"泥地好", "你好", "妳好"}, 1, {"泥地好"}, 30, {"泥地好", "你好", "妳好"}, 1},
        {"list's own read missed them", {"你好", "泥地好", "妳好"}, 0, {"泥地好"}, 30, {"泥地好", "你好", "妳好"}, 1},
        // The query's read met a lock the list's did not: nothing is lost.
        {"query's read missed them", {"泥地好", "你好"}, 1, {}, 30, {"泥地好", "你好"}, 1},
        {"a newer word first", {"泥地好", "你好"}, 1, {"拟好", "泥地好"}, 30, {"拟好", "泥地好", "你好"}, 2},
        {"rows beyond the limit", {"你好"}, 0, {"泥地好", "拟好", "妮好"}, 2, {"泥地好", "拟好", "你好"}, 2},
    };
    auto records = [](const std::vector<std::string>& words) {
        std::vector<CodeTable> out;
        for (const auto& w : words) out.emplace_back("nihc", w);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Database::PhraseWords found;
        found.words = records(c.listed);
        found.userWords = c.userWords;
        PinyinQuerySteps::withUserWords(found, records(c.rows), c.limit);
        std::vector<std::string> got;
        for (const auto& r : found.words) got.push_back(r.table);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(found.userWords, c.expectedUserWords);
    }
}

} // namespace
} // namespace taviro::test
