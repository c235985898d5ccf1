// Secret stores: named secrets (the database key, the app-lock copy) kept outside the ledger, either
// as items of the desktop's Secret Service or, in portable mode, as passphrase-sealed files beside
// the ledger. Not here: what the entries mean (ledger opening, app lock) or the sealed-file format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesra/result.hpp"
#include "kesra/secret.hpp"

namespace kesra {

// The entry names in use.
inline constexpr std::string_view kDbKeyEntry = "ry-llw-p7";           // the 32-byte database key
inline constexpr std::string_view kLockMarkerEntry = "ledger-lock-v1"; // the app-lock state copy
// A database key set aside, when an import replaced it: this, then the time of the import.
inline constexpr std::string_view kSetAsideKeyPrefix = "ry-llw-p7-prev-";

// Named secrets with opaque byte values. One object is shared by all its holders and may be used
// from several threads.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The bytes stored under `name`, or nullopt when there is no such entry. The caller owns them.
    virtual Result<std::optional<SecretBytes>> get(std::string_view name) = 0;
    // Stores the bytes under `name`, replacing an existing entry.
    virtual Status set(std::string_view name, std::span<const std::uint8_t> bytes) = 0;
    // Removes the entry; removing one that does not exist succeeds. ("delete" is taken by C++.)
    virtual Status remove(std::string_view name) = 0;
    // The database keys kept aside for this store's folder, newest first: its own set-aside
    // entries and, for a folder's own entries, the keys every folder shared before each had its
    // own. An opener whose key is missing or does not fit looks for the ledger's key among them.
    virtual Result<std::vector<SecretBytes>> set_aside_keys() { return std::vector<SecretBytes>(); }
};

// ---- The Secret Service (installed mode) ----
//
// Items carry the attributes service = "KesraZip" and username = the entry name. Each data folder
// has entries of its own: those of the per-user folder carry nothing more (so an install keeps the
// key and lock it always had), those of any other folder also carry data_dir = the folder's
// resolved path. A store never reads, replaces or removes the items of another folder. Every
// failure other than a missing entry is KeyStore: with one of the three texts below when the
// keyring cannot keep the entries at all (no service, no default collection, a locked collection or
// item that was not unlocked when asked), else with the keyring library's text.

inline constexpr std::string_view kSecretServiceName = "KesraZip";
inline constexpr std::string_view kFolderAttribute = "data_dir";

inline constexpr std::string_view kKeyringUnavailableText =
    "no Secret Service is running to keep the ledger's key; install and start one (on Debian: "
    "gnome-keyring, KeePassXC (keepassxc) with its Secret Service integration turned on, or KWallet "
    "(kwalletmanager)), then try again";
inline constexpr std::string_view kKeyringNoDefaultText =
    "the Secret Service has no default keyring to keep the ledger's key in; create one or unlock "
    "the login keyring (log out and in again, or use the keyring manager, such as Seahorse), then "
    "try again";
inline constexpr std::string_view kKeyringLockedText =
    "the keyring is locked and was not unlocked; unlock it (log out and in again, or use the "
    "keyring manager, such as Seahorse), then try again";

// The data_dir value of a folder's items: nullopt for the per-user data folder, else the folder's
// resolved path (bytes that are not UTF-8, and backslashes, written as \xNN and \\).
std::optional<std::string> secret_store_folder_tag(const std::filesystem::path& data_dir);

// The process's Secret Service store, with the per-user data folder's entries. The connection to
// the service is made on first use of this, of os_secret_store_for or of os_secret_store_setup, and
// kept; while it cannot be made, every operation fails with kKeyringUnavailableText and the next
// one tries again.
std::shared_ptr<SecretStore> os_secret_store();

// The same connection's store with the entries of one data folder.
std::shared_ptr<SecretStore> os_secret_store_for(const std::filesystem::path& data_dir);

// Makes (when not yet made) the connection the stores above use and reports it: success, or
// KeyStore kKeyringUnavailableText.
Status os_secret_store_setup();

// A store over a new connection of its own, with the same failure as os_secret_store_setup. For
// callers that must not keep a failed set-up for the whole process (tests restart the service).
Result<std::shared_ptr<SecretStore>> os_secret_store_open();
Result<std::shared_ptr<SecretStore>> os_secret_store_open(const std::filesystem::path& data_dir);

// ---- The portable key store (portable mode) ----
//
// Each entry is a "KRPK" sealed file in the data directory, sealed with the user's passphrase:
// "ry-llw-p7" is `kesra.key`, any other name N is `kesra.key.N`. The store starts locked; unlocking
// reads `kesra.key` with the passphrase and holds the key and the passphrase until the key entry
// is deleted or the store is dropped. Held secrets are wiped whenever they are replaced. Writers of
// entry files (set, remove, unlock, create and a change of passphrase) take turns, so that no entry
// is sealed under a passphrase that a change running beside it has just replaced.

