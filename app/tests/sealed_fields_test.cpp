// The window's side of sealed secrets: the key exchange against a page side made as the bridge
// script makes it (P-256, HKDF-SHA-256 salted with both public keys), sealing both ways, and the
// refusal of whatever was changed, sealed for another place or under an earlier page load's key;
// the door's secret reader over it.
#include "shell/sealed_fields.hpp"

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "commands/door.hpp"
#include "kesra/crypto.hpp"

namespace kesra::test {
namespace {

using nlohmann::json;
using shell::CallSeal;
using shell::SealKey;

// Nothing opens into anything but a wiping text.
static_assert(std::is_same_v<decltype(std::declval<const SealKey&>().open("", "")), std::optional<SecretString>>);
static_assert(std::is_same_v<decltype(shell::secret_field_open(std::declval<const CallSeal&>(), "", "", json())),
                             std::optional<SecretString>>);

// Both halves of one exchange. The two keys were derived separately, so a text sealed by one and
// opened by the other shows that both sides reached the same key. They are shared pointers because
// a CallSeal takes the window's key in that form.
struct Sides {
    std::shared_ptr<const SealKey> page;
    std::shared_ptr<const SealKey> window;
};

// One page load's exchange: the page's half as the bridge script does it with WebCrypto.
Sides exchange() {
    // A new key pair for each call, so two calls of exchange() stand for two page loads whose keys
    // do not open each other's texts.
    auto page = crypto::EcdhP256::generate();
    EXPECT_TRUE(page.ok());
    // The window's half: it takes the page's public key as base64 and answers a pair, the window's
    // SealKey first and the window's public key, again as base64, second.
    auto agreed = SealKey::agree(shell::base64(page->public_key()));
    EXPECT_TRUE(agreed.ok()) << agreed.error().message();
    // The checks here are EXPECT and not ASSERT because the function returns a value, and a fatal
    // gtest assertion works only in a function returning void.
    const auto theirs = shell::unbase64(agreed->second);
    EXPECT_TRUE(theirs && theirs->size() == crypto::EcdhP256::kPublicSize);
    auto shared = page->shared_secret(*theirs);
    EXPECT_TRUE(shared.ok());
    // The salt is the page's public key followed by the window's. The order has to match the one
    // used inside agree(): the same bytes the other way round give another key, and then nothing
    // would open on either side.
    std::vector<std::uint8_t> salt(page->public_key().begin(), page->public_key().end());
    salt.insert(salt.end(), theirs->begin(), theirs->end());
    SecretBytes key(32);
    EXPECT_TRUE(crypto::hkdf_sha256(shared->bytes(), salt, crypto::as_bytes(shell::kSealContext), key.span()).ok());
    return {std::make_shared<const SealKey>(std::move(key)), agreed->first};
}

// Seals for the tests below. A failed seal is reported here and gives an empty text, which itself
// does not open, so the calling test goes on and fails where it expects a value.
std::string sealed(const SealKey& key, std::string_view text, const std::string& aad) {
    auto out = key.seal(text, aad);
    EXPECT_TRUE(out.ok());
    return out.ok() ? *out : std::string();
}

TEST(SealedFields, ThePagesSealOpensInTheWindowAndTheWindowsInThePage) {
    const auto sides = exchange();
    // The empty text is a case of its own: its sealed form holds an IV and a tag with no
    // ciphertext between them, and it must come back as a present but empty value, not as a
    // refusal.
    for (const std::string_view text : {std::string_view("hunter2-secret"), std::string_view(""),
                                        std::string_view("パスワード \"quoted\" \\ 😀")}) {
        // The additional data is not sent along; both sides build it from the command, the field
        // and the call number. Here the two uses are built alike, so the text opens.
        const auto aad = shell::field_aad("backup_export", "passphrase", 7);
        const auto opened = sides.window->open(sealed(*sides.page, text, aad), aad);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->view(), text);
        // The way back uses answer_aad, which takes a command and a call number but no field, with
        // the window sealing and the page opening.
        const auto back = sides.page->open(sealed(*sides.window, text, shell::answer_aad("password_reveal", 8)),
                                           shell::answer_aad("password_reveal", 8));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->view(), text);
    }
    // A fresh IV every time: the same text never seals alike.
    const auto aad = shell::field_aad("c", "k", 1);
    EXPECT_NE(sealed(*sides.page, "same", aad), sealed(*sides.page, "same", aad));
}

