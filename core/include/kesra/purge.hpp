// The purge of originals: after an archive was written, verified, placed and recorded, the job's
// input files and folders go to the user's Trash, but only when every file still hashes to what
// the verification read back from the archive, a second walk finds the same entries and no file
// changed before the move. Every doubt keeps everything in place and says why in a PurgeReport.
// Not for recording the purge in the ledger (the compress job does that), nor the Trash itself
// (trash.hpp); never a deletion.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kesra/compress_inputs.hpp"
#include "kesra/job_reporter.hpp"
#include "kesra/result.hpp"
#include "kesra/trash.hpp"

namespace kesra {

// The reason codes, in the order in which the checks can raise them; the Trash's own three
// (RECYCLE_BIN_UNKNOWN, OTHER_FILESYSTEM, TRASH_FAILED) are in trash.hpp.
inline constexpr const char* kPurgeNotFilesystemInput = "NOT_FILESYSTEM_INPUT";
inline constexpr const char* kPurgeSkippedItems = "SKIPPED_ITEMS";
inline constexpr const char* kPurgeCancelled = "CANCELLED";
inline constexpr const char* kPurgeChanged = "CHANGED_SINCE_COMPRESSED";
inline constexpr const char* kPurgeSnapshotFailed = "SNAPSHOT_FAILED";

struct PurgeReport {
    bool done = false;                             // true only when the move succeeded
    std::vector<std::filesystem::path> trashed;    // now in the Trash
    std::vector<std::filesystem::path> kept;       // left in place
    std::optional<PurgeReason> reason;             // present exactly when done is false
    std::optional<std::filesystem::path> snapshot; // the ledger snapshot taken before the move
};

// The SHA-256 of one archive entry's content as the verification read it back, by archive name.
using EntryDigest = std::pair<std::string, std::array<std::uint8_t, 32>>;

// The ledger snapshot taken right before the move; its path or why it failed.
using PurgeSnapshot = std::function<Result<std::filesystem::path>()>;

// The job's output as it was right after it was placed (the same file, size and modification
// time): the purge looks at it again right before its move, and the job once more after it.
class OutputWatch {
public:
    explicit OutputWatch(std::filesystem::path output);
    const std::filesystem::path& path() const { return path_; }
    // False also when the output could not be looked at, then or now.
    bool unchanged() const;

private:
    std::filesystem::path path_;
    std::optional<std::array<std::uint64_t, 5>> seen_;
};

// INVALID_ARGUMENT when `folder`, where a job that purges puts its output, is the home Trash or
// lies inside it: the originals moved there could land on the output.
Status purge_output_folder_check(const std::filesystem::path& folder);

// Moves the roots of `input` to `bin` after the checks above; never fails, every failure is a
// report that keeps the roots. `digests` come from the archive's verification. Reports the phase
// purge, the total of all file sizes, each file's name and every chunk hashed. The cancel flag is
// read before each file, before each read and once more after the snapshot. With `output`, an
// output changed since it was placed keeps the roots too (CHANGED_SINCE_COMPRESSED).
PurgeReport purge_originals(const InputSource& input, std::span<const EntryDigest> digests, RecycleBin& bin,
                            const PurgeSnapshot& snapshot, JobReporter& reporter, const CancelFlag& cancel,
                            const OutputWatch* output = nullptr);

// After the move: when it touched the output, the report becomes a failed move (TRASH_FAILED, the
// roots already gone stay in `trashed`) and the job's error is returned, which says where the
// originals are; nothing otherwise.
std::optional<CoreError> purge_output_touched(PurgeReport& report, const OutputWatch& output);

// A report that keeps `path` because it could not be shown unchanged: CHANGED_SINCE_COMPRESSED
// with `message`.
PurgeReport purge_report_changed(const std::filesystem::path& path, std::string message);

} // namespace kesra
