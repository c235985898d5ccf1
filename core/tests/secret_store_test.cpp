/*
 * Checks the stores that keep the ledger's key and its companion entries: a memory fake, the
 * desktop's Secret Service and the portable key files. One parameterised suite holds the three to
 * the same contract, and further suites cover what is particular to the last two. The Secret
 * Service tests share one keyring session, so they clear their entries before and after and
 * restart the daemon when they have locked or stopped it. The portable tests get a folder each,
 * where a key file has to be written before the store can be unlocked, and the store must be
 * unlocked before other entries can be set or read. The end covers creating a portable copy and
 * changing its passphrase, also against a second thread.
 */
#include "kesra/secret_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "kesra/crypto.hpp"
#include "kesra/data_dir.hpp"
#include "kesra/ledger.hpp"
#include "kesra/sealed_file.hpp"
#include "support/file_bytes.hpp"
#include "support/memory_secret_store.hpp"
#include "support/secret_service_session.hpp"
#include "support/temp_dir.hpp"

using namespace kesra;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using test::bytes_of;

// Stands beside the bytes_of for text brought in above. It copies into a plain vector, which the
// expectations can compare and print.
Bytes bytes_of(const SecretBytes& s) {
    return Bytes(s.begin(), s.end());
}

// Bytes that are not text: NUL, high bytes, invalid UTF-8.
const Bytes kBinary = {0x00, 0xFF, 0xFE, 0x80, 0x00, 0x0A, 0xC3, 0x28, 0x01};

// The checks are EXPECT because ASSERT can only be used in functions that return void.
Bytes random_key() {
    Bytes key(32);
    EXPECT_TRUE(crypto::random_bytes(key).ok());
    key[0] = 0; // a key may begin with NUL; the store must not treat it as text
    return key;
}

// Gives nullopt for a missing entry and also for a failed read. The failed read is reported here,
// so a comparison with nullopt cannot hide an error.
std::optional<Bytes> get_bytes(SecretStore& store, std::string_view name) {
    auto r = store.get(name);
    EXPECT_TRUE(r.ok()) << r.error().message();
    if (!r.ok() || !r->has_value())
        return std::nullopt;
    return bytes_of(**r);
}

// ---- Every store keeps the same contract ----

// A store under test with whatever it needs to live (a folder, a session).
struct StoreUnderTest {
    // The folder is held along with the store because a portable store works on files inside it;
    // for the other kinds dir stays null.
    std::shared_ptr<SecretStore> store;
    std::shared_ptr<test::TempDir> dir;
};

// make is a function so that a store comes into being in SetUp of the test that needs it, and not
// while the suite is being registered.
struct StoreKind {
    std::string name;
    std::function<StoreUnderTest()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const StoreKind& k, std::ostream* os) {
    *os << k.name;
}

StoreUnderTest make_memory_store() {
    return {std::make_shared<test::MemorySecretStore>(), nullptr};
}

// An unlocked portable store: the first set-up seals a new key under the passphrase.
StoreUnderTest make_portable_store() {
    // The key file has to be written before the unlock, since unlocking a folder without one
    // fails. The folder is handed back with the store, so it outlives this function.
    auto dir = std::make_shared<test::TempDir>();
    auto store = std::make_shared<PortableKeyStore>(dir->path());
    const SecretString passphrase("contract passphrase");
    auto sealed = seal_with_passphrase(SealedMagic::portable_key, random_key(), passphrase);
    EXPECT_TRUE(sealed.ok());
    EXPECT_TRUE(portable_key_write(keystore_entry_path(*store, kDbKeyEntry), *sealed).ok());
    EXPECT_TRUE(portable_unlock(*store, passphrase.clone()).ok());
    return {store, dir};
}

// On failure it reports why and returns an empty store. The ASSERT in SetUp then stops the test
// before a null store is used.
StoreUnderTest make_secret_service_store() {
    auto& session = test::SecretServiceSession::shared();
    if (!session.ready()) {
        ADD_FAILURE() << "no Secret Service for the test: " << session.error();
        return {};
    }
    auto opened = os_secret_store_open();
    if (!opened.ok()) {
        ADD_FAILURE() << opened.error().message();
        return {};
    }
    return {*opened, nullptr};
}

// Runs each contract test once per kind of store, against two entries that are removed before and
// after.
class SecretStoreContract : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        under_test_ = GetParam().make();
        ASSERT_TRUE(under_test_.store);
        // Names of their own, so that runs against one keyring do not meet.
        entry_ = std::string(kLockMarkerEntry);
        other_ = "contract-other";
        // A keyring outlives a single test, so leftovers are cleared first. This already relies on
        // removing a missing entry being a success.
        ASSERT_TRUE(store().remove(entry_).ok());
        ASSERT_TRUE(store().remove(other_).ok());
    }
    // GoogleTest runs TearDown even when SetUp failed, so there may be no store here to clean.
    void TearDown() override {
        if (under_test_.store) {
            EXPECT_TRUE(store().remove(entry_).ok());
            EXPECT_TRUE(store().remove(other_).ok());
        }
    }
    // Valid only once SetUp has seen that the store is not null.
    SecretStore& store() { return *under_test_.store; }

    StoreUnderTest under_test_;
    std::string entry_, other_;
};

// A missing entry is a success without a value. Callers depend on that to tell "no key yet" from
// "the key could not be read".
TEST_P(SecretStoreContract, AnEntryNeverSetIsNoneNotAnError) {
    auto r = store().get(entry_);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->has_value());
}

TEST_P(SecretStoreContract, SetThenGetGivesTheSameBytesAndSetReplaces) {
    // The entry begins with NUL and holds more of it further on, so a store that took it for a C
    // string would cut it short.
    ASSERT_TRUE(store().set(entry_, kBinary).ok());
    EXPECT_EQ(get_bytes(store(), entry_), kBinary);

    const Bytes json = bytes_of(R"({"passcode":"x"})");
    ASSERT_TRUE(store().set(entry_, json).ok());
    EXPECT_EQ(get_bytes(store(), entry_), json);

    // An entry set to no bytes still exists: it reads back as empty and not as missing.
    ASSERT_TRUE(store().set(entry_, {}).ok());
    EXPECT_EQ(get_bytes(store(), entry_), Bytes{});
}