// Each case changes one thing about a text that otherwise opens: the key, the bytes, or the place
// named in the additional data.
TEST(SealedFields, WhatWasChangedOrSealedForAnotherPlaceDoesNotOpen) {
    const auto sides = exchange();
    const auto other = exchange();
    const auto aad = shell::field_aad("lock_enable", "passcode", 3);
    const std::string good = sealed(*sides.page, "1234", aad);
    // The raw bytes are a 12-byte IV, the ciphertext and a 16-byte tag. For "1234" that makes 12 +
    // 4 + 16 = 32 bytes: index 12 is the first ciphertext byte and index 31 the last tag byte.
    auto bytes = *shell::unbase64(good);
    // Works on a copy, so each case starts from the unchanged bytes and differs from them by a
    // single bit.
    const auto flipped = [&](std::size_t at) {
        auto b = bytes;
        b[at] ^= 0x01;
        return shell::base64(b);
    };
    struct Case {
        std::string what;
        std::string sealed;
        std::string aad;
        const SealKey* key;
    };
    // The cut text keeps 32 - 4 = 28 bytes, just enough for an IV and a tag, so its length alone
    // does not give it away; 27 bytes is one short of that. Dropping the first character leaves 43
    // of 44, which is no multiple of four and so no padded base64.
    const std::vector<Case> cases = {
        {"another page load's key", good, aad, other.window.get()},
        {"a changed IV", flipped(0), aad, sides.window.get()},
        {"a changed ciphertext", flipped(12), aad, sides.window.get()},
        {"a changed tag", flipped(bytes.size() - 1), aad, sides.window.get()},
        {"another field", good, shell::field_aad("lock_enable", "confirm", 3), sides.window.get()},
        {"another command", good, shell::field_aad("lock_verify_passcode", "passcode", 3), sides.window.get()},
        {"another call", good, shell::field_aad("lock_enable", "passcode", 4), sides.window.get()},
        {"an answer", good, shell::answer_aad("lock_enable", 3), sides.window.get()},
        {"a cut text", shell::base64(std::span(bytes).first(bytes.size() - 4)), aad, sides.window.get()},
        {"less than an IV and a tag", shell::base64(std::span(bytes).first(27)), aad, sides.window.get()},
        {"no base64", good.substr(1), aad, sides.window.get()},
        {"nothing", "", aad, sides.window.get()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.key->open(c.sealed, c.aad)) << c.what;
    // The counterpart to the refusals: with the right key and place the same text still opens, so
    // each refusal above comes from the one thing its case changed.
    EXPECT_TRUE(sides.window->open(good, aad));
}

TEST(SealedFields, ASecretFieldOpensOnlyAsItsCallSentIt) {
    const auto sides = exchange();
    const auto earlier = exchange();
    // A call from a page view: the window's key, call number 5, and the flag that marks it as a
    // view's. A default CallSeal, used further down, stands for the command rig, which has no key
    // and sends its secrets plain.
    const CallSeal view{sides.window, 5, true};
    // Builds the member as the page sends it, an object with the single key "sealed". Command,
    // name and number go into the additional data, so a case can seal for a place other than the
    // one it is opened at.
    const auto field = [&](const SealKey& key, std::string_view command, std::string_view name, std::uint64_t n) {
        return json{{"sealed", sealed(key, "s3cret", shell::field_aad(command, name, n))}};
    };
    struct Case {
        std::string what;
        CallSeal seal;
        json value;
        bool opens;
    };
    // The form depends on the sender: a view must send the sealed object, the rig must send plain
    // text, and either one using the other's form is refused. The object must have "sealed" as its
    // sole member, and a text in it.
    const std::vector<Case> cases = {
        {"sealed for it", view, field(*sides.page, "default_password_set", "password", 5), true},
        {"sent plain from a view", view, "s3cret", false},
        {"from a view whose page sent no key", CallSeal{nullptr, 5, true},
         field(*sides.page, "default_password_set", "password", 5), false},
        {"sealed under an earlier page load", view, field(*earlier.page, "default_password_set", "password", 5), false},
        {"sealed for another field", view, field(*sides.page, "default_password_set", "kind", 5), false},
        {"sealed for another call", view, field(*sides.page, "default_password_set", "password", 6), false},
        {"with a member beside", view,
         json{{"sealed", field(*sides.page, "default_password_set", "password", 5)["sealed"]}, {"n", 5}}, false},
        {"sealed, but not text", view, json{{"sealed", 5}}, false},
        {"plain from the command rig", CallSeal{}, "s3cret", true},
        {"sealed to the command rig", CallSeal{}, field(*sides.page, "default_password_set", "password", 5), false},
    };
    for (const auto& c : cases) {
        // Command and field are the same for all cases, and the call number comes from the seal,
        // so a value made for number 6 fails against the view's 5.
        const auto opened = shell::secret_field_open(c.seal, "default_password_set", "password", c.value);
        EXPECT_EQ(opened.has_value(), c.opens) << c.what;
        if (opened) {
            EXPECT_EQ(opened->view(), "s3cret") << c.what;
        }
    }
}

TEST(SealedFields, TheWindowTakesOnlyAPointOfTheCurveAsThePagesKey) {
    auto page = crypto::EcdhP256::generate();
    ASSERT_TRUE(page.ok());
    std::vector<std::uint8_t> off(page->public_key().begin(), page->public_key().end());
    // One changed bit leaves the length right but moves the point off the curve. The window must
    // refuse it by checking the point itself, while the 33-byte key further down fails by its
    // length.
    off.back() ^= 1;
    for (const std::string& key : {shell::base64(off), std::string("not base64!"), std::string(""),
                                   shell::base64(std::span(page->public_key()).first(33))})
        EXPECT_FALSE(SealKey::agree(key).ok()) << key;
    // Every exchange makes a window key of its own.
    const auto a = SealKey::agree(shell::base64(page->public_key()));
    const auto b = SealKey::agree(shell::base64(page->public_key()));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->second, b->second);
}

