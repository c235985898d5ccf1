/*
 * Drives the clipboard service over an in-memory backend and checks verified copies and
 * conditional clears. The service owns the backend, but the state behind it is shared with the
 * test, which sets faults there before a call and reads contents and call counts after it. A
 * successful copy yields a fingerprint, and a later clear takes that fingerprint to decide whether
 * the clipboard still holds the copied text. The last test needs no service and checks one error's
 * code and text.
 */
#include "kesra/clipboard.hpp"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace kesra;

namespace {

// No X11 or Wayland clipboard runs where the tests run, so this fake stands in for one. It can
// play a clipboard manager that rewrites the text once or on every copy, and a user or program
// that puts something else on the clipboard.
struct FakeClipboardState {
    enum class Rewrite { none, once, always };
    Rewrite rewrite = Rewrite::none;
    std::optional<std::string> text; // nullopt: empty, or holding something that is not text
    std::vector<std::pair<std::string, std::string>> extras;
    // While one of these is set, every matching call reports its text as the fault. The call is
    // still counted, but the stored text stays as it was, so a refused clear leaves something to
    // clear later.
    std::optional<std::string> put_fault, clear_fault;
    // Gives the reader the same empty result as a clipboard without text, though the text stays in
    // this state for the test to inspect.
    bool read_fails = false;
    bool throw_on_next_put = false;
    int puts = 0, reads = 0, clears = 0;
};

class FakeClipboard : public ClipboardBackend {
public:
    explicit FakeClipboard(std::shared_ptr<FakeClipboardState> s) : s_(std::move(s)) {}

    std::optional<ClipboardFault> put_text(std::string_view text,
                                           std::span<const ClipboardExtra> extras) override {
        if (s_->throw_on_next_put) {
            // Disarmed before the throw, so that the next put works again. The throw also comes
            // before the counter, so this call is missing from puts.
            s_->throw_on_next_put = false;
            throw std::runtime_error("display connection lost");
        }
        ++s_->puts;
        if (s_->put_fault)
            return ClipboardFault{*s_->put_fault};
        // The counter was already raised above, so the first put sees 1. With "once", that put
        // gains a space and the second, seeing 2, is stored unchanged.
        const bool rewrite = s_->rewrite == FakeClipboardState::Rewrite::always ||
                             (s_->rewrite == FakeClipboardState::Rewrite::once && s_->puts == 1);
        // A manager that rewrites the text, say by adding a space.
        s_->text = std::string(text);
        if (rewrite)
            s_->text->push_back(' ');
        // Each accepted put replaces the earlier extras, so a copy that needed two puts still ends
        // with one set of them.
        s_->extras.clear();
        for (const auto& e : extras)
            s_->extras.emplace_back(e.mime_type, e.content);
        return std::nullopt;
    }
    std::optional<SecretString> read_text() override {
        ++s_->reads;
        if (s_->read_fails || !s_->text)
            return std::nullopt;
        return SecretString(*s_->text);
    }
    std::optional<ClipboardFault> clear() override {
        ++s_->clears;
        if (s_->clear_fault)
            return ClipboardFault{*s_->clear_fault};
        s_->text.reset();
        return std::nullopt;
    }

private:
    std::shared_ptr<FakeClipboardState> s_;
};

struct Clipboard {
    // The member initialisers run before this body, so the state exists when the backend takes its
    // share of it. If creation fails, service stays null, which is why the tests assert it before
    // use.
    Clipboard() {
        auto created = clipboard_service_create(std::make_unique<FakeClipboard>(state));
        if (created.ok())
            service = std::move(*created);
    }
    std::shared_ptr<FakeClipboardState> state = std::make_shared<FakeClipboardState>();
    std::unique_ptr<ClipboardService> service;
};

} // namespace

