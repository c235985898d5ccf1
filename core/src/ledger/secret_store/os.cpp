// The Secret Service store over libsecret. Items are found by their attributes alone (no schema),
// so the stored attributes are exactly service, username and, for a folder other than the per-user
// one, data_dir, plus whatever the service adds itself. The service matches every item that carries
// at least the attributes asked for, so each found item's own attributes tell whose it is.
//
// libsecret asks the service to unlock what it finds locked; when nobody answers the prompt (no
// desktop session) the item simply stays locked and libsecret reports no error. A locked item is
// therefore checked for and reported, rather than taken for a missing entry.
//
// Secret values pass through libsecret's own secure memory, which it wipes on release; the copy we
// hand out is a SecretBytes.

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The object-path calls are marked unstable by libsecret, though unchanged since 0.16.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "kesra/data_dir.hpp"
#include "kesra/secret_store.hpp"

namespace kesra {
namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};
template <class T> using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// A NULL-ended list of object paths, released with the list.
struct PathList {
    gchar** paths = nullptr;
    PathList() = default;
    explicit PathList(gchar** p) : paths(p) {}
    PathList(const PathList&) = delete;
    PathList& operator=(const PathList&) = delete;
    PathList& operator=(PathList&& o) noexcept {
        std::swap(paths, o.paths);
        return *this;
    }
    ~PathList() { g_strfreev(paths); }
    const gchar* first() const { return paths ? paths[0] : nullptr; }
};

// The error's own text, without the "GDBus.Error:<name>: " that D-Bus replies put in front.
std::string error_text(GError* e) {
    if (!e || !e->message)
        return "unknown Secret Service error";
    g_dbus_error_strip_remote_error(e);
    return e->message;
}

// A service that left the bus reads as no service at all; the bus's own words mean nothing to a user.
bool service_gone(const GError* e) {
    return e && e->domain == G_DBUS_ERROR &&
           (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
            e->code == G_DBUS_ERROR_DISCONNECTED || e->code == G_DBUS_ERROR_NO_SERVER);
}

CoreError keyring_error(GError* e) {
    if (service_gone(e))
        return CoreError::key_store(std::string(kKeyringUnavailableText));
    return CoreError::key_store(error_text(e));
}

CoreError locked_error() {
    return CoreError::key_store(std::string(kKeyringLockedText));
}

// The attributes that address entries: the service, the entry's name when given, and the folder's
// tag when the store has one. The table borrows the texts, which must outlive it.
AttributesPtr entry_attributes(const std::string* name, const std::optional<std::string>& folder) {
    AttributesPtr a(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(a.get(), const_cast<char*>("service"), const_cast<char*>(kSecretServiceName.data()));
    if (name)
        g_hash_table_insert(a.get(), const_cast<char*>("username"), const_cast<char*>(name->c_str()));
    if (folder)
        g_hash_table_insert(a.get(), const_cast<char*>(kFolderAttribute.data()), const_cast<char*>(folder->c_str()));
    return a;
}

static_assert(kSecretServiceName == "KesraZip"); // used as a C string above
static_assert(kFolderAttribute == "data_dir");

// One item the search found, with what tells whose it is.
struct FoundItem {
    std::string path;
    std::string username;
    bool locked = false;
};

class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore(SecretService* service, std::optional<std::string> folder)
        : service_(static_cast<SecretService*>(g_object_ref(service))), folder_(std::move(folder)) {}

    SecretService* service() const { return service_.get(); }

    // By object paths rather than item objects: each item object costs the service a round trip of
    // its own, and the lock gate reads an entry for every command the page sends.
    Result<std::optional<SecretBytes>> get(std::string_view name) override {
        const std::string entry(name);
        KESRA_TRY_ASSIGN(items, own_items(&entry));
        KESRA_TRY_ASSIGN(path, first_unlocked(items));
        if (!path)
            return std::optional<SecretBytes>();
        return secret_at(*path);
    }

    // In place where the entry exists: the service's replace matches every item that carries at
    // least the given attributes, so it would take another folder's item for the per-user one's.
    Status set(std::string_view name, std::span<const std::uint8_t> bytes) override {
        const std::string entry(name);
        KESRA_TRY_ASSIGN(collection, default_collection());
        KESRA_TRY_ASSIGN(items, own_items(&entry));
        ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()),
                                        "application/octet-stream"));
        if (!items.empty()) {
            KESRA_TRY(unlock_items(items));
            for (const FoundItem& item : items)
                KESRA_TRY(set_secret_at(item.path, value.get()));
            return ok_status();
        }
        AttributesPtr attrs = entry_attributes(&entry, folder_);
        std::string label = std::string(kSecretServiceName) + " " + entry;
        if (folder_)
            label += " (" + *folder_ + ")";
        GError* raw = nullptr;
        ObjectPtr<SecretItem> made(secret_item_create_sync(collection.get(), nullptr, attrs.get(), label.c_str(),
                                                           value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &raw));
        ErrorPtr err(raw);
        if (!made)
            return keyring_error(err.get());
        return ok_status();
    }

    Status remove(std::string_view name) override {
        const std::string entry(name);
        KESRA_TRY_ASSIGN(items, own_items(&entry));
        for (const FoundItem& item : items)
            if (item.locked)
                return locked_error();
        for (const FoundItem& item : items) {
            GError* raw = nullptr;
            ObjectPtr<SecretItem> object(
                secret_item_new_for_dbus_path_sync(service_.get(), item.path.c_str(), SECRET_ITEM_NONE, nullptr, &raw));
            ErrorPtr err(raw);
            if (!object)
                return keyring_error(err.get());
            const gboolean deleted = secret_item_delete_sync(object.get(), nullptr, &raw);
            ErrorPtr delete_err(raw);
            if (!deleted)
                return keyring_error(delete_err.get());
        }
        return ok_status();
    }

    Result<std::vector<SecretBytes>> set_aside_keys() override {
        std::vector<SecretBytes> keys;
        KESRA_TRY(add_set_aside(folder_, keys));
        if (folder_) {
            // What this folder used before folders had entries of their own.
            const std::string current(kDbKeyEntry);
            KESRA_TRY_ASSIGN(shared, items_of(&current, std::nullopt));
            // One that stays locked or cannot be read is no candidate, as below.
            auto path = first_unlocked(shared);
            auto key = path.ok() && *path ? secret_at(**path) : Result<std::optional<SecretBytes>>(std::nullopt);
            if (key.ok() && *key)
                keys.push_back(std::move(**key));
            KESRA_TRY(add_set_aside(std::nullopt, keys));
        }
        return keys;
    }