TEST_P(SecretStoreContract, DeleteRemovesOnlyThatEntryAndAMissingOneSucceeds) {
    ASSERT_TRUE(store().set(entry_, kBinary).ok());
    ASSERT_TRUE(store().set(other_, bytes_of("other")).ok());

    ASSERT_TRUE(store().remove(entry_).ok());
    EXPECT_EQ(get_bytes(store(), entry_), std::nullopt);
    EXPECT_EQ(get_bytes(store(), other_), bytes_of("other"));

    // Removing twice succeeds, so clean-up need not ask first whether the entry is there.
    EXPECT_TRUE(store().remove(entry_).ok());
}

// The last argument turns each kind's name into the suffix of its tests. GoogleTest accepts only
// letters, digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Stores, SecretStoreContract,
                         ::testing::Values(StoreKind{"MemoryFake", make_memory_store},
                                           StoreKind{"Portable", make_portable_store},
                                           StoreKind{"SecretService", make_secret_service_store}),
                         [](const auto& p) { return p.param.name; });

// ---- The Secret Service ----

struct FoundItem {
    // Plain copies of what the keyring returned, so they stay valid after the library's objects
    // are released.
    std::map<std::string, std::string> attributes;
    std::string label;
    std::string collection;
};

// Looks at the keyring through libsecret directly, as any other keyring client would.
class KeyringView {
public:
    KeyringView() {
        GError* err = nullptr;
        // On failure service_ stays null; items_named then returns an empty list and does not
        // search.
        service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
        if (err) {
            ADD_FAILURE() << err->message;
            g_error_free(err);
        }
    }
    ~KeyringView() {
        if (service_)
            g_object_unref(service_);
    }
    // The object owns one reference to the service, and a copy would release it a second time.
    KeyringView(const KeyringView&) = delete;
    KeyringView& operator=(const KeyringView&) = delete;

    // Every item, in any collection, whose username attribute is `name`.
    std::vector<FoundItem> items_named(const std::string& name) {
        std::vector<FoundItem> out;
        if (!service_)
            return out;
        // The table is made without free functions, so it borrows its strings; name must live
        // until the search is done. The casts are needed because GLib takes plain pointers, and
        // nothing is written through them.
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(name.c_str()));
        GError* err = nullptr;
        // Without SECRET_SEARCH_ALL the search stops at one match and duplicates would go unseen.
        // No schema is given, so username alone decides, whichever service stored the item.
        GList* items = secret_service_search_sync(service_, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
        g_hash_table_unref(attrs);
        if (err) {
            ADD_FAILURE() << err->message;
            g_error_free(err);
        }
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            FoundItem found;
            // This returns a reference of our own, released once the strings are copied.
            GHashTable* a = secret_item_get_attributes(item);
            GHashTableIter it;
            gpointer k = nullptr, v = nullptr;
            g_hash_table_iter_init(&it, a);
            while (g_hash_table_iter_next(&it, &k, &v))
                found.attributes[static_cast<const char*>(k)] = static_cast<const char*>(v);
            g_hash_table_unref(a);
            gchar* label = secret_item_get_label(item);
            found.label = label ? label : "";
            g_free(label);
            // The path belongs to the proxy and must not be freed, unlike the label above.
            const gchar* path = g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(item));
            const std::string p = path ? path : "";
            // An item's object path is its collection's path and one more part: /a/login/7 gives
            // /a/login.
            found.collection = p.substr(0, p.rfind('/'));
            out.push_back(std::move(found));
        }
        // Frees the list and drops the reference on each item, which is why everything wanted was
        // copied before.
        g_list_free_full(items, g_object_unref);
        return out;
    }

    // Gives the object path in the form items_named puts into collection, or an empty string when
    // there is no default collection. An empty result matches no item that has a path.
    std::string default_collection_path() {
        GError* err = nullptr;
        SecretCollection* c = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, &err);
        if (err)
            g_error_free(err);
        if (!c)
            return {};
        std::string path = g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(c));
        g_object_unref(c);
        return path;
    }

    // Locks the default collection. Nothing here can unlock it again: that needs the keyring's
    // password prompt, so the test restarts the daemon (which unlocks it with its password).
    bool lock_default_collection() {
        GError* err = nullptr;
        SecretCollection* c = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, &err);
        if (!c) {
            if (err)
                g_error_free(err);
            return false;
        }
        // A list of one node on the stack, so there is no list to free; the collection's reference
        // is dropped below.
        GList one{c, nullptr, nullptr};
        const gint locked = secret_service_lock_sync(service_, &one, nullptr, nullptr, &err);
        if (err)
            g_error_free(err);
        g_object_unref(c);
        // The call returns how many objects it locked, so a collection that stayed open counts as
        // a failure.
        return locked == 1;
    }

private:
    SecretService* service_ = nullptr;
};

// Tests on the real Secret Service of the shared session. Each starts without the two entries and
// leaves a running, unlocked keyring for the next.
class SecretServiceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& session = test::SecretServiceSession::shared();
        ASSERT_TRUE(session.ready()) << "the Secret Service for the tests did not start: " << session.error();
        auto opened = os_secret_store_open();
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        store_ = *opened;
        // The session is shared between tests, so an entry left by an earlier one would otherwise
        // be read here.
        for (std::string_view name : {kDbKeyEntry, kLockMarkerEntry})
            ASSERT_TRUE(store_->remove(name).ok());
    }
    // The restart has to come first, because nothing can be removed from a locked or stopped
    // keyring. The clean-up then opens a new store, since store_ was connected before the restart.
    void TearDown() override {
        auto& session = test::SecretServiceSession::shared();
        if (restart_keyring_) {
            const std::string why = session.restart_keyring();
            ASSERT_TRUE(why.empty()) << why;
        }
        if (session.ready()) {
            auto fresh = os_secret_store_open();
            ASSERT_TRUE(fresh.ok()) << fresh.error().message();
            for (std::string_view name : {kDbKeyEntry, kLockMarkerEntry})
                EXPECT_TRUE((*fresh)->remove(name).ok());
        }
    }

    std::shared_ptr<SecretStore> store_;
    // Set by a test once it has locked or stopped the keyring, and cleared again if the test
    // restarts it by itself.
    bool restart_keyring_ = false;
};

