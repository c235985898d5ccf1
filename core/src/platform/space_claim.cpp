/*
 * Keeps a process-wide list of the bytes that running jobs still expect to write. Each thread has
 * a slot with a nesting depth and at most one claim: entering raises the depth, registering lists
 * a claim, consuming lowers it, and the outermost release removes it. These calls must therefore
 * run on the same thread, while a snapshot may be taken from another.
 */
#include "kesra/space_claim.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace kesra {
namespace {

struct ClaimList {
    std::mutex mutex;
    std::vector<std::shared_ptr<SpaceClaim>> claims;
};

ClaimList& claim_list() {
    static ClaimList list;
    return list;
}

std::optional<std::filesystem::path> claim_root(const std::filesystem::path& dest) {
    if (dest.empty())
        return std::nullopt;
    if (dest.is_absolute())
        return std::filesystem::path("/");
    return *dest.begin();
}

// Takes the slot's claim out of the slot and the list.
void drop_slot_claim(ClaimSlot& slot) {
    if (auto claim = std::exchange(slot.claim, nullptr))
        space_claim_remove(claim);
}

} // namespace

ClaimSlot& space_claim_slot() {
    thread_local ClaimSlot slot;
    return slot;
}

void space_claim_enter() {
    ++space_claim_slot().depth;
}

// Does nothing outside an enter and release pair. A second call replaces the thread's earlier
// claim.
void space_claim_register(const std::filesystem::path& dest, std::uint64_t bytes) {
    ClaimSlot& slot = space_claim_slot();
    if (slot.depth == 0)
        return;
    drop_slot_claim(slot);
    auto claim = std::make_shared<SpaceClaim>(claim_root(dest), bytes);
    {
        ClaimList& list = claim_list();
        std::lock_guard lock(list.mutex);
        if (list.claims.size() == list.claims.capacity())
            list.claims.reserve(std::max<std::size_t>(4, list.claims.capacity() * 2));
        list.claims.push_back(claim);
    }
    slot.claim = std::move(claim);
}

void space_claim_consume(std::uint64_t n) noexcept {
    SpaceClaim* claim = space_claim_slot().claim.get();
    if (!claim)
        return;
    std::uint64_t cur = claim->remaining.load(std::memory_order_relaxed);
    // A failed exchange reloads `cur`, so the loop retries with the fresh value. The result stops
    // at 0: 100 left minus 150 gives 0, not a wrapped number.
    while (!claim->remaining.compare_exchange_weak(cur, cur > n ? cur - n : 0, std::memory_order_relaxed))
        ;
}

void space_claim_release() {
    ClaimSlot& slot = space_claim_slot();
    const std::uint32_t before = slot.depth;
    if (slot.depth > 0)
        --slot.depth;
    // Going from depth 2 to 1 keeps the claim for the outer job; an unmatched call at 0 does not
    // underflow.
    if (before <= 1)
        drop_slot_claim(slot);
}

void space_claim_remove(const std::shared_ptr<SpaceClaim>& claim) {
    ClaimList& list = claim_list();
    std::lock_guard lock(list.mutex);
    std::erase_if(list.claims, [&](const std::shared_ptr<SpaceClaim>& c) { return c == claim; });
}

std::vector<std::shared_ptr<SpaceClaim>> space_claims_snapshot() {
    ClaimList& list = claim_list();
    std::lock_guard lock(list.mutex);
    // The copy shares the claims, so their remaining bytes keep changing after the lock is
    // released.
    return list.claims;
}

} // namespace kesra