private:
    Result<std::vector<FoundItem>> own_items(const std::string* name) { return items_of(name, folder_); }

    // The items of the folder (nullopt: the per-user one, whose items carry no folder attribute).
    Result<std::vector<FoundItem>> items_of(const std::string* name, const std::optional<std::string>& folder) {
        AttributesPtr attrs = entry_attributes(name, folder);
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        GError* raw = nullptr;
        const gboolean searched = secret_service_search_for_dbus_paths_sync(service_.get(), nullptr, attrs.get(),
                                                                            nullptr, &unlocked, &locked, &raw);
        const PathList open_paths(unlocked);
        const PathList locked_paths(locked);
        ErrorPtr err(raw);
        if (!searched)
            return keyring_error(err.get());
        std::vector<FoundItem> found;
        for (const auto& [list, is_locked] : {std::pair{&open_paths, false}, std::pair{&locked_paths, true}}) {
            for (gchar** p = list->paths; p && *p; ++p) {
                KESRA_TRY_ASSIGN(owner, item_owner(*p));
                if (owner.second == folder)
                    found.push_back(FoundItem{*p, std::move(owner.first), is_locked});
            }
        }
        return found;
    }

    // The item's username and folder attributes, read from the service.
    Result<std::pair<std::string, std::optional<std::string>>> item_owner(const char* path) {
        GDBusProxy* proxy = G_DBUS_PROXY(service_.get());
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path, "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
        ErrorPtr err(raw);
        if (!reply)
            return keyring_error(err.get());
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        std::pair<std::string, std::optional<std::string>> owner;
        if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}"))) {
            const gchar* value = nullptr;
            if (g_variant_lookup(boxed, "username", "&s", &value))
                owner.first = value;
            if (g_variant_lookup(boxed, kFolderAttribute.data(), "&s", &value))
                owner.second = value;
        }
        if (boxed)
            g_variant_unref(boxed);
        g_variant_unref(reply);
        return owner;
    }

    // Asks the service to unlock the locked ones; KeyStore kKeyringLockedText when some stay so.
    Status unlock_items(std::vector<FoundItem>& items) {
        std::vector<const gchar*> locked;
        for (const FoundItem& item : items)
            if (item.locked)
                locked.push_back(item.path.c_str());
        if (locked.empty())
            return ok_status();
        locked.push_back(nullptr);
        gchar** now_open = nullptr;
        GError* raw = nullptr;
        const gint count =
            secret_service_unlock_dbus_paths_sync(service_.get(), locked.data(), nullptr, &now_open, &raw);
        const PathList opened(now_open);
        ErrorPtr err(raw);
        if (count < 0 && err)
            return keyring_error(err.get());
        for (FoundItem& item : items)
            for (gchar** p = opened.paths; item.locked && p && *p; ++p)
                if (item.path == *p)
                    item.locked = false;
        for (const FoundItem& item : items)
            if (item.locked)
                return locked_error();
        return ok_status();
    }

    // The path to read: an unlocked item, else one the service unlocked on asking; nullopt for none.
    Result<std::optional<std::string>> first_unlocked(std::vector<FoundItem>& items) {
        if (items.empty())
            return std::optional<std::string>();
        for (const FoundItem& item : items)
            if (!item.locked)
                return std::optional<std::string>(item.path);
        KESRA_TRY(unlock_items(items));
        return std::optional<std::string>(items.front().path);
    }

    Result<std::optional<SecretBytes>> secret_at(const std::string& path) {
        GError* raw = nullptr;
        ValuePtr value(secret_service_get_secret_for_dbus_path_sync(service_.get(), path.c_str(), nullptr, &raw));
        ErrorPtr get_err(raw);
        if (!value) {
            // Secret data the service hands back but libsecret cannot decode counts as no entry.
            if (!get_err || (get_err->domain == SECRET_ERROR && get_err->code == SECRET_ERROR_PROTOCOL))
                return std::optional<SecretBytes>();
            return keyring_error(get_err.get());
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        return std::optional<SecretBytes>(SecretBytes(reinterpret_cast<const std::uint8_t*>(data), length));
    }

    Status set_secret_at(const std::string& path, SecretValue* value) {
        GError* raw = nullptr;
        ObjectPtr<SecretItem> item(
            secret_item_new_for_dbus_path_sync(service_.get(), path.c_str(), SECRET_ITEM_NONE, nullptr, &raw));
        ErrorPtr err(raw);
        if (!item)
            return keyring_error(err.get());
        const gboolean stored = secret_item_set_secret_sync(item.get(), value, nullptr, &raw);
        ErrorPtr set_err(raw);
        if (!stored)
            return keyring_error(set_err.get());
        return ok_status();
    }

    // The folder's set-aside keys, newest first (the names end in a time of fixed width).
    Status add_set_aside(const std::optional<std::string>& folder, std::vector<SecretBytes>& keys) {
        KESRA_TRY_ASSIGN(items, items_of(nullptr, folder));
        std::erase_if(items, [](const FoundItem& item) { return !item.username.starts_with(kSetAsideKeyPrefix); });
        std::sort(items.begin(), items.end(),
                  [](const FoundItem& a, const FoundItem& b) { return a.username > b.username; });
        // An item that stays locked or cannot be read is no candidate; the others still are.
        for (FoundItem& item : items) {
            std::vector<FoundItem> one{item};
            if (!unlock_items(one).ok())
                continue;
            auto key = secret_at(item.path);
            if (key.ok() && *key)
                keys.push_back(std::move(**key));
        }
        return ok_status();
    }

    // New items go to the default collection. A service without one (a session that never made the
    // login keyring) is said so; a locked one is unlocked first (a prompt on a desktop), and one the
    // user did not unlock is said so.
    Result<ObjectPtr<SecretCollection>> default_collection() {
        GError* raw = nullptr;
        ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        ErrorPtr err(raw);
        if (err)
            return keyring_error(err.get());
        if (!collection)
            return CoreError::key_store(std::string(kKeyringNoDefaultText));
        if (!secret_collection_get_locked(collection.get()))
            return collection;
        GList one{collection.get(), nullptr, nullptr};
        GList* unlocked = nullptr;
        const gint count = secret_service_unlock_sync(service_.get(), &one, nullptr, &unlocked, &raw);
        ErrorPtr unlock_err(raw);
        g_list_free_full(unlocked, g_object_unref);
        if (unlock_err)
            return keyring_error(unlock_err.get());
        if (count < 1)
            return locked_error();
        return collection;
    }

    ObjectPtr<SecretService> service_;
    std::optional<std::string> folder_;
};