// Other keyring clients find the items by service and username, in the default collection.
TEST_F(SecretServiceStoreTest, ItemsCarryTheServiceAndTheEntryNameAsAttributes) {
    const Bytes key = random_key();
    ASSERT_TRUE(store_->set(kDbKeyEntry, key).ok());
    ASSERT_TRUE(store_->set(kDbKeyEntry, key).ok()); // a second set replaces, it does not add
    ASSERT_TRUE(store_->set(kLockMarkerEntry, bytes_of("{}")).ok());

    KeyringView keyring;
    for (std::string_view name : {kDbKeyEntry, kLockMarkerEntry}) {
        SCOPED_TRACE(std::string(name));
        const auto items = keyring.items_named(std::string(name));
        // Exactly one item after two sets of the key shows that the second replaced the first.
        ASSERT_EQ(items.size(), 1u);
        auto attributes = items[0].attributes;
        attributes.erase("xdg:schema"); // added by gnome-keyring itself to items stored without a schema
        // The whole map is compared, so an extra attribute fails too; this store was opened
        // without a folder and must not add data_dir.
        EXPECT_EQ(attributes,
                  (std::map<std::string, std::string>{{"service", "KesraZip"}, {"username", std::string(name)}}));
        EXPECT_EQ(items[0].collection, keyring.default_collection_path());
        EXPECT_EQ(items[0].label, "KesraZip " + std::string(name));
    }
    EXPECT_EQ(get_bytes(*store_, kDbKeyEntry), key);
}

// Items of another service under the same user name are not ours.
TEST_F(SecretServiceStoreTest, AnItemOfAnotherServiceIsNotTheEntry) {
    // Stores an item through libsecret with the same username but another service, as a different
    // program might.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("SomeoneElse"));
    g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(kDbKeyEntry.data()));
    GError* err = nullptr;
    // A length of -1 lets the library measure the text up to its NUL.
    SecretValue* value = secret_value_new("theirs", -1, "text/plain");
    const gboolean stored =
        secret_service_store_sync(nullptr, nullptr, attrs, SECRET_COLLECTION_DEFAULT, "theirs", value, nullptr, &err);
    secret_value_unref(value);
    ASSERT_TRUE(stored) << (err ? err->message : "");

    EXPECT_EQ(get_bytes(*store_, kDbKeyEntry), std::nullopt);
    // Removing reports success because our own entry is not there, while the foreign item must
    // survive.
    EXPECT_TRUE(store_->remove(kDbKeyEntry).ok());
    EXPECT_EQ(KeyringView().items_named(std::string(kDbKeyEntry)).size(), 1u); // theirs is left alone

    // TearDown removes entries of our service only, so this item has to be cleared here by its own
    // attributes.
    EXPECT_TRUE(secret_service_clear_sync(nullptr, nullptr, attrs, nullptr, nullptr));
    g_hash_table_unref(attrs);
}

// With no desktop to answer the unlock prompt a locked item stays locked; it must not pass for a
// missing entry (the ledger would call its key missing, or make a new one).
TEST_F(SecretServiceStoreTest, ALockedKeyringIsAKeystoreErrorNotAMissingEntry) {
    ASSERT_TRUE(store_->set(kDbKeyEntry, random_key()).ok());
    ASSERT_TRUE(KeyringView().lock_default_collection());
    // Noted right after locking, so that TearDown repairs the keyring even if an ASSERT below ends
    // the test.
    restart_keyring_ = true;

    // Reading, removing and storing all say that the keyring stayed locked, in the program's words.
    auto got = store_->get(kDbKeyEntry);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code(), ErrorCode::KeyStore);
    EXPECT_EQ(got.error().message(), "keystore error: " + std::string(kKeyringLockedText));

    // Success here would claim that the key is gone while it is still in the locked keyring.
    Status removed = store_->remove(kDbKeyEntry);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(*removed.error().text(), kKeyringLockedText);

    // This entry has no item yet, so the refusal comes from the locked collection and not from a
    // locked item.
    Status stored = store_->set(kLockMarkerEntry, bytes_of("{}"));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(*stored.error().text(), kKeyringLockedText);

    // The locked item is still there once the keyring is unlocked again.
    ASSERT_TRUE(test::SecretServiceSession::shared().restart_keyring().empty());
    // The keyring already runs again, so TearDown need not restart it a second time.
    restart_keyring_ = false;
    auto reopened = os_secret_store_open();
    ASSERT_TRUE(reopened.ok());
    EXPECT_TRUE(get_bytes(**reopened, kDbKeyEntry).has_value());
}

// Reading, storing and removing through an open connection must all fail once the daemon has
// stopped. A service that is gone must not look like an empty keyring, or a new key might be made
// for an existing ledger.
TEST_F(SecretServiceStoreTest, AServiceThatIsGoneIsAKeystoreError) {
    ASSERT_TRUE(test::SecretServiceSession::shared().stop_keyring());
    restart_keyring_ = true;

    // The bus's own words ("The name ... was not provided by any .service files") stay out.
    const auto expect_keystore_error = [](const CoreError& e) {
        EXPECT_EQ(e.code(), ErrorCode::KeyStore);
        EXPECT_EQ(*e.text(), kKeyringUnavailableText);
    };
    auto got = store_->get(kDbKeyEntry);
    ASSERT_FALSE(got.ok());
    expect_keystore_error(got.error());
    Status stored = store_->set(kDbKeyEntry, random_key());
    ASSERT_FALSE(stored.ok());
    expect_keystore_error(stored.error());
    Status removed = store_->remove(kDbKeyEntry);
    ASSERT_FALSE(removed.ok());
    expect_keystore_error(removed.error());

    // A new connection finds no service at all.
    auto opened = os_secret_store_open();
    ASSERT_FALSE(opened.ok());
    expect_keystore_error(opened.error());
}

TEST_F(SecretServiceStoreTest, TheProcessStoreIsSetUpOnceAndShared) {
    ASSERT_TRUE(os_secret_store_setup().ok()) << os_secret_store_setup().error().message();
    std::shared_ptr<SecretStore> a = os_secret_store();
    // Both calls must return the same object, not two stores that happen to be equal.
    EXPECT_EQ(a, os_secret_store());
    const Bytes key = random_key();
    ASSERT_TRUE(a->set(kDbKeyEntry, key).ok());
    // Read back through store_, a connection of its own, to show that the shared store writes the
    // same entry and does not just remember it.
    EXPECT_EQ(get_bytes(*store_, kDbKeyEntry), key);
}

// ---- Each data folder's own entries ----

std::shared_ptr<SecretStore> folder_store(const fs::path& dir) {
    // Returns null after reporting the failure, so callers must check before they use it.
    auto opened = os_secret_store_open(dir);
    EXPECT_TRUE(opened.ok()) << opened.error().message();
    return opened.ok() ? *opened : nullptr;
}

