// The portable key store: entries as "KRPK" sealed files in the data directory. The store's mutex
// guards only the held key and passphrase; the writers' mutex orders whole writers, so that a change
// of passphrase never runs beside a write sealed under the passphrase it replaces.

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kesra/data_dir.hpp"
#include "kesra/ledger.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/secret_store.hpp"
#include "util/atomic_file.hpp"

namespace kesra {
namespace {

// Keeps one passphrase for a whole folder of sealed files, plus an in-memory copy of the database
// key and that passphrase once the store is unlocked. Unlocking, creating and changing the
// passphrase set both copies together, and only after the file work has succeeded. The database
// key is then answered from memory, while other entries are opened from disk with the held
// passphrase. Where both locks are needed, writers_ comes first and mutex_ second; the reverse
// order could deadlock. File access and sealing run outside mutex_.
constexpr std::size_t kDbKeySize = 32;

// The names of the entries other than the key, from their files `kesra.key.NAME`.
Result<std::vector<std::string>> other_entry_names(const std::filesystem::path& dir) {
    // The dot keeps the key file itself out of the list: `kesra.key` does not match, and
    // `kesra.key.abc` yields `abc`.
    const std::string prefix = std::string(kPortableKeyFile) + '.';
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return CoreError::io_errno(ec.value());
    for (const auto& entry : it) {
        const std::string file = entry.path().filename().string();
        // The strict size test drops a file whose name ends at the dot. A file whose type cannot
        // be read counts as not regular and is skipped.
        if (file.size() > prefix.size() && file.starts_with(prefix) && entry.is_regular_file(ec))
            names.push_back(file.substr(prefix.size()));
    }
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

// One entry file as it was and as it is to be.
struct Reseal {
    std::filesystem::path path;
    std::vector<std::uint8_t> before; // the sealed bytes found
    std::vector<std::uint8_t> after;  // sealed under the new passphrase
};

} // namespace

PortableKeyStore::PortableKeyStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

// Hands out a clone, so that callers can seal and open files without holding mutex_. An empty
// passphrase still counts as held; only a missing one means locked.
Result<SecretString> PortableKeyStore::passphrase_copy() const {
    std::lock_guard lock(mutex_);
    if (!passphrase_)
        return CoreError::key_store(std::string(kPortableLockedText));
    return passphrase_->clone();
}

// For the database key there are three answers: a clone of the held key, the locked error when
// only the file exists, or an empty optional when there is no file. Any other name needs the held
// passphrase first, so a locked store gives an error even for an entry that does not exist.
Result<std::optional<SecretBytes>> PortableKeyStore::get(std::string_view name) {
    if (name == kDbKeyEntry) {
        {
            std::lock_guard lock(mutex_);
            if (key_)
                return std::optional<SecretBytes>(key_->clone());
        }
        if (portable_key_file_exists(*this))
            return CoreError::key_store(std::string(kPortableLockedText));
        return std::optional<SecretBytes>();
    }
    KESRA_TRY_ASSIGN(passphrase, passphrase_copy());
    return portable_key_read(*this, name, passphrase);
}

Status PortableKeyStore::set(std::string_view name, std::span<const std::uint8_t> bytes) {
    std::lock_guard writing(writers_);
    // Read only after writers_ is held; a copy taken earlier could be outdated by a passphrase
    // change that finishes in between.
    KESRA_TRY_ASSIGN(passphrase, passphrase_copy());
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec)
        return CoreError::io_errno(ec.value());
    KESRA_TRY_ASSIGN(sealed, seal_with_passphrase(SealedMagic::portable_key, bytes, passphrase));
    // The file goes first: if this write fails, the held key is still the old one.
    KESRA_TRY(portable_key_write(keystore_entry_path(*this, name), sealed));
    if (name == kDbKeyEntry) {
        std::lock_guard lock(mutex_);
        // A held key follows the file, so that the next get returns the new bytes without another
        // unlock.
        if (key_)
            key_->assign(bytes.data(), bytes.size());
    }
    return ok_status();
}

// Needs no passphrase, so it works on a locked store too. An entry that is already gone counts as
// removed.
Status PortableKeyStore::remove(std::string_view name) {
    std::lock_guard writing(writers_);
    const std::filesystem::path path = keystore_entry_path(*this, name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return CoreError::io_errno(errno);
    // Without its key file the store goes back to locked. The other entry files stay on disk, but
    // get cannot read them until a passphrase is held again.
    if (name == kDbKeyEntry) {
        std::lock_guard lock(mutex_);
        key_.reset();
        passphrase_.reset();
    }
    return ok_status();
}

// A locked store gives an empty list rather than an error.
Result<std::vector<SecretBytes>> PortableKeyStore::set_aside_keys() {
    std::vector<SecretBytes> keys;
    auto passphrase = passphrase_copy();
    if (!passphrase.ok())
        return keys;
    KESRA_TRY_ASSIGN(names, other_entry_names(dir_));
    // Sorting through reverse iterators gives descending names: `a1`, `a2` becomes `a2`, `a1`.
    std::sort(names.rbegin(), names.rend());
    for (const std::string& name : names) {
        if (!name.starts_with(kSetAsideKeyPrefix))
            continue;
        // One that does not open is no candidate; the others still are.
        auto key = portable_key_read(*this, name, *passphrase);
        // The inner optional is empty when the file vanished between the listing and the read.
        if (key.ok() && *key)
            keys.push_back(std::move(**key));
    }
    return keys;
}

// The passphrase is proven by opening the key file with it. A wrong one returns before anything
// held is touched, so a store that was already unlocked stays so.
Status portable_unlock(PortableKeyStore& store, SecretString passphrase) {
    std::lock_guard writing(store.writers_);
    KESRA_TRY_ASSIGN(key, portable_key_read(store, kDbKeyEntry, passphrase));
    // Only a missing key file ends here; a wrong passphrase has already come back as
    // unlock_failed.
    if (!key)
        return CoreError::invalid_argument("this portable kesra has not been set up yet");
    std::lock_guard lock(store.mutex_);
    store.key_ = std::move(key);
    store.passphrase_ = std::move(passphrase);
    return ok_status();
}

Status keystore_portable_create(PortableKeyStore& store, SecretString passphrase) {
    const auto already = [] { return CoreError::invalid_argument("this portable kesra already has a key"); };
    std::lock_guard writing(store.writers_);
    // An early answer before a key is generated. The write below decides for good, since writers_
    // does not hold back another process.
    if (portable_key_file_exists(store))
        return already();
    KESRA_TRY(data_dir_create(store.dir()));
    KESRA_TRY_ASSIGN(key, ledger_new_db_key());
    KESRA_TRY_ASSIGN(sealed, seal_with_passphrase(SealedMagic::portable_key, key.bytes(), passphrase));
    // Never over a key file that appeared meanwhile: that one may already key a ledger.
    if (Status written = write_file_atomic(keystore_entry_path(store, kDbKeyEntry), sealed); !written.ok()) {
        if (written.error().code() == ErrorCode::OutputExists)
            return already();
        return written;
    }
    // Held only once the file is written, so that no ledger is keyed with a key that exists in
    // memory alone.
    std::lock_guard lock(store.mutex_);
    store.key_ = std::move(key);
    store.passphrase_ = std::move(passphrase);
    return ok_status();
}

// Works in two phases: every file is first read and resealed in memory, then all are written. An
// error in the first phase leaves the disk as it was. The old passphrase is checked against the
// key file, not against the held one, so this also works on a locked store and leaves it unlocked.
Status portable_change_passphrase(PortableKeyStore& store, const SecretString& old_passphrase,
                                  SecretString new_passphrase) {
    std::lock_guard writing(store.writers_);
    KESRA_TRY_ASSIGN(key, portable_key_read(store, kDbKeyEntry, old_passphrase));
    if (!key)
        return CoreError::unlock_failed();
    std::vector<Reseal> files;
    KESRA_TRY_ASSIGN(names, other_entry_names(store.dir()));
    for (const std::string& name : names) {
        const std::filesystem::path path = keystore_entry_path(store, name);
        KESRA_TRY_ASSIGN(sealed, read_sealed_file(path, kPortableEntryShape));
        auto plain = open_sealed(SealedMagic::portable_key, kSealedLabelPortableKey, sealed, old_passphrase);
        if (!plain.ok())
            continue; // already under the new one (an earlier change cut short), or damaged
        KESRA_TRY_ASSIGN(resealed, seal_with_passphrase(SealedMagic::portable_key, plain->bytes(), new_passphrase));
        files.push_back({path, std::move(sealed), std::move(resealed)});
    }
    KESRA_TRY_ASSIGN(sealed_key, read_sealed_file(keystore_entry_path(store, kDbKeyEntry), kPortableKeyShape));
    KESRA_TRY_ASSIGN(resealed_key, seal_with_passphrase(SealedMagic::portable_key, key->bytes(), new_passphrase));
    // The key file is written last. If the process dies before that, the key still opens with the
    // old passphrase, and repeating the change to the same new one skips the entries already done.
    files.push_back({keystore_entry_path(store, kDbKeyEntry), std::move(sealed_key), std::move(resealed_key)});

    for (std::size_t i = 0; i < files.size(); ++i) {
        if (Status written = portable_key_write(files[i].path, files[i].after); !written.ok()) {
            // Puts back the files before the failed one, newest write first: a failure at i = 2
            // restores 1 and then 0, one at i = 0 restores nothing. The caller gets the error of
            // the first failed write, whatever becomes of the restores.
            for (std::size_t j = i; j-- > 0;)
                (void)portable_key_write(files[j].path, files[j].before);
            return written;
        }
    }
    std::lock_guard lock(store.mutex_);
    store.key_ = std::move(key);
    store.passphrase_ = std::move(new_passphrase);
    return ok_status();
}

bool portable_key_loaded(const PortableKeyStore& store) {
    std::lock_guard lock(store.mutex_);
    return store.key_.has_value();
}

// False only when the store is unlocked with an empty passphrase; a locked store always asks.
bool portable_passphrase_asked(const PortableKeyStore& store) {
    std::lock_guard lock(store.mutex_);
    return !store.key_ || !store.passphrase_ || !store.passphrase_->empty();
}

// Any failure of stat counts as no file, and anything found under the name counts as one, regular
// or not.
bool portable_key_file_exists(const PortableKeyStore& store) {
    struct stat st {};
    return ::stat(keystore_entry_path(store, kDbKeyEntry).c_str(), &st) == 0;
}

// The counterpart of other_entry_names: `abc` maps to `kesra.key.abc`, the database key to the
// bare file name.
std::filesystem::path keystore_entry_path(const PortableKeyStore& store, std::string_view name) {
    if (name == kDbKeyEntry)
        return store.dir() / kPortableKeyFile;
    std::string file(kPortableKeyFile);
    file += '.';
    file += name;
    return store.dir() / file;
}

// Takes the passphrase from the caller and leaves the held state alone, so that unlocking can test
// one before storing it. No file gives an empty optional; a wrong passphrase and a damaged file
// both give unlock_failed and cannot be told apart.
Result<std::optional<SecretBytes>> portable_key_read(const PortableKeyStore& store, std::string_view name,
                                                     const SecretString& passphrase) {
    auto sealed = read_sealed_file(keystore_entry_path(store, name),
                                   name == kDbKeyEntry ? kPortableKeyShape : kPortableEntryShape);
    if (!sealed.ok()) {
        if (sealed.error().code() == ErrorCode::InputNotFound)
            return std::optional<SecretBytes>();
        // Not a key file of ours (its size, its magic, a FIFO): as good as a damaged one.
        if (sealed.error().code() == ErrorCode::Backup)
            return CoreError::unlock_failed();
        return std::move(sealed).error();
    }
    auto plain = open_sealed(SealedMagic::portable_key, kSealedLabelPortableKey, *sealed, passphrase);
    if (!plain.ok())
        return CoreError::unlock_failed();
    // A key of another length is wiped by its buffer as it goes out of scope.
    if (name == kDbKeyEntry && plain->size() != kDbKeySize)
        return CoreError::unlock_failed();
    return std::optional<SecretBytes>(std::move(plain).value());
}

// Expects bytes that are already sealed. They are synced before the rename, so that the final name
// does not come to stand for a half-written file. Unlike the write in keystore_portable_create,
// this one replaces an existing file.
Status portable_key_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    KESRA_TRY_ASSIGN(folder, util::temp_folder_for(path));
    KESRA_TRY_ASSIGN(temp, util::TempFile::create(folder, 0666));
    KESRA_TRY(temp.write_and_sync(bytes));
    return temp.commit(path, util::RenameMode::replace);
}

} // namespace kesra