TEST(SealedFields, EachCallNumberIsTakenOnceAndLateOnesWithinTheKeptCount) {
    shell::CallNumbers numbers;
    // Zero does not count as a call number, even before any other was taken.
    EXPECT_FALSE(numbers.take(0));
    EXPECT_TRUE(numbers.take(2));
    EXPECT_TRUE(numbers.take(1)); // a sealed call posted after a later plain one
    EXPECT_FALSE(numbers.take(2));
    EXPECT_FALSE(numbers.take(1));
    // Many calls later, one left out meanwhile still counts while it is among the last kept...
    const std::uint64_t last = 4 + shell::CallNumbers::kKept;
    // Takes 4 up to last, leaving out 100. Afterwards 100 is kKept - 96 behind the newest and
    // still counts, while 3 is kKept + 1 behind and does not. The loop reaches 100 as long as
    // kKept is at least 96.
    for (std::uint64_t n = 4; n <= last; ++n) {
        if (n == 100)
            continue;
        ASSERT_TRUE(numbers.take(n));
    }
    EXPECT_TRUE(numbers.take(100));
    EXPECT_FALSE(numbers.take(100));
    // ...but far behind the newest, a number no longer counts, even one never used.
    EXPECT_FALSE(numbers.take(3));
    // The refusal of an old number changes nothing for the next new one.
    EXPECT_TRUE(numbers.take(last + 1));
}