TEST(SecretStoreFolderTag, IsTheResolvedPathAndNoneForThePerUserFolder) {
    test::TempDir dir;
    auto user = user_data_dir();
    ASSERT_TRUE(user.ok());
    // No tag means that items carry no data_dir attribute. A trailing slash or a detour through
    // ".." must not turn the same folder into a tagged one, or its key would no longer be found.
    EXPECT_EQ(secret_store_folder_tag(*user), std::nullopt);
    EXPECT_EQ(secret_store_folder_tag(*user / ""), std::nullopt);
    EXPECT_EQ(secret_store_folder_tag(*user / ".." / user->filename()), std::nullopt);

    fs::create_directories(dir / "b");
    fs::create_directory_symlink(dir / "b", dir / "link");
    // The temporary folder may itself lie behind a link, so the expected path is resolved as well.
    const std::string b = (fs::canonical(dir.path()) / "b").string();
    for (const fs::path& same : {dir / "b", dir / "b/", dir / "x/../b", dir / "link"})
        EXPECT_EQ(secret_store_folder_tag(same), b) << same;
    // A folder not made yet has the tag it will have once made.
    EXPECT_EQ(secret_store_folder_tag(dir / "new" / "data"), (fs::canonical(dir.path()) / "new/data").string());
    // Names that are not UTF-8 stay apart from every name that is.
    EXPECT_EQ(secret_store_folder_tag(dir / "b\xff"), b + "\\xff");
    // A backslash in a name is doubled. The byte 0xFF is written as a backslash and xff, and a
    // folder whose name really holds those four characters gets two backslashes, so the two cannot
    // share a tag.
    EXPECT_EQ(secret_store_folder_tag(dir / "b\\xff"), b + "\\\\xff");
}

// The per-user folder's store and those of two others, over one connection each.
class FolderStores : public SecretServiceStoreTest {
protected:
    void SetUp() override {
        // The base class comes first: it makes sure the session runs and clears the untagged
        // entries that user works on.
        SecretServiceStoreTest::SetUp();
        user = folder_store(user_data_dir().value());
        a = folder_store(dir / "a");
        b = folder_store(dir / "b");
        ASSERT_TRUE(user && a && b);
    }

    test::TempDir dir;
    std::shared_ptr<SecretStore> user, a, b;
};

// The per-user folder keeps the items an install always had; another folder's items carry its
// path. A set of the per-user entry must not take another folder's item for its own: the
// service's replace matches every item that has at least the attributes given.
TEST_F(FolderStores, EachReadsReplacesAndRemovesOnlyItsOwnEntries) {
    const std::string tag_a = *secret_store_folder_tag(dir / "a");
    for (std::string_view name : {kDbKeyEntry, kLockMarkerEntry}) {
        SCOPED_TRACE(std::string(name));
        // The order matters: user is set once beside b's item and again when both others exist, so
        // a replace that matched too widely would overwrite A or B.
        ASSERT_TRUE(b->set(name, bytes_of("B")).ok());
        ASSERT_TRUE(user->set(name, bytes_of("U")).ok());
        ASSERT_TRUE(a->set(name, bytes_of("A")).ok());
        ASSERT_TRUE(user->set(name, bytes_of("U2")).ok());
        ASSERT_TRUE(b->set(name, bytes_of("B2")).ok());
        EXPECT_EQ(get_bytes(*user, name), bytes_of("U2"));
        // A store opened without a folder and one opened for the per-user folder must mean the
        // same entry.
        EXPECT_EQ(get_bytes(*store_, name), bytes_of("U2"));
        EXPECT_EQ(get_bytes(*a, name), bytes_of("A"));
        EXPECT_EQ(get_bytes(*b, name), bytes_of("B2"));

        const auto items = KeyringView().items_named(std::string(name));
        // Five sets through three stores leave three items, one for each folder.
        ASSERT_EQ(items.size(), 3u);
        // Counts the items without data_dir. There must be exactly one, the per-user folder's.
        int bare = 0;
        for (const auto& item : items) {
            auto attributes = item.attributes;
            attributes.erase("xdg:schema");
            if (!attributes.contains("data_dir")) {
                ++bare;
                EXPECT_EQ(item.label, "KesraZip " + std::string(name));
            } else if (attributes.at("data_dir") == tag_a) {
                EXPECT_EQ(attributes,
                          (std::map<std::string, std::string>{
                              {"service", "KesraZip"}, {"username", std::string(name)}, {"data_dir", tag_a}}));
            }
        }
        EXPECT_EQ(bare, 1);

        ASSERT_TRUE(a->remove(name).ok());
        EXPECT_EQ(get_bytes(*a, name), std::nullopt);
        EXPECT_EQ(get_bytes(*b, name), bytes_of("B2"));
        // The per-user entry has the fewest attributes, so a remove that searched by them alone
        // would take b's item too.
        ASSERT_TRUE(user->remove(name).ok());
        EXPECT_EQ(get_bytes(*b, name), bytes_of("B2"));
        ASSERT_TRUE(b->remove(name).ok());
        EXPECT_TRUE(KeyringView().items_named(std::string(name)).empty());
    }
}

// Newest first: the folder's own set-aside keys, then what every folder shared before each had its
// own (the bare key and its set-aside ones); never another folder's.
TEST_F(FolderStores, SetAsideKeysAreTheFoldersOwnThenTheSharedOnes) {
    // The part after the prefix is a date written year first, so sorting the names as text sorts
    // them by age.
    const auto aside = [](std::string_view when) { return std::string(kSetAsideKeyPrefix) + std::string(when); };
    const std::vector<std::pair<SecretStore*, std::string>> entries = {{user.get(), std::string(kDbKeyEntry)},
                                                                       {user.get(), aside("2026-01")},
                                                                       {a.get(), aside("2026-02")},
                                                                       {a.get(), aside("2026-03")},
                                                                       {a.get(), std::string(kDbKeyEntry)},
                                                                       {b.get(), aside("2026-09")}};
    // The values stand in the order of entries; letter and digit tell the folder and the month.
    const std::vector<std::string> values = {"U", "U1", "A2", "A3", "A", "B9"};
    for (std::size_t i = 0; i < entries.size(); ++i)
        ASSERT_TRUE(entries[i].first->set(entries[i].second, bytes_of(values[i])).ok());

    const auto texts = [](SecretStore& store) {
        std::vector<std::string> out;
        auto keys = store.set_aside_keys();
        EXPECT_TRUE(keys.ok()) << keys.error().message();
        if (keys.ok())
            for (const SecretBytes& k : *keys)
                out.emplace_back(k.begin(), k.end());
        return out;
    };
    // Own keys come first, March before February, then the shared bare key and the shared
    // set-aside one. A's current key is no candidate, and B9 is left out although it is the
    // newest.
    EXPECT_EQ(texts(*a), (std::vector<std::string>{"A3", "A2", "U", "U1"}));
    EXPECT_EQ(texts(*b), (std::vector<std::string>{"B9", "U", "U1"}));
    // For the per-user folder the bare key is its own current key, so only U1 remains.
    EXPECT_EQ(texts(*user), (std::vector<std::string>{"U1"}));

    // TearDown knows just the two standard names in the untagged store, so these entries are
    // removed here, each through the store that set it.
    for (const auto& [store, name] : entries)
        EXPECT_TRUE(store->remove(name).ok());
}

