// The parts of the shell that need no toolkit: the reply channel and the shell's texts.

#include "shell/shell.hpp"

namespace kesra::shell {

namespace {

// The answer for a command whose Reply is dropped or overwritten while still pending, so that the
// caller is not left waiting.
SecretString unanswered() {
    return SecretString(std::string_view(R"({"code":"INTERNAL","message":"the command ended without an answer"})"));
}

// The written text moves into a wiping one: an answer may carry a secret inside a value.
SecretString wiped_text(std::string text) {
    SecretString out{std::string_view(text)};
    secure_wipe(text.data(), text.size());
    return out;
}

// Invalid UTF-8 inside a value is replaced in the dump; the library's default handler would throw
// here instead.
SecretString text_of(const Json& value) { return wiped_text(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }

} // namespace

// A reply still pending here is answered with the INTERNAL error before its channel is
// overwritten. The moved-from object is left empty, so its destructor sends nothing.
Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (send_)
            send_(false, unanswered());
        send_ = std::exchange(other.send_, nullptr);
        send_secret_ = std::exchange(other.send_secret_, nullptr);
    }
    return *this;
}

Reply::~Reply() {
    if (send_)
        send_(false, unanswered());
}

void Reply::resolve(Json value) {
    // Emptying send_ before the call limits a Reply to one answer: a second resolve or reject
    // finds it null and does nothing, and so does the destructor.
    if (auto send = std::exchange(send_, nullptr))
        send(true, text_of(value));
}

void Reply::resolve_text(std::string json) {
    if (auto send = std::exchange(send_, nullptr))
        send(true, wiped_text(std::move(json)));
}

void Reply::resolve_text(const SecretString& json) {
    if (auto send = std::exchange(send_, nullptr))
        send(true, json);
}

void Reply::resolve_secret_text(SecretString json) {
    // send_ alone decides whether an answer is still due; without a secret channel the text goes
    // through send_.
    auto secret = std::exchange(send_secret_, nullptr);
    if (auto send = std::exchange(send_, nullptr))
        (secret ? secret : send)(true, json);
}

void Reply::reject(Json error) {
    if (auto send = std::exchange(send_, nullptr))
        send(false, text_of(error));
}

void Reply::reject_text(std::string text) {
    // The text becomes a JSON string, so it is sent quoted and escaped.
    if (auto send = std::exchange(send_, nullptr))
        send(false, text_of(Json(std::move(text))));
}

std::string unknown_command_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

} // namespace kesra::shell
