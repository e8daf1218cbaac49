/*
 * Checks waiting for several descriptors with ReadySet and for a single one with wait_ready, using
 * real pipes. In a round, want calls give for each key a descriptor and what it waits for, and one
 * call of wait then fills a list with the ready keys in ascending order. A default set begins each
 * round afresh, so a key that is not wanted again drops out; a set made with true keeps its keys
 * until they are changed or forgotten.
 */
#include "common/ready_set.hpp"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/time.h>
#include <unistd.h>

namespace gridarena {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Owns both ends of a pipe and closes them when it goes. Tests reset one end to let the other see
// a hang-up or an error.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    void put(const char* text) const {
        EXPECT_GT(::write(write.get(), text, std::strlen(text)), 0);
    }
};

std::vector<std::size_t> keys(const std::vector<Ready>& ready) {
    std::vector<std::size_t> out;
    out.reserve(ready.size());
    for (const auto& r : ready) {
        out.push_back(r.key);
    }
    return out;
}

TEST(ReadySet, GivesTheReadyOnesInKeyOrder) {
    ReadySet set;
    ASSERT_TRUE(set.valid());
    Pipe a, b, quiet, out;
    a.put("x");
    b.put("y");
    std::vector<Ready> ready;
    // The keys are given in the order 7, 2, 4, 9, so a result of 2, 7, 9 shows that it was sorted.
    // Key 4 stays out because nothing is written to its pipe, and 9 is ready at once because an
    // empty pipe has room.
    set.want(7, a.read.get(), Interest::Read);
    set.want(2, b.read.get(), Interest::Read);
    set.want(4, quiet.read.get(), Interest::Read);
    set.want(9, out.write.get(), Interest::Write);
    ASSERT_TRUE(set.wait(std::nullopt, ready));
    EXPECT_EQ(keys(ready), (std::vector<std::size_t>{2, 7, 9}));
    EXPECT_TRUE(ready[0].readable() && !ready[0].writable());
    EXPECT_TRUE(ready[2].writable() && !ready[2].readable());

    // A round in which a key is not wanted takes it out, whatever its descriptor holds.
    set.want(2, b.read.get(), Interest::Read);
    ASSERT_TRUE(set.wait(Clock::now(), ready));
    // The byte was not read in the first round, so the key is ready again: what counts is the
    // state of the descriptor, not a change in it.
    EXPECT_EQ(keys(ready), std::vector<std::size_t>{2});
    // What a key waits for can change from round to round.
    set.want(2, b.read.get(), Interest::None);
    ASSERT_TRUE(set.wait(Clock::now(), ready));
    EXPECT_EQ(keys(ready), std::vector<std::size_t>{});
}

TEST(ReadySet, AKeptSetHoldsItsKeysUntilToldOtherwise) {
    ReadySet set(true);
    ASSERT_TRUE(set.valid());
    Pipe a, b;
    a.put("x");
    b.put("y");
    std::vector<Ready> ready;
    set.want(1, a.read.get(), Interest::Read);
    set.want(3, b.read.get(), Interest::Read);
    // Rounds without a word keep both.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(set.wait(Clock::now(), ready));
        EXPECT_EQ(keys(ready), (std::vector<std::size_t>{1, 3})) << round;
    }
    // Both pipes still hold a byte, so an empty result has to come from these two calls. None
    // leaves the key without anything to wait for, forget takes it out, and a forgotten key can be
    // wanted again, as below.
    set.want(1, a.read.get(), Interest::None);
    set.forget(3);
    ASSERT_TRUE(set.wait(Clock::now(), ready));
    EXPECT_EQ(keys(ready), std::vector<std::size_t>{});
    set.want(3, b.read.get(), Interest::Read);
    ASSERT_TRUE(set.wait(Clock::now(), ready));
    EXPECT_EQ(keys(ready), std::vector<std::size_t>{3});
}

TEST(ReadySet, ReportsAnErrorWhateverWasAsked) {
    ReadySet set;
    Pipe p;
    // With no reader left, the write end is in an error state, which the system reports without
    // being asked.
    p.read.reset();
    std::vector<Ready> ready;
    set.want(0, p.write.get(), Interest::None);
    // There is no deadline, so this returns only because the error counts as an event.
    ASSERT_TRUE(set.wait(std::nullopt, ready));
    ASSERT_EQ(keys(ready), std::vector<std::size_t>{0});
    EXPECT_TRUE(ready[0].failed());
}