// ---- The portable key store ----

const SecretString kPassphrase("portable passphrase");

// Each test gets a folder of its own and a store on it that starts out locked. set_up_key writes
// the key file directly, as a first set-up would leave it, and the test then unlocks the store.
class PortableKeyStoreTest : public ::testing::Test {
protected:
    fs::path key_file() const { return dir_ / "kesra.key"; }

    // The first set-up of portable mode: a new key sealed under a passphrase.
    Bytes set_up_key(const SecretString& passphrase = kPassphrase) {
        // Returns the plain key for later comparison. store_ is not touched and stays locked until
        // it is unlocked with the passphrase.
        const Bytes key = random_key();
        auto sealed = seal_with_passphrase(SealedMagic::portable_key, key, passphrase);
        EXPECT_TRUE(sealed.ok());
        EXPECT_TRUE(portable_key_write(key_file(), *sealed).ok());
        return key;
    }

    std::vector<std::string> temp_files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (e.path().filename().string().starts_with(".kesrazip-"))
                out.push_back(e.path().filename().string());
        return out;
    }

    test::TempDir dir_;
    // Built from dir_, so it has to stay declared after it; members are initialised in the order
    // of declaration.
    PortableKeyStore store_{dir_.path()};
};

// Other entries are the key file's name, a dot and the entry's name. Copies in use hold files of
// these names, so a change would lose them.
TEST_F(PortableKeyStoreTest, EntryFilesAreTheKeyFileAndItsNamedCompanions) {
    EXPECT_EQ(keystore_entry_path(store_, kDbKeyEntry), dir_ / "kesra.key");
    EXPECT_EQ(keystore_entry_path(store_, kLockMarkerEntry), dir_ / "kesra.key.ledger-lock-v1");
    EXPECT_EQ(keystore_entry_path(store_, "other"), dir_ / "kesra.key.other");
}

TEST_F(PortableKeyStoreTest, AFreshFolderHasNoKeyAndCannotBeUnlocked) {
    EXPECT_FALSE(portable_key_file_exists(store_));
    EXPECT_FALSE(portable_key_loaded(store_));
    // Without a key file the key reads as missing, not as locked; that is how a fresh folder is
    // told from one that waits for its passphrase.
    EXPECT_EQ(get_bytes(store_, kDbKeyEntry), std::nullopt);

    Status st = portable_unlock(store_, kPassphrase.clone());
    ASSERT_FALSE(st.ok());
    // Not UnlockFailed: no passphrase could be right here, so the caller should offer a set-up and
    // not another try.
    EXPECT_EQ(st.error().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(*st.error().text(), "this portable kesra has not been set up yet");
}

// A ledger opening a fresh portable folder would make a key and store it; a locked store must
// refuse, so that no key is ever kept that is not sealed under a passphrase.
TEST_F(PortableKeyStoreTest, ALockedStoreRefusesToStoreOrReadOtherEntries) {
    const fs::path inside = dir_ / "data";
    PortableKeyStore store(inside);
    Status st = store.set(kDbKeyEntry, random_key());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::KeyStore);
    EXPECT_EQ(*st.error().text(), "the portable kesra is locked");
    // The refusal comes before anything is created, so not even the folder is left behind.
    EXPECT_FALSE(fs::exists(inside));

    // Other entries report the lock even where no key file exists; only the key itself reads as
    // missing there.
    auto got = store.get(kLockMarkerEntry);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(*got.error().text(), "the portable kesra is locked");
}

TEST_F(PortableKeyStoreTest, AKeyFileKeepsTheStoreLockedUntilTheRightPassphrase) {
    const Bytes key = set_up_key();
    EXPECT_TRUE(portable_key_file_exists(store_));
    EXPECT_FALSE(portable_key_loaded(store_));
    auto locked = store_.get(kDbKeyEntry);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().code(), ErrorCode::KeyStore);
    EXPECT_EQ(*locked.error().text(), "the portable kesra is locked");

    Status wrong = portable_unlock(store_, SecretString("not the passphrase"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), ErrorCode::UnlockFailed);
    EXPECT_EQ(wrong.error().message(), "could not unlock the portable kesra (wrong passphrase or damaged key file)");
    // A failed unlock must not leave a half-loaded store.
    EXPECT_FALSE(portable_key_loaded(store_));

    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    EXPECT_TRUE(portable_key_loaded(store_));
    EXPECT_EQ(get_bytes(store_, kDbKeyEntry), key);

    // A wrong passphrase after unlocking leaves the held key as it was.
    EXPECT_EQ(portable_unlock(store_, SecretString("wrong")).error().code(), ErrorCode::UnlockFailed);
    EXPECT_TRUE(portable_key_loaded(store_));
    EXPECT_EQ(get_bytes(store_, kDbKeyEntry), key);
}

TEST_F(PortableKeyStoreTest, EntriesAreSealedFilesThatAnotherStoreReadsBack) {
    const Bytes key = set_up_key();
    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    const Bytes marker = bytes_of(R"({"v":1,"passcode_hash":"$argon2id$..."})");
    ASSERT_TRUE(store_.set(kLockMarkerEntry, marker).ok());
    EXPECT_EQ(get_bytes(store_, kLockMarkerEntry), marker);

    // On disk: a "KRPK" file under the passphrase, with the plaintext nowhere in it.
    auto sealed = read_sealed_file(dir_ / "kesra.key.ledger-lock-v1", kPortableEntryShape);
    ASSERT_TRUE(sealed.ok());
    auto opened = open_sealed(SealedMagic::portable_key, kSealedLabelPortableKey, *sealed, kPassphrase);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(bytes_of(*opened), marker);
    // std::search returns the end of the file when the plaintext does not occur in it.
    EXPECT_EQ(std::search(sealed->begin(), sealed->end(), marker.begin(), marker.end()), sealed->end());

    // A second store on the same folder shares no memory with the first, so what it reads must
    // come from the files.
    PortableKeyStore again(dir_.path());
    ASSERT_TRUE(portable_unlock(again, kPassphrase.clone()).ok());
    EXPECT_EQ(get_bytes(again, kDbKeyEntry), key);
    EXPECT_EQ(get_bytes(again, kLockMarkerEntry), marker);
    EXPECT_TRUE(temp_files().empty());
}