// The process's connection: made on first use, and made again on a later use while it could not be
// made, so that a keyring started (or installed) after the program needs no restart.
class ProcessConnection {
public:
    Result<std::shared_ptr<SecretStore>> connected() {
        const std::lock_guard lock(mutex_);
        if (!store_) {
            auto opened = os_secret_store_open();
            if (!opened.ok())
                return std::move(opened).error();
            store_ = std::move(opened).value();
        }
        return store_;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<SecretStore> store_;
};

ProcessConnection& process_connection() {
    static ProcessConnection instance;
    return instance;
}

std::shared_ptr<SecretStore> for_folder(const std::shared_ptr<SecretStore>& store, const std::filesystem::path& dir);

// One folder's entries over the process's connection.
class ProcessStore final : public SecretStore {
public:
    explicit ProcessStore(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}

    Result<std::optional<SecretBytes>> get(std::string_view name) override {
        KESRA_TRY_ASSIGN(store, current());
        return store->get(name);
    }
    Status set(std::string_view name, std::span<const std::uint8_t> bytes) override {
        KESRA_TRY_ASSIGN(store, current());
        return store->set(name, bytes);
    }
    Status remove(std::string_view name) override {
        KESRA_TRY_ASSIGN(store, current());
        return store->remove(name);
    }
    Result<std::vector<SecretBytes>> set_aside_keys() override {
        KESRA_TRY_ASSIGN(store, current());
        return store->set_aside_keys();
    }

private:
    Result<std::shared_ptr<SecretStore>> current() {
        KESRA_TRY_ASSIGN(base, process_connection().connected());
        if (!dir_)
            return base;
        const std::lock_guard lock(mutex_);
        if (base != base_) {
            base_ = base;
            store_ = for_folder(base, *dir_);
        }
        return store_;
    }

