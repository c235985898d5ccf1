// Disk-space claims of running jobs: each job thread registers the folder it writes into and the
// bytes it still expects to write, and its write paths lower the claim as bytes go out. The claims
// of all jobs sit in one process-wide list. The list is bookkeeping only: nothing here measures free
// space or refuses a write.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kesra {

struct SpaceClaim {
    // The first component of the destination: "/" for an absolute path, the first name of a
    // relative one, none for an empty path.
    std::optional<std::filesystem::path> root;
    std::atomic<std::uint64_t> remaining{0};

    SpaceClaim(std::optional<std::filesystem::path> r, std::uint64_t bytes)
        : root(std::move(r)), remaining(bytes) {}
};

// One per thread, created on first use.
struct ClaimSlot {
    std::shared_ptr<SpaceClaim> claim;
    std::uint32_t depth = 0;
};

ClaimSlot& space_claim_slot();

// Opens a claim scope on the calling thread.
void space_claim_enter();
// Sets the calling thread's claim, replacing its earlier one; does nothing outside a scope.
void space_claim_register(const std::filesystem::path& dest, std::uint64_t bytes);
// Lowers the calling thread's claim by n, not below zero; takes no lock and does not allocate.
void space_claim_consume(std::uint64_t n) noexcept;
// Closes a claim scope; the outermost one removes the thread's claim from the list.
void space_claim_release();
// Removes every entry of the list that is this very claim.
void space_claim_remove(const std::shared_ptr<SpaceClaim>& claim);

// A copy of the process-wide list, in order, for diagnostics and tests.
std::vector<std::shared_ptr<SpaceClaim>> space_claims_snapshot();

// A claim scope for the lifetime of the object, so that every way out of a job releases it.
class SpaceClaimScope {
public:
    SpaceClaimScope() { space_claim_enter(); }
    ~SpaceClaimScope() { space_claim_release(); }
    SpaceClaimScope(const SpaceClaimScope&) = delete;
    SpaceClaimScope& operator=(const SpaceClaimScope&) = delete;
};

} // namespace kesra