// Storing the key both rewrites the file, still under the passphrase given at unlock, and changes
// the key in memory. If one of the two were missed, the running program and its next start would
// use different keys.
TEST_F(PortableKeyStoreTest, SettingTheKeyReplacesTheFileAndTheHeldKey) {
    set_up_key();
    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    const Bytes fresh = random_key();
    ASSERT_TRUE(store_.set(kDbKeyEntry, fresh).ok());
    EXPECT_EQ(get_bytes(store_, kDbKeyEntry), fresh);

    PortableKeyStore again(dir_.path());
    ASSERT_TRUE(portable_unlock(again, kPassphrase.clone()).ok());
    EXPECT_EQ(get_bytes(again, kDbKeyEntry), fresh);
}

// Keys an import set aside beside the copy's key, newest first; a file that does not open with the
// passphrase is no candidate, and a locked store offers none.
TEST_F(PortableKeyStoreTest, SetAsideKeysAreTheEntriesThatOpenNewestFirst) {
    set_up_key();
    const std::string older = std::string(kSetAsideKeyPrefix) + "2026-01-01T10-00-00-000000Z";
    const std::string newer = std::string(kSetAsideKeyPrefix) + "2026-02-01T10-00-00-000000Z";
    const Bytes first = random_key(), second = random_key();
    // A locked store gives an empty list and no error.
    EXPECT_TRUE(store_.set_aside_keys().value().empty());
    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    ASSERT_TRUE(store_.set(older, first).ok());
    ASSERT_TRUE(store_.set(newer, second).ok());
    ASSERT_TRUE(store_.set(kLockMarkerEntry, bytes_of("{}")).ok());
    // Its name sorts as the newest, but it is sealed under another passphrase. It must be passed
    // over without failing the call or hiding the two that do open.
    auto other = seal_with_passphrase(SealedMagic::portable_key, random_key(), SecretString("another passphrase"));
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(
        portable_key_write(keystore_entry_path(store_, std::string(kSetAsideKeyPrefix) + "2026-03"), *other).ok());

    auto keys = store_.set_aside_keys();
    ASSERT_TRUE(keys.ok()) << keys.error().message();
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ(bytes_of((*keys)[0]), second);
    EXPECT_EQ(bytes_of((*keys)[1]), first);
}

TEST_F(PortableKeyStoreTest, DeletingTheKeyRemovesTheFileAndLocksTheStore) {
    set_up_key();
    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    ASSERT_TRUE(store_.set(kLockMarkerEntry, bytes_of("{}")).ok());

    ASSERT_TRUE(store_.remove(kDbKeyEntry).ok());
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_FALSE(portable_key_loaded(store_));
    // With the file gone the store is like a fresh folder: the key is missing, while the entry
    // below reports a locked store.
    EXPECT_EQ(get_bytes(store_, kDbKeyEntry), std::nullopt);
    EXPECT_EQ(store_.get(kLockMarkerEntry).error().code(), ErrorCode::KeyStore); // locked now
    EXPECT_TRUE(fs::exists(dir_ / "kesra.key.ledger-lock-v1"));                  // not ours to remove
    EXPECT_TRUE(store_.remove(kDbKeyEntry).ok());
}

// Whatever is wrong with the key file, unlocking reports the one fixed UNLOCK_FAILED text.
TEST_F(PortableKeyStoreTest, ADamagedKeyFileFailsToUnlock) {
    auto good = seal_with_passphrase(SealedMagic::portable_key, random_key(), kPassphrase);
    // This file is sealed correctly and does open; it is the length of the key inside that must be
    // refused.
    auto short_key = seal_with_passphrase(SealedMagic::portable_key, Bytes(16, 7), kPassphrase);
    auto recovery = seal_with_passphrase(SealedMagic::recovery_key, random_key(), kPassphrase);
    ASSERT_TRUE(good.ok() && short_key.ok() && recovery.ok());

    // Flips one bit in a copy. Byte 20 lies in the salt (18 to 33), byte 50 in the ciphertext (46
    // to 77), and the last byte belongs to the tag.
    const auto flipped = [&](std::size_t at) {
        Bytes b = *good;
        b[at] ^= 0x01;
        return b;
    };
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"one byte short of the smallest file", Bytes(good->begin(), good->begin() + 61)},
        {"empty", {}},
        {"a recovery key file (KRRK)", *recovery},
        {"flipped salt byte", flipped(20)},
        {"flipped ciphertext byte", flipped(50)},
        {"flipped tag byte", flipped(good->size() - 1)},
        {"a 16-byte key", *short_key},
        {"truncated tag", Bytes(good->begin(), good->end() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before the unlock reads the file. Truncating removes what a longer case before it left.
        std::ofstream(key_file(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        Status st = portable_unlock(store_, kPassphrase.clone());
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), ErrorCode::UnlockFailed);
        EXPECT_FALSE(portable_key_loaded(store_));
    }
}

TEST_F(PortableKeyStoreTest, ADamagedEntryFileFailsToRead) {
    set_up_key();
    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    ASSERT_TRUE(store_.set(kLockMarkerEntry, bytes_of("{}")).ok());
    // One bit flipped: a fixed byte written over it would leave the file as it was one time in 256.
    std::fstream f(dir_ / "kesra.key.ledger-lock-v1", std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(50);
    const int was = f.get();
    ASSERT_NE(was, EOF);
    // A file stream needs a seek between reading and writing, and this also goes back to the byte
    // just read.
    f.seekp(50);
    f.put(static_cast<char>(was ^ 0x01));
    f.close();
    auto got = store_.get(kLockMarkerEntry);
    ASSERT_FALSE(got.ok());
    // The store itself is unlocked, so the code speaks of this one file that does not open, not of
    // a locked store.
    EXPECT_EQ(got.error().code(), ErrorCode::UnlockFailed);
}

TEST_F(PortableKeyStoreTest, AKeyFileThatCannotBeReadIsAnIoError) {
    // A folder in the key file's place cannot be read at all. That must not look like a wrong
    // passphrase, which the user would try to correct.
    fs::create_directory(key_file());
    Status st = portable_unlock(store_, kPassphrase.clone());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Io);
}