inline constexpr std::string_view kPortableKeyFile = "kesra.key";
inline constexpr std::string_view kPortableLockedText = "the portable kesra is locked";

class PortableKeyStore final : public SecretStore {
public:
    explicit PortableKeyStore(std::filesystem::path dir);
    ~PortableKeyStore() override = default;
    PortableKeyStore(const PortableKeyStore&) = delete;
    PortableKeyStore& operator=(const PortableKeyStore&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // The key entry comes from memory (unlocked), or is KeyStore "the portable kesra is locked"
    // when `kesra.key` exists, or nullopt when it does not. Other entries need an unlocked store.
    Result<std::optional<SecretBytes>> get(std::string_view name) override;
    // Seals the bytes under the held passphrase and replaces the entry's file; a locked store
    // refuses. Setting the key entry also replaces the held key.
    Status set(std::string_view name, std::span<const std::uint8_t> bytes) override;
    // Removes the entry's file. Removing the key entry locks the store.
    Status remove(std::string_view name) override;
    // The set-aside entries' files that open with the held passphrase; a locked store has none.
    Result<std::vector<SecretBytes>> set_aside_keys() override;

private:
    friend Status portable_unlock(PortableKeyStore& store, SecretString passphrase);
    friend Status keystore_portable_create(PortableKeyStore& store, SecretString passphrase);
    friend bool portable_key_loaded(const PortableKeyStore& store);
    friend bool portable_passphrase_asked(const PortableKeyStore& store);
    friend Status portable_change_passphrase(PortableKeyStore& store, const SecretString& old_passphrase,
                                             SecretString new_passphrase);

    // Copies the held passphrase, or KeyStore "the portable kesra is locked".
    Result<SecretString> passphrase_copy() const;

    std::filesystem::path dir_;
    // Taken before mutex_ and held across the file work of one writer; mutex_ only for the pair.
    std::mutex writers_;
    mutable std::mutex mutex_;
    // Both set while unlocked, both empty while locked.
    std::optional<SecretBytes> key_;
    std::optional<SecretString> passphrase_;
};

// Reads `kesra.key` with the passphrase and holds key and passphrase in the store (replacing and
// wiping what it held). InvalidArgument "this portable kesra has not been set up yet" without a key
// file; UnlockFailed for a wrong passphrase or a damaged file, and the store stays as it was.
Status portable_unlock(PortableKeyStore& store, SecretString passphrase);

// Sets up a new portable copy: INVALID_ARGUMENT "this portable kesra already has a key" when
// `kesra.key` exists; else creates the folder and its missing parents (0700), draws a new database
// key, seals it with the passphrase (any text, the empty one included) into `kesra.key` without
// replacing anything, and holds key and passphrase. A failure before the store is changed leaves no
// `kesra.key` behind.
Status keystore_portable_create(PortableKeyStore& store, SecretString passphrase);

// Seals the database key and every other entry (`kesra.key.*`) under the new passphrase and holds
// key and new passphrase. UnlockFailed when `kesra.key` is missing or does not open with the old
// passphrase; an entry that opens with neither passphrase is left as it is. `kesra.key` is written
// last: until then the old passphrase still unlocks the copy. A failed write puts back the entries
// already written (as far as it can) and returns the error; the store is then unchanged.
Status portable_change_passphrase(PortableKeyStore& store, const SecretString& old_passphrase,
                                  SecretString new_passphrase);

// Whether the store holds the key (is unlocked).
bool portable_key_loaded(const PortableKeyStore& store);

// Whether the copy asks for a passphrase: true while the store is locked, else whether the held
// passphrase is not empty.
bool portable_passphrase_asked(const PortableKeyStore& store);

// Whether `kesra.key` exists (the portable store has been set up).
bool portable_key_file_exists(const PortableKeyStore& store);

// The file an entry lives in.
std::filesystem::path keystore_entry_path(const PortableKeyStore& store, std::string_view name);

// Reads and opens an entry's file: nullopt when the file does not exist, Io when it cannot be read,
// UnlockFailed when it does not open with the passphrase or (for the key entry) is not 32 bytes.
Result<std::optional<SecretBytes>> portable_key_read(const PortableKeyStore& store, std::string_view name,
                                                     const SecretString& passphrase);

// Writes a file atomically through a ".kesrazip-XXXXXX.part" file in its folder, replacing an
// existing target. Failures are Io; the temporary file never stays behind.
Status portable_key_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace kesra