    const std::optional<std::filesystem::path> dir_;
    std::mutex mutex_;
    std::shared_ptr<SecretStore> base_;
    std::shared_ptr<SecretStore> store_;
};

// The same connection's store for another folder, or the store itself when it has no connection.
std::shared_ptr<SecretStore> for_folder(const std::shared_ptr<SecretStore>& store, const std::filesystem::path& dir) {
    auto* over = dynamic_cast<SecretServiceStore*>(store.get());
    std::optional<std::string> tag = secret_store_folder_tag(dir);
    if (!over || !tag)
        return store;
    return std::make_shared<SecretServiceStore>(over->service(), std::move(tag));
}

std::filesystem::path resolved(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(p, ec);
    if (ec)
        absolute = p;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    if (ec)
        return absolute.lexically_normal();
    // "x/" and "x" are one folder.
    if (!canonical.has_filename() && canonical.has_parent_path() && canonical != canonical.root_path())
        canonical = canonical.parent_path();
    return canonical;
}

} // namespace

std::optional<std::string> secret_store_folder_tag(const std::filesystem::path& data_dir) {
    const std::filesystem::path folder = resolved(data_dir);
    if (auto user = user_data_dir(); user.ok() && resolved(*user) == folder)
        return std::nullopt;
    const std::string& raw = folder.native();
    std::string tag;
    tag.reserve(raw.size());
    const char* end = raw.data() + raw.size();
    for (const char* p = raw.data(); p < end;) {
        const gchar* valid_end = nullptr;
        g_utf8_validate(p, end - p, &valid_end);
        for (; p < valid_end; ++p) {
            if (*p == '\\')
                tag += "\\\\";
            else
                tag += *p;
        }
        if (p < end) {
            static constexpr char kDigits[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(*p++);
            tag += "\\x";
            tag += kDigits[byte >> 4];
            tag += kDigits[byte & 0x0f];
        }
    }
    return tag;
}

Result<std::shared_ptr<SecretStore>> os_secret_store_open() {
    // The session bus connection is shared by the whole process. By default GLib ends the process
    // when that bus goes away; a lost keyring must be an error of the store instead.
    GError* raw = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr bus_err(raw);
    if (!bus)
        return CoreError::key_store(std::string(kKeyringUnavailableText));
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

    ObjectPtr<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr err(raw);
    if (!service)
        return CoreError::key_store(std::string(kKeyringUnavailableText));
    return std::shared_ptr<SecretStore>(std::make_shared<SecretServiceStore>(service.get(), std::nullopt));
}

Result<std::shared_ptr<SecretStore>> os_secret_store_open(const std::filesystem::path& data_dir) {
    KESRA_TRY_ASSIGN(store, os_secret_store_open());
    return for_folder(store, data_dir);
}

Status os_secret_store_setup() {
    KESRA_TRY(process_connection().connected());
    return ok_status();
}

std::shared_ptr<SecretStore> os_secret_store() {
    static const std::shared_ptr<SecretStore> instance = std::make_shared<ProcessStore>(std::nullopt);
    return instance;
}

std::shared_ptr<SecretStore> os_secret_store_for(const std::filesystem::path& data_dir) {
    if (!secret_store_folder_tag(data_dir))
        return os_secret_store();
    return std::make_shared<ProcessStore>(data_dir);
}

} // namespace kesra
