// The Secret Service store over libsecret. Items are found by their attributes alone (no schema),
// so the stored attributes are exactly service and username, plus whatever the service adds itself.
//
// libsecret asks the service to unlock what it finds locked; when nobody answers the prompt (no
// desktop session) the item simply stays locked and libsecret reports no error. A locked item is
// therefore checked for and reported, rather than taken for a missing entry.
//
// Secret values pass through libsecret's own secure memory, which it wipes on release; the copy we
// hand out is a SecretBytes.

#include <memory>
#include <mutex>
#include <string>
#include <utility>

// The object-path calls are marked unstable by libsecret, though unchanged since 0.16.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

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

// A list of SecretItem references, released with the list.
struct ItemList {
    GList* head = nullptr;
    ItemList() = default;
    explicit ItemList(GList* l) : head(l) {}
    ItemList(ItemList&& o) noexcept : head(std::exchange(o.head, nullptr)) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ItemList& operator=(ItemList&&) = delete;
    ~ItemList() { g_list_free_full(head, g_object_unref); }
};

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

SecretItem* item_of(GList* node) {
    return static_cast<SecretItem*>(node->data);
}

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

// The attributes that address one entry. The table borrows the name, which must outlive it.
AttributesPtr entry_attributes(const std::string& name) {
    AttributesPtr a(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(a.get(), const_cast<char*>("service"), const_cast<char*>(kSecretServiceName.data()));
    g_hash_table_insert(a.get(), const_cast<char*>("username"), const_cast<char*>(name.c_str()));
    return a;
}

static_assert(kSecretServiceName == "KesraZip"); // used as a C string above

// Items matching the entry in every collection, after the service was asked to unlock them.
Result<ItemList> find_items(SecretService* service, const std::string& name) {
    AttributesPtr attrs = entry_attributes(name);
    GError* raw = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    GList* found = secret_service_search_sync(service, nullptr, attrs.get(), flags, nullptr, &raw);
    ErrorPtr err(raw);
    if (err)
        return keyring_error(err.get());
    return ItemList(found);
}

class SecretServiceStore final : public SecretStore {
public:
    explicit SecretServiceStore(ObjectPtr<SecretService> service) : service_(std::move(service)) {}

    // By object paths rather than item objects: each item object costs the service a round trip of
    // its own, and the lock gate reads an entry for every command the page sends.
    Result<std::optional<SecretBytes>> get(std::string_view name) override {
        const std::string entry(name);
        AttributesPtr attrs = entry_attributes(entry);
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
        const gchar* path = open_paths.first();
        PathList opened;
        if (!path && locked_paths.first()) {
            gchar** now_open = nullptr;
            const gint count = secret_service_unlock_dbus_paths_sync(
                service_.get(), const_cast<const gchar**>(locked_paths.paths), nullptr, &now_open, &raw);
            opened = PathList(now_open);
            ErrorPtr unlock_err(raw);
            if (count < 0 && unlock_err)
                return keyring_error(unlock_err.get());
            path = opened.first();
            if (!path)
                return locked_error();
        }
        if (!path)
            return std::optional<SecretBytes>();

        ValuePtr value(secret_service_get_secret_for_dbus_path_sync(service_.get(), path, nullptr, &raw));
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

    Status set(std::string_view name, std::span<const std::uint8_t> bytes) override {
        const std::string entry(name);
        KESRA_TRY(unlock_default_collection());
        AttributesPtr attrs = entry_attributes(entry);
        ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()),
                                        "application/octet-stream"));
        const std::string label = std::string(kSecretServiceName) + " " + entry;
        GError* raw = nullptr;
        const gboolean stored = secret_service_store_sync(
            service_.get(), nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw);
        ErrorPtr err(raw);
        if (!stored)
            return keyring_error(err.get());
        return ok_status();
    }

    Status remove(std::string_view name) override {
        const std::string entry(name);
        KESRA_TRY_ASSIGN(items, find_items(service_.get(), entry));
        for (GList* l = items.head; l; l = l->next)
            if (secret_item_get_locked(item_of(l)))
                return locked_error();
        for (GList* l = items.head; l; l = l->next) {
            GError* raw = nullptr;
            const gboolean deleted = secret_item_delete_sync(item_of(l), nullptr, &raw);
            ErrorPtr err(raw);
            if (!deleted)
                return keyring_error(err.get());
        }
        return ok_status();
    }

private:
    // New items go to the default collection. A service without one (a session that never made
    // the login keyring) would answer with an object path; a locked one is unlocked first (a prompt
    // on a desktop), and one the user did not unlock is said so.
    Status unlock_default_collection() {
        GError* raw = nullptr;
        ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        ErrorPtr err(raw);
        if (err)
            return keyring_error(err.get());
        if (!collection)
            return CoreError::key_store(std::string(kKeyringNoDefaultText));
        if (!secret_collection_get_locked(collection.get()))
            return ok_status();
        GList one{collection.get(), nullptr, nullptr};
        GList* unlocked = nullptr;
        const gint count = secret_service_unlock_sync(service_.get(), &one, nullptr, &unlocked, &raw);
        ErrorPtr unlock_err(raw);
        g_list_free_full(unlocked, g_object_unref);
        if (unlock_err)
            return keyring_error(unlock_err.get());
        if (count < 1)
            return locked_error();
        return ok_status();
    }

    ObjectPtr<SecretService> service_;
};

// The process's store: the connection made on first use, and made again on a later use while it
// could not be made, so that a keyring started (or installed) after the program needs no restart.
class ProcessStore final : public SecretStore {
public:
    Result<std::optional<SecretBytes>> get(std::string_view name) override {
        KESRA_TRY_ASSIGN(store, connected());
        return store->get(name);
    }
    Status set(std::string_view name, std::span<const std::uint8_t> bytes) override {
        KESRA_TRY_ASSIGN(store, connected());
        return store->set(name, bytes);
    }
    Status remove(std::string_view name) override {
        KESRA_TRY_ASSIGN(store, connected());
        return store->remove(name);
    }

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

const std::shared_ptr<ProcessStore>& process_store() {
    static const std::shared_ptr<ProcessStore> instance = std::make_shared<ProcessStore>();
    return instance;
}

} // namespace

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
    return std::shared_ptr<SecretStore>(std::make_shared<SecretServiceStore>(std::move(service)));
}

Status os_secret_store_setup() {
    KESRA_TRY(process_store()->connected());
    return ok_status();
}

std::shared_ptr<SecretStore> os_secret_store() {
    return process_store();
}

} // namespace kesra