TEST_F(PortableKeyStoreTest, TheKeyWriterReplacesAtomicallyAndLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "kesra.key";
    ASSERT_TRUE(portable_key_write(target, bytes_of("first")).ok());
    // Unlike write_file_atomic, this writer is meant to replace what is there, since a key is
    // resealed in place.
    ASSERT_TRUE(portable_key_write(target, bytes_of("second")).ok());
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    EXPECT_TRUE(temp_files().empty());

    // A target the rename cannot replace: the write fails and its temporary file goes away.
    const fs::path folder = dir_ / "a-folder";
    // A file cannot be renamed over a folder, so the write fails at its last step, when the
    // temporary file already exists.
    fs::create_directory(folder);
    Status st = portable_key_write(folder, bytes_of("x"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Io);
    EXPECT_TRUE(temp_files().empty());

    // The writer itself makes no folders; the store's set does that before it writes.
    Status missing = portable_key_write(dir_ / "no-such-folder" / "kesra.key", bytes_of("x"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), ErrorCode::Io);
}

// An unlocked store whose data folder went away makes it again, parents included.
TEST_F(PortableKeyStoreTest, SetCreatesTheDataFolder) {
    set_up_key();
    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    // This also deletes the key file. The set still works because the unlocked store holds the
    // passphrase in memory.
    fs::remove_all(dir_.path());
    ASSERT_TRUE(store_.set(kDbKeyEntry, random_key()).ok());
    EXPECT_TRUE(fs::exists(key_file()));
}

// ---- Setting up a portable copy ----

std::string file_bytes(const fs::path& p) {
    // A file that cannot be opened gives an empty string, so a comparison of two such results says
    // something only if the file exists.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mask keeps the set-id and sticky bits as well, so an exact comparison notices those too. A
// failed stat gives 0, which matches no expected mode here.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The passphrase may be empty: that is a copy that opens without asking.
TEST_F(PortableKeyStoreTest, CreateHoldsANewKeyThatAnotherStoreUnlocksAndThatKeysANewLedger) {
    for (const SecretString& passphrase : {kPassphrase.clone(), SecretString("")}) {
        SCOPED_TRACE(passphrase.empty() ? "empty passphrase" : "passphrase");
        test::TempDir tmp;
        // Neither of the two levels exists yet; both must be created, and for the owner alone.
        const fs::path data = tmp / "portable" / "KesraZipData";
        PortableKeyStore store(data);
        ASSERT_TRUE(keystore_portable_create(store, passphrase.clone()).ok());
        // Creating leaves the store unlocked, without a separate unlock.
        EXPECT_TRUE(portable_key_loaded(store));
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data.parent_path()), 0700u);
        const auto key = get_bytes(store, kDbKeyEntry);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->size(), 32u);

        {
            // The inner block closes the ledger before a second store opens it again.
            auto ledger = ledger_open(data, store);
            ASSERT_TRUE(ledger.ok()) << ledger.error().message();
        }
        PortableKeyStore again(data);
        // This holds in the round with the empty passphrase too: a copy that opens without asking
        // still refuses a wrong passphrase.
        EXPECT_EQ(portable_unlock(again, SecretString("other")).error().code(), ErrorCode::UnlockFailed);
        ASSERT_TRUE(portable_unlock(again, passphrase.clone()).ok());
        EXPECT_EQ(get_bytes(again, kDbKeyEntry), key);
        // Opening the existing ledger with the key read from disk shows that the key it was made
        // with is the one that was sealed.
        auto reopened = ledger_open(data, again);
        EXPECT_TRUE(reopened.ok()) << reopened.error().message();
    }
}

TEST_F(PortableKeyStoreTest, CreateRefusesACopyThatAlreadyHasAKeyAndTouchesNothing) {
    ASSERT_TRUE(keystore_portable_create(store_, kPassphrase.clone()).ok());
    const std::string before = file_bytes(key_file());
    const auto key = get_bytes(store_, kDbKeyEntry);

    // A second store that was not unlocked. The refusal has to come from the key file on disk and
    // not from whether a key is held in memory.
    PortableKeyStore locked(dir_.path());
    for (PortableKeyStore* store : {&store_, &locked}) {
        SCOPED_TRACE(store == &store_ ? "unlocked" : "locked");
        Status st = keystore_portable_create(*store, SecretString("another"));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(*st.error().text(), "this portable kesra already has a key");
    }
    EXPECT_EQ(file_bytes(key_file()), before);
    EXPECT_EQ(get_bytes(store_, kDbKeyEntry), key);
    EXPECT_FALSE(portable_key_loaded(locked));
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(PortableKeyStoreTest, CreateWhereNoFolderCanBeMadeIsAnIoErrorAndHoldsNothing) {
    // A regular file stands where a parent folder would have to be, so creating the folder fails.
    std::ofstream(dir_ / "a-file") << "x";
    PortableKeyStore store(dir_ / "a-file" / "KesraZipData");
    Status st = keystore_portable_create(store, kPassphrase.clone());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::Io);
    // A key held in memory but not on disk could encrypt a ledger that nothing opens after a
    // restart.
    EXPECT_FALSE(portable_key_loaded(store));
}

// ---- Changing the passphrase ----

// Opens an entry's file with a passphrase, as a later start would.
std::optional<Bytes> opened_with(const fs::path& file, const SecretString& passphrase) {
    // Reads the file itself and goes past the store, so a value the store remembers cannot make a
    // check pass. It gives nullopt when the file cannot be read and also when the passphrase does
    // not fit.
    auto sealed = read_sealed_file(file, kPortableEntryShape);
    if (!sealed.ok())
        return std::nullopt;
    auto plain = open_sealed(SealedMagic::portable_key, kSealedLabelPortableKey, *sealed, passphrase);
    if (!plain.ok())
        return std::nullopt;
    return bytes_of(*plain);
}

const SecretString kNewPassphrase("the new portable passphrase");