TEST(ReadySet, EndsAtTheDeadlineAndNotBefore) {
    ReadySet set;
    Pipe p;
    std::vector<Ready> ready;
    set.want(0, p.read.get(), Interest::Read);
    const auto deadline = Clock::now() + 30ms;
    ASSERT_TRUE(set.wait(deadline, ready));
    EXPECT_TRUE(ready.empty());
    // A wait that rounded its time down could come back a little early and would fail here.
    EXPECT_GE(Clock::now(), deadline);
    // One that has passed is a look without waiting.
    p.put("x");
    set.want(0, p.read.get(), Interest::Read);
    ASSERT_TRUE(set.wait(Clock::now() - 1s, ready));
    EXPECT_EQ(keys(ready), std::vector<std::size_t>{0});
}

// A signal that interrupts the system's wait does not end it before its deadline.
TEST(ReadySet, WaitsOnThroughSignals) {
    struct sigaction quiet {};
    // The handler does nothing but has to exist: by default SIGALRM would end the process, and an
    // ignored signal would not interrupt the wait.
    quiet.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &quiet, &previous), 0); // no SA_RESTART: EINTR
    // The first signal comes after 5 ms and then one every 5 ms, about a dozen during a wait of 60
    // ms.
    itimerval every_5ms{{0, 5000}, {0, 5000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every_5ms, nullptr), 0);
    Pipe p;
    ReadySet set;
    std::vector<Ready> ready;
    set.want(0, p.read.get(), Interest::Read);
    const auto deadline = Clock::now() + 60ms;
    // Results are kept in variables and checked at the end, once the timer is off and the former
    // handler is back.
    const bool set_waited = set.wait(deadline, ready);
    const bool set_on_time = Clock::now() >= deadline;
    const auto one_deadline = Clock::now() + 60ms;
    const bool one_ready = wait_ready(p.read.get(), Interest::Read, one_deadline);
    const bool one_on_time = Clock::now() >= one_deadline;
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    EXPECT_TRUE(set_waited && ready.empty() && set_on_time);
    EXPECT_TRUE(!one_ready && one_on_time);
}

// A descriptor closed and its number reused elsewhere in the set is the new one's; a key
// forgotten before its descriptor is replaced watches the replacement.
TEST(ReadySet, FollowsDescriptorNumbersThatAreReused) {
    ReadySet set;
    std::vector<Ready> ready;
    auto first = std::make_unique<Pipe>();
    // Opened before the first pipe is closed, since it would otherwise take the freed numbers
    // itself.
    Pipe other;
    const int number = first->read.get();
    set.want(0, number, Interest::Read);
    set.want(1, other.read.get(), Interest::Read);
    ASSERT_TRUE(set.wait(Clock::now(), ready));
    first.reset();
    Pipe second; // takes the lowest free numbers: those of `first`
    ASSERT_EQ(second.read.get(), number);
    second.put("x");
    // Key 0 waits for nothing now; key 3 has the reused number.
    set.want(3, number, Interest::Read);
    set.want(1, other.read.get(), Interest::Read);
    ASSERT_TRUE(set.wait(Clock::now() + 1s, ready));
    EXPECT_EQ(keys(ready), std::vector<std::size_t>{3});

    // Same key, same number, but soon another pipe behind it: the set cannot see this from the
    // number, so it is told with forget before the old descriptor is closed.
    set.want(3, number, Interest::Read);
    set.forget(3);
    second.read.reset();
    second.write.reset();
    Pipe third;
    ASSERT_EQ(third.read.get(), number);
    third.put("y");
    set.want(3, number, Interest::Read);
    ASSERT_TRUE(set.wait(Clock::now() + 1s, ready));
    EXPECT_EQ(keys(ready), std::vector<std::size_t>{3});
}

TEST(WaitReady, OneDescriptor) {
    Pipe p;
    EXPECT_FALSE(wait_ready(p.read.get(), Interest::Read, Clock::now() + 10ms));
    EXPECT_TRUE(wait_ready(p.write.get(), Interest::Write, std::nullopt));
    p.put("x");
    EXPECT_TRUE(wait_ready(p.read.get(), Interest::Read, Clock::now()));
    // A negative descriptor counts as not ready.
    EXPECT_FALSE(wait_ready(-1, Interest::Read, Clock::now() + 10ms));
    Pipe q;
    q.write.reset();
    EXPECT_TRUE(wait_ready(q.read.get(), Interest::Read, std::nullopt)) << "a hang-up ends it";
}

} // namespace
} // namespace gridarena
