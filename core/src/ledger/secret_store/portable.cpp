// The portable key store: entries as "KRPK" sealed files in the data directory. The mutex guards only
// the held key and passphrase; reading, sealing and writing files happen outside it, so two writers
// of one entry each write a whole file and the later rename wins.

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "kesra/data_dir.hpp"
#include "kesra/ledger.hpp"
#include "kesra/sealed_file.hpp"
#include "kesra/secret_store.hpp"
#include "util/atomic_file.hpp"

namespace kesra {
namespace {

constexpr std::size_t kDbKeySize = 32;

} // namespace

PortableKeyStore::PortableKeyStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

Result<SecretString> PortableKeyStore::passphrase_copy() const {
    std::lock_guard lock(mutex_);
    if (!passphrase_)
        return CoreError::key_store(std::string(kPortableLockedText));
    return passphrase_->clone();
}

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
    KESRA_TRY_ASSIGN(passphrase, passphrase_copy());
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec)
        return CoreError::io_errno(ec.value());
    KESRA_TRY_ASSIGN(sealed, seal_with_passphrase(SealedMagic::portable_key, bytes, passphrase));
    KESRA_TRY(portable_key_write(keystore_entry_path(*this, name), sealed));
    if (name == kDbKeyEntry) {
        std::lock_guard lock(mutex_);
        if (key_)
            key_->assign(bytes.data(), bytes.size());
    }
    return ok_status();
}

Status PortableKeyStore::remove(std::string_view name) {
    const std::filesystem::path path = keystore_entry_path(*this, name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return CoreError::io_errno(errno);
    if (name == kDbKeyEntry) {
        std::lock_guard lock(mutex_);
        key_.reset();
        passphrase_.reset();
    }
    return ok_status();
}

Status portable_unlock(PortableKeyStore& store, SecretString passphrase) {
    KESRA_TRY_ASSIGN(key, portable_key_read(store, kDbKeyEntry, passphrase));
    if (!key)
        return CoreError::invalid_argument("this portable kesra has not been set up yet");
    std::lock_guard lock(store.mutex_);
    store.key_ = std::move(key);
    store.passphrase_ = std::move(passphrase);
    return ok_status();
}

Status keystore_portable_create(PortableKeyStore& store, SecretString passphrase) {
    const auto already = [] { return CoreError::invalid_argument("this portable kesra already has a key"); };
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
    std::lock_guard lock(store.mutex_);
    store.key_ = std::move(key);
    store.passphrase_ = std::move(passphrase);
    return ok_status();
}

bool portable_key_loaded(const PortableKeyStore& store) {
    std::lock_guard lock(store.mutex_);
    return store.key_.has_value();
}

bool portable_key_file_exists(const PortableKeyStore& store) {
    struct stat st {};
    return ::stat(keystore_entry_path(store, kDbKeyEntry).c_str(), &st) == 0;
}

std::filesystem::path keystore_entry_path(const PortableKeyStore& store, std::string_view name) {
    if (name == kDbKeyEntry)
        return store.dir() / kPortableKeyFile;
    std::string file(kPortableKeyFile);
    file += '.';
    file += name;
    return store.dir() / file;
}

Result<std::optional<SecretBytes>> portable_key_read(const PortableKeyStore& store, std::string_view name,
                                                     const SecretString& passphrase) {
    auto sealed = read_sealed_file(keystore_entry_path(store, name));
    if (!sealed.ok()) {
        if (sealed.error().code() == ErrorCode::InputNotFound)
            return std::optional<SecretBytes>();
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

Status portable_key_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    KESRA_TRY_ASSIGN(folder, util::temp_folder_for(path));
    KESRA_TRY_ASSIGN(temp, util::TempFile::create(folder, 0666));
    KESRA_TRY(temp.write_and_sync(bytes));
    return temp.commit(path, util::RenameMode::replace);
}

} // namespace kesra
