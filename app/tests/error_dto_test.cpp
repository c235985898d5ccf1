/*
 * Checks how core errors and the state of the ledger turn into what the page is told. The first
 * two tests are plain tables: a core error becomes a JSON object, and a failure to open the ledger
 * becomes one problem word. The handle tests drive a real AppState: app_open_ledger leaves its
 * outcome in the state, and ledger_handle then gives either a handle or an ErrorDto. For a
 * portable copy the key store has to be in the state before the ledger is opened.
 */
#include <gtest/gtest.h>

#include "state/error_dto.hpp"
#include "state/app_state.hpp"
#include "kesra/secret_store.hpp"

namespace kesra::app {
namespace {

TEST(ErrorDto, ValueCarriesOnlyTheFieldsThatAreSetInKeyOrder) {
    struct Case {
        CoreError error;
        std::string json;
    };
    // The texts are compared whole, so both the keys present and their order count. An entry of
    // nullopt leaves the key out instead of writing null, and a PDF reason goes under
    // `pdf_reason`, apart from the `reason` of archive errors.
    const std::vector<Case> cases = {
        {CoreError::wrong_password(), R"j({"code":"WRONG_PASSWORD","message":"wrong password"})j"},
        {CoreError::io_errno(2), R"j({"code":"IO_ERROR","message":"I/O error: No such file or directory (os error 2)"})j"},
        {CoreError::unsafe_archive({IssueReason::path_traversal, "../x", "leaves the folder", nullptr}),
         R"j({"code":"UNSAFE_ARCHIVE","entry":"../x","message":"unsafe archive: leaves the folder","reason":"path_traversal"})j"},
        {CoreError::unsafe_archive({IssueReason::ratio, std::nullopt, "bomb", nullptr}),
         R"j({"code":"UNSAFE_ARCHIVE","message":"unsafe archive: bomb","reason":"ratio"})j"},
        {CoreError::corrupt_archive({IssueReason::damaged, "", "bad", nullptr}),
         R"j({"code":"CORRUPT_ARCHIVE","entry":"","message":"the archive is damaged: bad","reason":"damaged"})j"},
        {CoreError::pdf_refused({PdfIssueReason::signed_, "signed"}),
         R"j({"code":"PDF_REFUSED","message":"PDF not handled: signed","pdf_reason":"signed"})j"},
        {CoreError::no_password_candidate(),
         R"j({"code":"NO_PASSWORD","message":"no password candidate found for this archive"})j"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_dto_to_value(error_dto_from_core(c.error)).dump(), c.json);
    }
}

TEST(LedgerProblem, WordsChosenFromTheOpenError) {
    struct Case {
        CoreError error;
        std::string_view word;
    };
    // The length is pinned because a row below cuts the text to 42 characters, one short of the
    // whole, to show that a partial match does not count as newer.
    const std::string newer = "the ledger was created by a newer Kesra-ZIP";
    ASSERT_EQ(newer.size(), 43u);
    // Database errors are told apart by their text. The newer wording must stand at the very
    // start, though more may follow it; "locked" and "busy" count anywhere but in lower case. So a
    // leading space turns newer into corrupt, and the same text with ", locked" after it into
    // locked. The keyring texts must match to the last character: one added full stop gives the
    // general key_store.
    const std::vector<Case> cases = {
        {CoreError::key_missing(), "key_missing"},
        {CoreError::db("file is not a database"), "corrupt"},
        {CoreError::db("database is locked"), "locked"},
        {CoreError::db("the database is busy"), "locked"},
        {CoreError::db("database is LOCKED"), "corrupt"},
        {CoreError::db(newer), "newer"},
        {CoreError::db(newer + " (schema 9)"), "newer"},
        {CoreError::db(" " + newer), "corrupt"},
        {CoreError::db(" " + newer + ", locked"), "locked"},
        {CoreError::db(newer.substr(0, 42)), "corrupt"},
        {CoreError::key_store("no Secret Service"), "key_store"},
        {CoreError::key_store(std::string(kKeyringUnavailableText)), "keyring_missing"},
        {CoreError::key_store(std::string(kKeyringNoDefaultText)), "keyring_no_default"},
        {CoreError::key_store(std::string(kKeyringLockedText)), "keyring_locked"},
        {CoreError::key_store(std::string(kKeyringLockedText) + "."), "key_store"},
        {CoreError::io_errno(5), "io"},
        {CoreError::internal("x"), "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.debug_string());
        EXPECT_EQ(ledger_problem_word(ledger_problem_of(c.error)), c.word);
    }
}

// A state on which app_open_ledger was not called has neither a ledger nor a recorded reason, and
// still has to answer with an error the page can show.
TEST(LedgerHandle, NoLedgerAndNoProblemIsInternal) {
    AppState state;
    const auto handle = ledger_handle(state);
    ASSERT_TRUE(std::holds_alternative<ErrorDto>(handle));
    EXPECT_EQ(std::get<ErrorDto>(handle), (ErrorDto{.code = "INTERNAL", .message = "the ledger is not open"}));
}

TEST(LedgerHandle, PortableCopyWithoutKeyIsSetUpAndWithAPassphraseIsLocked) {
    AppState state;
    const auto dir = std::filesystem::temp_directory_path() / ("kesra-portable-" + std::to_string(::getpid()));
    // The folder name holds the process id, which can come round again, so leftovers are cleared
    // before the state looks for a key there.
    std::filesystem::remove_all(dir);
    state.data_dir_path = dir;
    state.portable = true;
    state.portable_store = std::make_shared<PortableKeyStore>(dir);
    // Both members share one store object, so the general key access and the portable handling
    // work on the same key state.
    state.secret_store = state.portable_store;
    app_open_ledger(state);
    auto handle = ledger_handle(state);
    ASSERT_TRUE(std::holds_alternative<ErrorDto>(handle));
    EXPECT_EQ(std::get<ErrorDto>(handle), (ErrorDto{.code = "PORTABLE_SETUP", .message = ""}));
    // Waiting for set-up is an ordinary state of a portable copy, so the page gets a code of its
    // own and no ledger problem is recorded.
    EXPECT_FALSE(ledger_problem(state));

    {
        // The key is made through a second store on the same folder. The state's own store is
        // kept, so the next open has to notice the new key on disk, and the answer moves from
        // PORTABLE_SETUP to PORTABLE_LOCKED.
        PortableKeyStore maker(dir);
        ASSERT_TRUE(keystore_portable_create(maker, SecretString(std::string_view("a passphrase"))).ok());
    }
    app_open_ledger(state);
    handle = ledger_handle(state);
    ASSERT_TRUE(std::holds_alternative<ErrorDto>(handle));
    EXPECT_EQ(std::get<ErrorDto>(handle), (ErrorDto{.code = "PORTABLE_LOCKED", .message = ""}));
    EXPECT_FALSE(ledger_problem(state));
    std::filesystem::remove_all(dir);
}

TEST(LedgerHandle, PortableCopyWithAnEmptyPassphraseOpens) {
    AppState state;
    const auto dir = std::filesystem::temp_directory_path() / ("kesra-portable-open-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    {
        // Here the key exists before the state gets its store, so a single app_open_ledger call
        // has to reach an open ledger, with no unlocking step between.
        PortableKeyStore maker(dir);
        ASSERT_TRUE(keystore_portable_create(maker, SecretString(std::string_view())).ok());
    }
    state.data_dir_path = dir;
    state.portable = true;
    state.portable_store = std::make_shared<PortableKeyStore>(dir);
    state.secret_store = state.portable_store;
    app_open_ledger(state);
    EXPECT_TRUE(std::holds_alternative<LedgerHandle>(ledger_handle(state)));
    EXPECT_FALSE(ledger_problem(state));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace kesra::app
