/*
 * Checks how a thread's claim on disk space is registered, lowered and dropped. A registration
 * inside a scope puts one shared claim both in the thread's slot and in a process-wide list;
 * consuming lowers its remaining bytes, and the end of the outermost scope takes it out of both.
 * The tests keep their own shared_ptr to a claim, so they can still look for it in the list
 * afterwards.
 */
#include "kesra/space_claim.hpp"

#include <algorithm>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

using namespace kesra;

namespace {

// The list is process-wide; count only the entries that are this claim.
std::size_t entries_of(const std::shared_ptr<SpaceClaim>& claim) {
    const auto list = space_claims_snapshot();
    // Compares pointers, so another claim with the same root and size isn't counted.
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), claim));
}

std::shared_ptr<SpaceClaim> my_claim() {
    return space_claim_slot().claim;
}

} // namespace

TEST(SpaceClaim, RootIsTheFirstComponentOfTheDestination) {
    struct Case {
        const char* dest;
        std::optional<std::filesystem::path> root;
    };
    const Case cases[] = {
        {"/home/user/out", "/"}, {"/", "/"},     {"out/sub", "out"}, {"./out", "."},
        {"../out", ".."},        {"out", "out"}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // A scope per round drops the claim before the next case. The empty destination still
        // registers a claim, only without a root.
        SpaceClaimScope scope;
        space_claim_register(c.dest, 1);
        ASSERT_TRUE(my_claim()) << c.dest;
        EXPECT_EQ(my_claim()->root, c.root) << c.dest;
    }
}

TEST(SpaceClaim, RegisterOutsideAScopeRecordsNothing) {
    const auto before = space_claims_snapshot();
    space_claim_register("/tmp", 1000);
    EXPECT_FALSE(my_claim());
    EXPECT_EQ(space_claims_snapshot(), before);
}

TEST(SpaceClaim, ASecondRegistrationReplacesTheFirst) {
    SpaceClaimScope scope;
    space_claim_register("/tmp/a", 100);
    // Holding the first claim keeps its address from being reused by the second, which would spoil
    // the pointer comparison below.
    const auto first = my_claim();
    space_claim_register("rel/b", 200);
    const auto second = my_claim();
    EXPECT_EQ(entries_of(first), 0u);
    EXPECT_EQ(entries_of(second), 1u);
    EXPECT_EQ(second->remaining.load(), 200u);
    EXPECT_EQ(second->root, std::filesystem::path("rel"));
}

TEST(SpaceClaim, ConsumeStopsAtZero) {
    SpaceClaimScope scope;
    space_claim_register("/tmp", 100);
    space_claim_consume(40);
    EXPECT_EQ(my_claim()->remaining.load(), 60u);
    // Asks for 61 with 60 left: the unsigned counter must stop at 0 instead of wrapping round.
    space_claim_consume(61);
    EXPECT_EQ(my_claim()->remaining.load(), 0u);
    space_claim_consume(UINT64_MAX);
    EXPECT_EQ(my_claim()->remaining.load(), 0u);
}

TEST(SpaceClaim, ConsumeWithoutAClaimDoesNothing) {
    ASSERT_FALSE(my_claim());
    const auto before = space_claims_snapshot();
    space_claim_consume(5);
    EXPECT_EQ(space_claims_snapshot(), before);
}

TEST(SpaceClaim, NestedScopesKeepTheClaimUntilTheOuterOneEnds) {
    std::shared_ptr<SpaceClaim> claim;
    {
        SpaceClaimScope outer;
        space_claim_register("/tmp", 10);
        claim = my_claim();
        {
            // The inner scope only raises the depth from 1 to 2, and its end lowers it again
            // without touching the claim.
            SpaceClaimScope inner;
            EXPECT_EQ(space_claim_slot().depth, 2u);
        }
        EXPECT_EQ(my_claim(), claim);
        EXPECT_EQ(entries_of(claim), 1u);
    }
    EXPECT_EQ(space_claim_slot().depth, 0u);
    EXPECT_FALSE(my_claim());
    EXPECT_EQ(entries_of(claim), 0u);
}

TEST(SpaceClaim, ReleaseWithoutAScopeStaysAtZeroAndDropsAnyClaim) {
    // Entered by hand, since a SpaceClaimScope would release once more at the end of the test.
    space_claim_enter();
    space_claim_register("/tmp", 10);
    const auto claim = my_claim();
    space_claim_slot().depth = 0; // as if a scope had been closed once too often
    space_claim_release();
    EXPECT_EQ(space_claim_slot().depth, 0u);
    EXPECT_FALSE(my_claim());
    EXPECT_EQ(entries_of(claim), 0u);
}

// Two jobs on two threads under "/" are two entries, and each thread lowers only its own claim.
TEST(SpaceClaim, ClaimsOfTwoThreadsAreSeparateEntries) {
    // `registered` holds the main thread back until both claims are stored, and `checked` keeps
    // both scopes open while it looks at them.
    std::latch registered(2), checked(1);
    std::shared_ptr<SpaceClaim> claims[2];
    auto job = [&](int i, std::uint64_t bytes) {
        SpaceClaimScope scope;
        space_claim_register("/srv/out", bytes);
        claims[i] = my_claim();
        registered.count_down();
        checked.wait();
    };
    std::thread a(job, 0, 100), b(job, 1, 200);
    registered.wait();
    EXPECT_NE(claims[0], claims[1]);
    EXPECT_EQ(entries_of(claims[0]), 1u);
    EXPECT_EQ(entries_of(claims[1]), 1u);
    EXPECT_EQ(claims[0]->root, claims[1]->root);
    space_claim_consume(50); // this thread holds no claim
    EXPECT_EQ(claims[0]->remaining.load(), 100u);
    EXPECT_EQ(claims[1]->remaining.load(), 200u);
    // Must come before the joins, as both jobs wait on this latch.
    checked.count_down();
    a.join();
    b.join();
    EXPECT_EQ(entries_of(claims[0]), 0u);
    EXPECT_EQ(entries_of(claims[1]), 0u);
}

// A thread that ends with its scope still open leaves its claim listed; only removal takes it out.
TEST(SpaceClaim, AThreadEndingInsideAScopeLeavesItsClaim) {
    std::shared_ptr<SpaceClaim> claim;
    std::thread([&] {
        space_claim_enter();
        space_claim_register("/tmp", 7);
        claim = my_claim();
    }).join();
    EXPECT_EQ(entries_of(claim), 1u);
    // The list outlives the thread, so without this the claim would stay listed for the rest of
    // the process.
    space_claim_remove(claim);
    EXPECT_EQ(entries_of(claim), 0u);
}