TEST(Clipboard, CopyIsCheckedByReadingBack) {
    using R = FakeClipboardState::Rewrite;
    struct Case {
        const char* name;
        R rewrite;
        bool read_fails;
        std::optional<std::string> put_fault;
        std::optional<std::string> error; // nullopt: the copy succeeds
        // One put means that the first read-back matched or the backend refused outright. Two
        // means that the read-back failed or differed and the copy was tried once more; there is
        // no third try.
        int puts;
    };
    const Case cases[] = {
        {"unchanged", R::none, false, std::nullopt, std::nullopt, 1},
        {"changed once", R::once, false, std::nullopt, std::nullopt, 2},
        {"changed always", R::always, false, std::nullopt,
         "internal error: clipboard error: the copied text did not stay on the clipboard", 2},
        {"unreadable", R::none, true, std::nullopt,
         "internal error: clipboard error: the copied text did not stay on the clipboard", 2},
        {"refused", R::none, false, "no clipboard owner",
         "internal error: clipboard error: no clipboard owner", 1},
    };
    for (const auto& c : cases) {
        // A fresh state for each case starts puts at zero, which both the expected counts and the
        // "once" rewrite depend on.
        Clipboard cb;
        ASSERT_TRUE(cb.service) << c.name;
        cb.state->rewrite = c.rewrite;
        cb.state->read_fails = c.read_fails;
        cb.state->put_fault = c.put_fault;
        const auto r = cb.service->clipboard_copy_verified("s3cret pass");
        EXPECT_EQ(cb.state->puts, c.puts) << c.name;
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().code(), ErrorCode::Internal) << c.name;
            EXPECT_EQ(r.error().message(), *c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(cb.state->text, "s3cret pass") << c.name;
        ASSERT_EQ(cb.state->extras.size(), 1u);
        EXPECT_EQ(cb.state->extras[0].first, "x-kde-passwordManagerHint");
        EXPECT_EQ(cb.state->extras[0].second, "secret");
    }
}

TEST(Clipboard, ClearOnlyWhileTheTextIsStillOurs) {
    struct Case {
        const char* name;
        std::function<void(FakeClipboardState&)> meanwhile;
        // A clear that is declined still succeeds as a call and carries false, so ok() alone does
        // not tell whether anything was removed.
        bool cleared;
        std::optional<std::string> left; // the clipboard's text afterwards
    };
    const Case cases[] = {
        {"still ours", [](FakeClipboardState&) {}, true, std::nullopt},
        {"user copied another text", [](FakeClipboardState& s) { s.text = "other"; }, false, "other"},
        {"text differs in one byte", [](FakeClipboardState& s) { s.text = "s3cret pasS"; }, false,
         "s3cret pasS"},
        {"holds an image or nothing", [](FakeClipboardState& s) { s.text.reset(); }, false, std::nullopt},
        {"cannot be read", [](FakeClipboardState& s) { s.read_fails = true; }, false, "s3cret pass"},
    };
    for (const auto& c : cases) {
        Clipboard cb;
        ASSERT_TRUE(cb.service);
        const auto fp = cb.service->clipboard_copy_verified("s3cret pass");
        ASSERT_TRUE(fp.ok()) << c.name;
        c.meanwhile(*cb.state);
        const auto r = cb.service->clipboard_clear_text(*fp);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(*r, c.cleared) << c.name;
        // A declined clear must not reach the backend at all; checking the text alone would miss a
        // clear of a clipboard that holds an image.
        EXPECT_EQ(cb.state->clears, c.cleared ? 1 : 0) << c.name;
        EXPECT_EQ(cb.state->text, c.left) << c.name;
    }
}

TEST(Clipboard, EqualTextsHaveEqualFingerprintsWithinOneService) {
    Clipboard cb, other;
    ASSERT_TRUE(cb.service && other.service);
    const auto first = cb.service->clipboard_copy_verified("same");
    const auto second = cb.service->clipboard_copy_verified("same");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, *second);
    // Another service has its own key, so its fingerprint of the same text says nothing here.
    const auto foreign = other.service->clipboard_copy_verified("same");
    ASSERT_TRUE(foreign.ok());
    EXPECT_NE(*foreign, *first);
    // Has to come before the matching clear, while the text is still there. Both services copied
    // "same", so a refusal here can come only from the differing fingerprints.
    EXPECT_FALSE(*cb.service->clipboard_clear_text(*foreign));
    EXPECT_TRUE(*cb.service->clipboard_clear_text(*first));
}

TEST(Clipboard, FailuresOfTheClipboard) {
    Clipboard cb;
    ASSERT_TRUE(cb.service);
    const auto fp = cb.service->clipboard_copy_verified("pw");
    ASSERT_TRUE(fp.ok());
    cb.state->clear_fault = "selection owner vanished";
    const auto r = cb.service->clipboard_clear_text(*fp);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "internal error: clipboard error: selection owner vanished");

    // A backend that throws leaves the service working.
    cb.state->clear_fault.reset();
    cb.state->throw_on_next_put = true;
    const auto thrown = cb.service->clipboard_copy_verified("pw");
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error().message(), "internal error: clipboard error: display connection lost");
    EXPECT_TRUE(cb.service->clipboard_copy_verified("pw").ok());
    // The fingerprint from the first copy still fits, because the same service has since copied
    // the same text again.
    EXPECT_TRUE(*cb.service->clipboard_clear_text(*fp));
}

TEST(Clipboard, CopyingFilesIsRefused) {
    const CoreError e = error_clipboard_files_unsupported();
    EXPECT_EQ(e.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(e.message(),
              "invalid argument: copying files to the clipboard is not supported on this system yet");
}