TEST(SealedFields, BytesTravelAsPaddedBase64) {
    // The lengths cover no padding, one and two padding characters. The last entry gives its
    // length because it holds a zero byte, which would end a plain literal; its leading slashes
    // show the standard alphabet, not the URL one.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00?", 4), "//4APw=="},
    };
    for (const auto& [plain, text] : vectors) {
        const auto bytes = crypto::as_bytes(plain);
        EXPECT_EQ(shell::base64(bytes), text);
        const auto back = shell::unbase64(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    // Besides wrong lengths, characters and padding, the last two have unused bits that are not
    // zero: `h` is 33, binary 100001, where one byte needs the low four bits clear, and `9` is 61,
    // binary 111101, where two bytes need the low two clear. So each byte string has one accepted
    // text.
    for (const std::string_view bad : {"Zg=", "Zg", "Z===", "Zm9v=Zm9", "Zm-v", "Zm9v\n", "Zg==Zg==", "=Zg=", "Zh==", "Zm9="})
        EXPECT_FALSE(shell::unbase64(bad)) << bad;
}

// The inner record, so that a secret one level down is read too. Its fields pair a member with the
// key it has in the call's arguments.
struct SealedOpts {
    static constexpr std::string_view record_name = "SealedOpts";
    std::optional<SecretString> manual_password;
    std::optional<std::string> note;
    static constexpr auto fields() {
        return std::array{app::field<&SealedOpts::manual_password>("manual_password"),
                          app::field<&SealedOpts::note>("note")};
    }
};

// The outer record: passcode has to be there, while confirm and opts may be missing, as several
// cases below leave them out.
struct SealedArgs {
    SecretString passcode;
    std::optional<SecretString> confirm;
    std::optional<SealedOpts> opts;
    static constexpr auto fields() {
        return std::array{app::field<&SealedArgs::passcode>("passcode"), app::field<&SealedArgs::confirm>("confirm"),
                          app::field<&SealedArgs::opts>("opts")};
    }
};

TEST(SealedFields, TheDoorOpensSealedSecretsStraightIntoTheRecord) {
    const auto sides = exchange();
    // The default number 9 equals the one in `view`, so a value opens unless a case passes another
    // number.
    const auto seal_for = [&](std::string_view key, std::string_view text, std::uint64_t n = 9) {
        return json{{"sealed", sealed(*sides.page, text, shell::field_aad("lock_enable", key, n))}};
    };
    const auto call_of = [&](json args, CallSeal seal) {
        shell::InvokeCall call;
        call.command = "lock_enable";
        call.args = std::move(args);
        call.seal = std::move(seal);
        return call;
    };
    const CallSeal view{sides.window, 9, true};

    // A secret within opts is sealed under its own key, "manual_password", and not under a path
    // through "opts".
    auto call = call_of({{"passcode", seal_for("passcode", "1234")},
                         {"confirm", seal_for("confirm", "5678")},
                         {"opts", {{"manual_password", seal_for("manual_password", "inner-pw")}, {"note", "n"}}}},
                        view);
    SealedArgs record;
    // No value means the arguments were read; otherwise the answer is the refusal's text.
    EXPECT_EQ(app::parse_call_args(call, app::fields_of<SealedArgs>, &record), std::nullopt);
    EXPECT_EQ(record.passcode.view(), "1234");
    ASSERT_TRUE(record.confirm && record.opts && record.opts->manual_password);
    EXPECT_EQ(record.confirm->view(), "5678");
    EXPECT_EQ(record.opts->manual_password->view(), "inner-pw");
    EXPECT_EQ(record.opts->note, "n");

    struct Case {
        std::string what;
        json args;
        CallSeal seal;
        std::optional<std::string> refusal;
    };
    // The refusals differ: a sealed value that does not open reads "expected a string", a plain
    // one from a view "expected a sealed string". They name the top-level argument, so a secret
    // inside the record is reported as `opts`.
    const std::vector<Case> cases = {
        {"the two secrets swapped", {{"passcode", seal_for("confirm", "5678")}, {"confirm", seal_for("passcode", "1234")}},
         view, "invalid args `passcode` for command `lock_enable`: expected a string"},
        {"sealed for another call", {{"passcode", seal_for("passcode", "1234", 8)}}, view,
         "invalid args `passcode` for command `lock_enable`: expected a string"},
        {"plain from a view", {{"passcode", "1234"}}, view,
         "invalid args `passcode` for command `lock_enable`: expected a sealed string"},
        {"plain inside a record from a view", {{"passcode", seal_for("passcode", "1234")}, {"opts", {{"manual_password", "inner-pw"}}}},
         view, "invalid args `opts` for command `lock_enable`: expected a sealed string"},
        {"plain from the command rig", {{"passcode", "1234"}, {"opts", {{"manual_password", "inner-pw"}}}}, CallSeal{},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A copy, because parsing changes the call's arguments: the checks after it require that
        // the plain secrets are gone from them, whether the call was read or refused.
        auto each = call_of(c.args, c.seal);
        SealedArgs r;
        EXPECT_EQ(app::parse_call_args(each, app::fields_of<SealedArgs>, &r), c.refusal) << c.what;
        EXPECT_EQ(each.args.dump().find("1234"), std::string::npos) << c.what;
        EXPECT_EQ(each.args.dump().find("inner-pw"), std::string::npos) << c.what;
    }
}

// The table the bridge script seals by: every secret field of every command, a record's too, and
// within one command no two of them end in the same key (the key binds a sealed value to its field).
TEST(SealedFields, ThePageLearnsEverySecretFieldOfTheTable) {
    const json paths = app::secret_field_paths();
    // Counts the secrets straight from the command table, at the top level and one record deep, to
    // compare with what the page is given.
    std::size_t expected = 0;
    for (const app::Command& c : app::command_table()) {
        for (const app::Field& f : c.fields) {
            if (f.kind == app::FieldKind::secret)
                ++expected;
            else if (f.kind == app::FieldKind::record && f.record_fields)
                for (const app::Field& inner : f.record_fields())
                    expected += inner.kind == app::FieldKind::secret ? 1 : 0;
        }
    }
    std::size_t listed = 0;
    for (const auto& [command, list] : paths.items()) {
        // A new set for each command: the same last key may appear in two commands, since the
        // command is bound as well, but not twice within one.
        std::set<std::string> leaves;
        for (const auto& path : list) {
            ++listed;
            EXPECT_TRUE(leaves.insert(path.back().get<std::string>()).second) << command << " " << path.dump();
        }
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(paths["compress_start"], json::parse(R"([["opts","manual_password"]])"));
    EXPECT_EQ(paths["lock_enable"], json::parse(R"([["passcode"],["confirm"]])"));
    EXPECT_EQ(paths["portable_change_passphrase"], json::parse(R"([["old"],["new"]])"));
    EXPECT_EQ(paths["backup_import"], json::parse(R"([["passphrase"],["backupPasscode"]])"));
    EXPECT_EQ(paths["strength_for_password"], json::parse(R"([["password"]])"));
    // Asked with contains() because operator[] on a constant JSON object requires the key to
    // exist. This command's secret is in its answer, and it has none in its arguments.
    EXPECT_FALSE(paths.contains("password_reveal"));
}

} // namespace
} // namespace kesra::test