TEST_F(PortableKeyStoreTest, AChangeResealsTheKeyAndEveryEntryAndHoldsTheNewPassphrase) {
    const Bytes key = set_up_key();
    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    const Bytes marker = bytes_of(R"({"on":true,"failures":2,"wait_until":0})");
    const Bytes previous = random_key();
    ASSERT_TRUE(store_.set(kLockMarkerEntry, marker).ok());
    // A second companion entry, to show that the change covers whatever entries lie beside the key
    // and not just the lock marker.
    ASSERT_TRUE(store_.set("ry-llw-p7-prev-2026-01-01T00-00-00-000000Z", previous).ok());

    ASSERT_TRUE(portable_change_passphrase(store_, kPassphrase, kNewPassphrase.clone()).ok());
    EXPECT_EQ(opened_with(key_file(), kNewPassphrase), key);
    EXPECT_EQ(opened_with(dir_ / "kesra.key.ledger-lock-v1", kNewPassphrase), marker);
    EXPECT_EQ(opened_with(dir_ / "kesra.key.ry-llw-p7-prev-2026-01-01T00-00-00-000000Z", kNewPassphrase), previous);
    // The new passphrase opening the files is half of it; the old one must no longer open them.
    EXPECT_EQ(opened_with(key_file(), kPassphrase), std::nullopt);
    EXPECT_EQ(opened_with(dir_ / "kesra.key.ledger-lock-v1", kPassphrase), std::nullopt);

    // The store goes on under the new passphrase: what it writes now opens with it.
    EXPECT_EQ(get_bytes(store_, kLockMarkerEntry), marker);
    // If the store still held the old passphrase, this write would put one entry back under it and
    // the next start could not read it.
    ASSERT_TRUE(store_.set(kLockMarkerEntry, bytes_of("{}")).ok());
    EXPECT_EQ(opened_with(dir_ / "kesra.key.ledger-lock-v1", kNewPassphrase), bytes_of("{}"));

    PortableKeyStore again(dir_.path());
    EXPECT_EQ(portable_unlock(again, kPassphrase.clone()).error().code(), ErrorCode::UnlockFailed);
    ASSERT_TRUE(portable_unlock(again, kNewPassphrase.clone()).ok());
    EXPECT_EQ(get_bytes(again, kDbKeyEntry), key);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(PortableKeyStoreTest, AChangeWithoutTheRightOldPassphraseChangesNothing) {
    Status missing = portable_change_passphrase(store_, kPassphrase, kNewPassphrase.clone());
    ASSERT_FALSE(missing.ok());
    // Unlike portable_unlock, which calls a folder without a key an invalid argument, the change
    // reports a failed unlock. It must not create a key file either.
    EXPECT_EQ(missing.error().code(), ErrorCode::UnlockFailed);
    EXPECT_FALSE(fs::exists(key_file()));

    set_up_key();
    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    ASSERT_TRUE(store_.set(kLockMarkerEntry, bytes_of("{}")).ok());
    const std::string key_before = file_bytes(key_file());
    const std::string marker_before = file_bytes(dir_ / "kesra.key.ledger-lock-v1");
    // The store is unlocked, yet the old passphrase given is still checked.
    Status wrong = portable_change_passphrase(store_, SecretString("not it"), kNewPassphrase.clone());
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), ErrorCode::UnlockFailed);
    // Sealing draws a new salt and nonce, so even resealing under the same passphrase would change
    // the bytes. Equal bytes mean the files were not written again.
    EXPECT_EQ(file_bytes(key_file()), key_before);
    EXPECT_EQ(file_bytes(dir_ / "kesra.key.ledger-lock-v1"), marker_before);
    EXPECT_EQ(get_bytes(store_, kLockMarkerEntry), bytes_of("{}"));
}

// A change cut short after an entry was resealed: a second change leaves that entry as it is and
// brings the key file after it.
TEST_F(PortableKeyStoreTest, AnEntryAlreadyUnderTheNewPassphraseIsLeftAsItIs) {
    // Sets up the state in between: the key file is under the old passphrase, the marker under the
    // new one, and the store has not been unlocked.
    const Bytes key = set_up_key();
    auto sealed = seal_with_passphrase(SealedMagic::portable_key, bytes_of("{}"), kNewPassphrase);
    ASSERT_TRUE(sealed.ok());
    ASSERT_TRUE(portable_key_write(dir_ / "kesra.key.ledger-lock-v1", *sealed).ok());

    ASSERT_TRUE(portable_change_passphrase(store_, kPassphrase, kNewPassphrase.clone()).ok());
    EXPECT_EQ(opened_with(dir_ / "kesra.key.ledger-lock-v1", kNewPassphrase), bytes_of("{}"));
    EXPECT_EQ(opened_with(key_file(), kNewPassphrase), key);
    // The change needs no unlock beforehand and leaves the store holding the key.
    EXPECT_TRUE(portable_key_loaded(store_));
}

// An unlock with the old passphrase and a write of the marker racing a change: whichever order
// they take, every entry ends under the one passphrase the store holds.
TEST_F(PortableKeyStoreTest, AChangeRacingAnUnlockLeavesOnePassphraseForEveryEntry) {
    set_up_key();
    ASSERT_TRUE(portable_unlock(store_, kPassphrase.clone()).ok());
    ASSERT_TRUE(store_.set(kLockMarkerEntry, bytes_of("{}")).ok());
    const SecretString* from = &kPassphrase;
    const SecretString* to = &kNewPassphrase;
    // The pointers swap after each round, so the passphrase goes from old to new, back to old, and
    // to new again; each round starts where the last one ended.
    for (int round = 0; round < 3; ++round, std::swap(from, to)) {
        SCOPED_TRACE(round);
        std::thread change([&] { EXPECT_TRUE(portable_change_passphrase(store_, *from, to->clone()).ok()); });
        std::thread unlock([&] {
            // The unlock may fail, namely when the change was finished first, and that is no
            // error. If it succeeds, the write after it may come before or after the change and
            // has to end under the new passphrase in both cases.
            if (portable_unlock(store_, from->clone()).ok()) {
                EXPECT_TRUE(store_.set(kLockMarkerEntry, bytes_of(R"({"on":false})")).ok());
            }
        });
        // Both threads must end before the checks and before the swap, since they use the pointers
        // by reference.
        change.join();
        unlock.join();
        // A new entry is sealed under the passphrase the store holds now, so opening it directly
        // shows which one that is.
        ASSERT_TRUE(store_.set("probe", bytes_of("p")).ok());
        EXPECT_EQ(opened_with(dir_ / "kesra.key.probe", *to), bytes_of("p"));
        EXPECT_TRUE(opened_with(key_file(), *to));
        EXPECT_TRUE(opened_with(dir_ / "kesra.key.ledger-lock-v1", *to));
    }
}

} // namespace
