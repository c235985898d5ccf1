// The ZIP builder of the compress job. The order of its steps is the point: nothing is left behind
// before the pending record exists, the ".part" file is removed and the record marked failed on
// every way out after that, and the archive is named only after it was read back.
#include "kesra/compress_build.hpp"

#include "kesra/clock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "archive/compress_pipeline.hpp"
#include "archive/place_archive.hpp"
#include "kesra/archive_fingerprint.hpp"
#include "kesra/archive_record.hpp"
#include "kesra/compress_output_name.hpp"
#include "kesra/file_hash.hpp"
#include "kesra/i18n.hpp"
#include "kesra/job_steps.hpp"
#include "kesra/journal.hpp"
#include "kesra/ledger_own_files.hpp"
#include "kesra/ledger_writes.hpp"
#include "kesra/output_names.hpp"
#include "kesra/password.hpp"
#include "kesra/space_claim.hpp"
#include "kesra/utf8.hpp"
#include "kesra/zip.hpp"
#include "util/atomic_file.hpp"

namespace kesra {
namespace {

namespace fs = std::filesystem;

// Upper bound of one read, so cancellation is looked at and progress reported at least once per
// MiB.
constexpr std::size_t kReadBufferSize = 1 << 20;
// In a 32-bit ZIP size field this very value means that the real size is in the ZIP64 extra field,
// so a size equal to it already counts as large.
constexpr std::uint64_t kLargeEntrySize = 0xFFFFFFFFull;
constexpr std::uint64_t kDeflateBoundExtra = 13;
constexpr std::uint64_t kAesOverhead = 16 + 2 + 10; // AES-256 salt, password verifier, HMAC

// Files that are compressed already; Deflate would only cost time.
constexpr std::array<std::string_view, 25> kStoredExtensions{
    "7z",  "gz",  "xz",  "zip", "rar", "bz2", "zst",  "jpg",  "png",  "gif",  "mp3",  "m4a",  "aac",
    "mp4", "mov", "mkv", "avi", "odt", "ods", "jpeg", "webp", "heic", "docx", "xlsx", "pptx",
};

std::string display(const fs::path& p) {
    return utf8_lossy(p.native());
}

std::string file_name_text(const fs::path& p) {
    return utf8_lossy(p.filename().native());
}

// Any failure of stat counts as absent, a dangling link or an unsearchable parent folder included.
bool exists_following_links(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool is_folder_following_links(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds the sizes noted when the input was listed. A file may have changed by the time it is read,
// so the sum serves for progress and the space claim, not as the count of bytes archived.
std::uint64_t input_bytes(const InputSource& input) {
    std::uint64_t sum = 0;
    for (const InputEntry& e : input.entries())
        sum += e.size;
    return sum;
}

std::uint64_t file_entry_count(const InputSource& input) {
    const auto entries = input.entries();
    return static_cast<std::uint64_t>(
        std::count_if(entries.begin(), entries.end(), [](const InputEntry& e) { return !e.is_dir; }));
}

// A name the file system cannot take would fail only at the final move, after all the work.
Status name_lengths_check(const fs::path& path, const fs::path& folder) {
    // pathconf gives -1 both for an error and for no limit, and NAME_MAX then stands in. A missing
    // folder therefore passes here and is refused by compress_build_zip's own folder check.
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const auto max = static_cast<std::size_t>(limit > 0 ? limit : NAME_MAX);
    // Each component is measured by itself and in bytes, not characters: with a limit of 255, a
    // name of 100 three-byte characters has 300 bytes and is refused.
    for (const fs::path& part : path)
        if (part.native().size() > max)
            return CoreError::invalid_argument(
                fmt::format("output name too long for the file system (at most {} bytes): {}", max, display(part)));
    return ok_status();
}

// The request's place: where the temporary file goes.
Result<fs::path> destination_folder(const OutputPlace& place) {
    if (const auto* exact = std::get_if<OutputExact>(&place)) {
        // Refuses a taken name before any compression is done. The answer holds only for this
        // moment, as the name is given much later.
        if (exists_following_links(exact->path))
            return CoreError::output_exists(exact->path);
        // A bare "out.zip" has an empty parent, which pathconf and stat would not accept; "."
        // stands for the current folder.
        fs::path parent = exact->path.parent_path();
        if (parent.empty())
            parent = ".";
        KESRA_TRY(name_lengths_check(exact->path, parent));
        return parent;
    }
    const auto& in_folder = std::get<OutputFolder>(place);
    // The template is filled in only after the archive was written and hashed, so it is checked
    // now, when a mistake in it costs no work.
    KESRA_TRY(naming_template_check(in_folder.name_template));
    KESRA_TRY(name_lengths_check(in_folder.folder, in_folder.folder));
    return in_folder.folder;
}

// The job's password: the request's manual one, or one the job generated and owns.
struct JobPassword {
    // Borrowed from the request's options, which must outlive this object; a generated password is
    // owned here instead.
    const SecretString* manual = nullptr;
    std::optional<SecretString> generated;

    // The password the archive gets, or none.
    const SecretString* use() const { return generated ? &*generated : manual; }
};

Result<JobPassword> job_password(const PasswordChoice& choice) {
    JobPassword out;
    if (const auto* manual = std::get_if<ManualPassword>(&choice)) {
        KESRA_TRY(password_check_manual(manual->password.view()));
        out.manual = &manual->password;
    } else if (const auto* generate = std::get_if<GeneratePassword>(&choice)) {
        KESRA_TRY_ASSIGN(made, password_generate(generate->options));
        out.generated.emplace(std::move(made));
    }
    // When the choice is neither manual nor generated, both members stay empty, use() returns null
    // and the archive is written unencrypted.
    return out;
}

// The pending record of the archive, with the password it gets.
PendingRecord pending_record(const Uuid& id, const CompressOptions& options, const JobPassword& password,
                             std::string label, std::string source, std::string output_path) {
    PendingRecord record;
    record.id = id;
    record.label = std::move(label);
    record.source_path = std::move(source);
    record.output_path = std::move(output_path);
    record.note = options.note;
    // The record gets a copy of its own because the writer and the read-back still need the job's
    // password after the record has begun.
    if (password.use())
        record.password = password.use()->clone();
    // Without a password this says manual too, so the origin means something only where
    // `encrypted` is true.
    record.password_origin = password.generated ? PasswordOrigin::generated : PasswordOrigin::manual;
    record.stamped = options.stamp;
    record.encrypted = password.use() != nullptr;
    return record;
}

// What writing the archive produced.
struct Written {
    // Bytes read for each file entry, by entry name. Directories are not in it, and a repeated
    // name keeps the last count.
    WrittenFiles files;
    std::vector<std::string> warnings;
    std::uint64_t content_bytes = 0;
};

// Whether an entry's stored data may reach 4 GiB: Deflate can grow incompressible data (zlib's
// bound for the writer's settings) and AES adds its salt, verifier and authentication code.
bool entry_may_reach_4gib(std::uint64_t size, std::uint16_t method, bool encrypted) {
    // The encoded size is unknown when the entry begins, yet the writer must be told then whether
    // it is large, so the worst case decides. A stored, encrypted file of 4294967267 bytes plus 28
    // of overhead gives exactly 0xFFFFFFFF and counts as large; one byte less does not.
    std::uint64_t stored = size;
    if (method == zip::method::deflate)
        stored += (size >> 12) + (size >> 14) + (size >> 25) + kDeflateBoundExtra;
    if (encrypted)
        stored += kAesOverhead;
    return size >= kLargeEntrySize || stored >= kLargeEntrySize;
}

// Reads one file into the pipeline, which encodes and writes it in input order.
Status copy_file_entry(archive::EntryPipeline& pipeline, const InputSource& input, const InputEntry& entry,
                       const CompressOptions& options, const SecretString* password, JobReporter& reporter,
                       const CancelFlag& cancel, Written& out) {
    // The method comes from the entry's name and the requested level alone; the content is not
    // sampled.
    const EntryMethod how = zip_entry_method(entry.name, options.level);
    zip::FileOptions file;
    file.name = entry.name;
    file.method = how.method;
    // Stored entries are the only ones that come without a level; 6 merely fills the field for
    // them.
    file.level = how.level.value_or(6);
    file.modified = zip_entry_time(entry.modified);
    file.large = entry_may_reach_4gib(entry.size, how.method, password != nullptr);
    file.password = password;
    if (Status begun = pipeline.begin_file(file, entry.size); !begun.ok())
        return zip_error_to_core(std::move(begun).error());

    // The entry has already begun when its source is opened. A failure here ends the whole job,
    // and the temporary file goes with it, so no half-written entry is kept.
    KESRA_TRY_ASSIGN(source, input.open_entry(entry));
    std::uint64_t read_total = 0;
    for (;;) {
        if (cancel.load())
            return CoreError::cancelled();
        // The source reads straight into the pipeline's own buffer, and commit then says how many
        // bytes of it are filled. The span is asked for again on every round.
        const std::span<std::uint8_t> space = pipeline.space();
        KESRA_TRY_ASSIGN(n, source.read(space.first(std::min(space.size(), kReadBufferSize))));
        if (n == 0)
            break;
        if (Status wrote = pipeline.commit(n); !wrote.ok())
            return zip_error_to_core(std::move(wrote).error());
        read_total += n;
        reporter.advance(n);
    }
    if (Status ended = pipeline.end_file(); !ended.ok())
        return zip_error_to_core(std::move(ended).error());

    // A file that grew or shrank since it was listed is no error: what was read is archived, and
    // the user gets a warning.
    if (read_total != entry.size)
        out.warnings.push_back("file changed size while being compressed: " + entry.name);
    // The count read, not the listed size, goes on to the read-back: a file listed with 10 bytes
    // that gave 12 is entered as 12. Otherwise every changed file would be compared with a stale
    // size.
    out.files.insert_or_assign(entry.name, read_total);
    out.content_bytes += read_total;
    return ok_status();
}

// The entries in input order, encoded on every core, the stamp and the end records, fsynced.
Result<Written> write_archive(int fd, const InputSource& input, const CompressOptions& options,
                              const SecretString* password, const Uuid& id, zip::DerivedKeyCache* keys,
                              JobReporter& reporter, const CancelFlag& cancel) {
    reporter.set_phase(JobPhase::compress);
    reporter.set_total(input_bytes(input));

    KESRA_TRY_ASSIGN(writer, zip::Writer::over_fd(fd));
    Written out;
    {
        // The inner scope ends the pipeline before the writer is used directly for the comment and
        // the end records, which have to follow the last entry.
        archive::EntryPipeline pipeline(writer, keys);
        for (const InputEntry& entry : input.entries()) {
            if (cancel.load())
                return CoreError::cancelled();
            reporter.set_current(entry.name);
            if (entry.is_dir) {
                // The trailing slash is what marks a directory entry in a ZIP. 040755 is the Unix
                // mode of a folder with rwxr-xr-x, used for every folder whatever its own
                // permissions are.
                if (Status added = pipeline.add_directory(entry.name + "/", zip_entry_time(entry.modified), 040755);
                    !added.ok())
                    return zip_error_to_core(std::move(added).error());
                continue;
            }
            KESRA_TRY(copy_file_entry(pipeline, input, entry, options, password, reporter, cancel, out));
        }
        // Encoding may lag behind reading, so an error in one of the last entries may show only
        // here; its result must be checked before the archive is closed off.
        if (Status flushed = pipeline.finish(); !flushed.ok())
            return zip_error_to_core(std::move(flushed).error());
    }
    // The comment is part of the end record, so it has to be set before finish writes that.
    if (options.stamp) {
        if (Status commented = writer.set_comment(zip_id_stamp(id)); !commented.ok())
            return zip_error_to_core(std::move(commented).error());
    }
    if (Status finished = writer.finish(); !finished.ok())
        return zip_error_to_core(std::move(finished).error());
    return out;
}

struct Checked {
    // Content bytes: those counted by the read-back when there was one, otherwise those counted
    // while the files were read.
    std::uint64_t bytes_in = 0;
    std::string sha256;
};

// Read back (or only hashed) before the archive gets its name.
Result<Checked> check_archive(const fs::path& temp, const CompressOptions& options, const SecretString* password,
                              const zip::DerivedKeyCache* keys, std::uint64_t entry_count, std::uint64_t bytes_out,
                              const Written& written, EntryDigests& digests, JobReporter& reporter,
                              const CancelFlag& cancel) {
    if (options.verify) {
        reporter.set_phase(JobPhase::verify);
        reporter.set_total(written.content_bytes);
        // The read-back also yields the archive's hash, so no second pass is needed. Digests are
        // asked for only when the originals are to go to the Trash; compress_build_zip refuses
        // that without verification, so the branch below never owes any.
        KESRA_TRY_ASSIGN(verified, zip_verify(temp, password, entry_count, written.files,
                                              options.purge ? &digests : nullptr, reporter, cancel, keys));
        return Checked{verified.total_bytes, std::move(verified.archive_sha256)};
    }
    reporter.set_phase(JobPhase::hash);
    // Progress is counted in archive bytes here, not content bytes as in the read-back, because
    // only the finished file is read.
    reporter.set_total(bytes_out);
    KESRA_TRY_ASSIGN(sha, file_sha256(temp, reporter, cancel));
    return Checked{written.content_bytes, std::move(sha)};
}

Result<std::uint64_t> size_on_disk(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return CoreError::io_errno(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

// Everything from the temporary file to the final name. The temporary file is removed on every
// failure, by the final-name step itself or when `temp` goes away.
struct Placed {
    fs::path path;
    Written written;
    Checked checked;
    std::uint64_t bytes_out = 0;
    std::string fingerprint;
};

Result<Placed> write_check_place(const fs::path& dest, const InputSource& input, const CompressOptions& options,
                                 const SecretString* password, const Uuid& id, NameContext naming,
                                 JournalGuard& journal, EntryDigests& digests, JobReporter& reporter,
                                 const CancelFlag& cancel) {
    // Made in the destination folder itself, so the temporary and the final name lie on the same
    // file system. Mode 0600 lets only the owner read the unfinished archive.
    auto created = util::TempFile::create(dest, 0600, util::TempName::kesrazip_part);
    if (!created.ok())
        return std::move(created).error();
    util::TempFile temp = std::move(created).value();
    // The path is journaled while the file is still empty, before any content is written to it.
    journal_set_path(journal, temp.path());

    // The keys the writer derives, for the read-back of this fresh archive only; wiped when this returns.
    std::optional<zip::DerivedKeyCache> keys;
    // Keys are kept only if a read-back will use them. In all other cases the cache pointer below
    // is null, and the writer and the check work without it.
    if (password && options.verify)
        keys.emplace(*password);
    zip::DerivedKeyCache* const cache = keys ? &*keys : nullptr;

    Placed out;
    KESRA_TRY_ASSIGN(written, write_archive(temp.fd(), input, options, password, id, cache, reporter, cancel));
    out.written = std::move(written);
    // Closed before the file is measured and read by path, so that an error reported on closing
    // ends the job while the archive still has no final name.
    KESRA_TRY(temp.close());
    KESRA_TRY_ASSIGN(bytes_out, size_on_disk(temp.path()));
    out.bytes_out = bytes_out;

    const auto entry_count = static_cast<std::uint64_t>(input.entries().size());
    KESRA_TRY_ASSIGN(checked, check_archive(temp.path(), options, password, cache, entry_count, out.bytes_out,
                                            out.written, digests, reporter, cancel));
    out.checked = std::move(checked);
    // Ends the life of the derived keys right after their last use instead of at the return.
    // `cache` points into this object and must not be used from here on.
    keys.reset();
    // Taken under the temporary name, because the placing step receives the fingerprint and the
    // hash together with the file.
    KESRA_TRY_ASSIGN(fingerprint, archive_fingerprint(temp.path()));
    out.fingerprint = std::move(fingerprint);

    // Only now can the archive get its name: every earlier failure has returned, and `temp`
    // removed the file on the way out. `naming` is moved from and not used again.
    KESRA_TRY_ASSIGN(final_path, archive::compress_place_temp(temp, options.output, std::move(naming),
                                                              out.checked.sha256, out.fingerprint, options.verify,
                                                              journal));
    out.path = std::move(final_path);
    return out;
}

} // namespace

// Carries the same id as the ledger record, which ties a stamped archive to that record.
std::string zip_id_stamp(const Uuid& id) {
    return std::string(kZipStampPrefix) + id.to_string();
}

EntryMethod zip_entry_method(std::string_view name, CompressLevel level) {
    if (level == CompressLevel::store)
        return {zip::method::store, std::nullopt};
    const std::size_t dot = name.rfind('.');
    // A dot that starts a name marks a hidden file, not an extension, so ".zip" and "a/.gz" are
    // deflated while "a/photo.JPG" is stored. In "dir.zip/readme" the last dot yields
    // "zip/readme", which matches nothing in the list, so that file is deflated too.
    if (dot != std::string_view::npos && dot != 0 && name[dot - 1] != '/') {
        std::string ext(name.substr(dot + 1));
        // Only ASCII letters are lowered, so the result does not depend on the locale.
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (std::find(kStoredExtensions.begin(), kStoredExtensions.end(), ext) != kStoredExtensions.end())
            return {zip::method::store, std::nullopt};
    }
    const int deflate_level = level == CompressLevel::fast ? 1 : level == CompressLevel::normal ? 6 : 9;
    return {zip::method::deflate, deflate_level};
}

zip::DosDateTime zip_entry_time(const std::optional<FileTime>& modified) {
    if (!modified)
        return {};
    // The offset of now, not of the file's date: what other ZIP tools on this machine do as well.
    const CivilTime t = civil_from_seconds(modified->seconds + naming_local_now().utc_offset_seconds);
    // Seven bits count the years from 1980, so 2107 is the last. The test comes after the offset
    // is added: a time late on 31 December 2107 UTC can fall in 2108 local time and then gets the
    // default date.
    if (t.date.year < 1980 || t.date.year > 2107)
        return {};
    return zip::dos_from_civil(static_cast<int>(t.date.year), t.date.month, t.date.day, t.hour, t.minute, t.second)
        .value_or(zip::DosDateTime{});
}

Result<BuildOutcome> compress_build_zip(Ledger& ledger, const CompressOptions& options, const InputSource& input,
                                        JobReporter& reporter, const CancelFlag& cancel) {
    // The digests kept for a purge come only from the read-back, so this combination is refused
    // before anything is touched.
    if (options.purge && !options.verify)
        return CoreError::invalid_argument("moving the originals to the Trash requires verification");
    KESRA_TRY_ASSIGN(dest, destination_folder(options.output));
    // A missing folder is refused, not created; a link to a folder is accepted.
    if (!is_folder_following_links(dest))
        return CoreError::invalid_argument("output directory does not exist: " + display(dest));
    // A name the template makes ends in ".zip", which none of the data directory's own files does.
    if (const auto* exact = std::get_if<OutputExact>(&options.output))
        KESRA_TRY(own_files_check(ledger.dir(), exact->path));
    // The compressed size is not known yet, so the claim uses the uncompressed sum.
    space_claim_register(dest, input_bytes(input));
    KESRA_TRY_ASSIGN(password, job_password(options.password));
    // Made before the record because the record, the stamp in the archive and the naming context
    // all carry this one id.
    KESRA_TRY_ASSIGN(id, Uuid::new_v4());
    // Read once before the work starts, so a name with a time in it shows when the job began,
    // however long compression takes.
    const NamingTime started = naming_local_now();
    std::string source = options.source.empty() ? input.describe() : options.source;

    // With a folder as output there is no name yet, as it may depend on the finished archive. The
    // record starts with an ellipsis and the folder, and the completion below supplies the real
    // label and path.
    std::string label;
    std::string output_text;
    if (const auto* exact = std::get_if<OutputExact>(&options.output)) {
        label = exact->path.has_filename() ? file_name_text(exact->path) : std::string(text_ellipsis());
        output_text = display(exact->path);
    } else {
        label = std::string(text_ellipsis());
        output_text = display(dest);
    }

    const EventKind event = password.use() ? EventKind::compress : EventKind::compress_unencrypted;
    // The pending record takes the password before the first encrypted byte is written, so an
    // interrupted job does not leave an archive whose generated password was held only in memory.
    // The checks above return without leaving a record.
    KESRA_TRY_ASSIGN(job, JobRecord::begin(ledger,
                                           pending_record(id, options, password, std::move(label), std::move(source),
                                                          std::move(output_text)),
                                           RecordFormat::zip, event));

    NameContext naming;
    naming.when = started;
    naming.name = input.label(options.language);
    naming.parent = input.parent_name();
    naming.id = id;
    // Counts files only, while the entry count for the record and the report includes folders: one
    // folder entry with three files gives 3 here and 4 there.
    naming.count = file_entry_count(input);

    // Declared before the build because the read-back fills its digests directly; without a purge
    // they stay empty.
    BuildOutcome outcome;
    auto placed = write_check_place(dest, input, options, password.use(), id, std::move(naming), job.journal(),
                                    outcome.digests, reporter, cancel);
    // The temporary file was already dealt with when write_check_place returned, so only the
    // record is left to be marked failed.
    if (!placed.ok()) {
        job.fail();
        return std::move(placed).error();
    }

    const auto entry_count = static_cast<std::uint64_t>(input.entries().size());
    RecordCompletion completion;
    completion.label = placed->path.has_filename() ? file_name_text(placed->path) : std::string();
    completion.output_path = display(placed->path);
    completion.fingerprint = placed->fingerprint;
    completion.sha256 = placed->checked.sha256;
    completion.verified = options.verify;
    completion.zip_size = placed->bytes_out;
    completion.entry_count = entry_count;
    completion.total_uncompressed = placed->checked.bytes_in;
    // The archive already has its final name here, so an error from the ledger is returned in
    // place of the report although the file exists.
    KESRA_TRY(job.complete(ledger_record_archive(ledger, id, completion, input)));

    CompressReport& report = outcome.report;
    report.id = id;
    report.output = placed->path;
    report.entries = entry_count;
    report.bytes_in = placed->checked.bytes_in;
    report.bytes_out = placed->bytes_out;
    // The report says only that a password was generated; the password itself went into the
    // pending record.
    report.password_generated = password.generated.has_value();
    report.encrypted = password.use() != nullptr;
    report.verified = options.verify;
    report.sha256 = placed->checked.sha256;
    const auto walk_warnings = input.warnings();
    // Warnings from listing the input come first, then those about files that changed size while
    // being read.
    report.warnings.assign(walk_warnings.begin(), walk_warnings.end());
    report.warnings.insert(report.warnings.end(), placed->written.warnings.begin(), placed->written.warnings.end());
    return outcome;
}

} // namespace kesra
