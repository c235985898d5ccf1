// The invoke bridge: the page's script, run at document start in the top frame of each view, posts
// {cmd, args, token, n} (n numbers the page load's calls) to the view's own content manager; the
// answer goes back as JSON text, once. At its start the script also posts {keys, token}, its half of
// the key exchange of sealed_fields.hpp; secret fields and secret answers then travel sealed. The
// shell's own commands are served here, the rest by the program's handler.
#include <cstring>

#include "kesra/secret.hpp"
#include "shell/bridge_js.hpp"
#include "shell/internal.hpp"
#include "shell/wiping_json.hpp"

namespace kesra::shell::internal {

// The page's answer: the JSON text of {ok, value} or {ok: false, error}, made in the sender's own
// context; the bridge script parses it.
// Answers the call once; later answers (after the page's process ended) are dropped. The text goes
// wiped (SecretString) once WebKit holds its own copy.
void settle(PendingReply& pending, const SecretString& text) {
    if (pending.answered)
        return;
    pending.answered = true;
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    if (value)
        g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
    if (Window* w = find_window(pending.label))
        std::erase_if(w->in_flight, [&](const auto& p) { return p.get() == &pending; });
}

namespace {

std::shared_ptr<PendingReply> make_pending(Window& w, WebKitScriptMessageReply* reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(context));
    pending->label = w.label;
    w.in_flight.push_back(pending);
    return pending;
}

void send_text(const std::shared_ptr<PendingReply>& pending, std::string_view head, std::string_view payload,
               std::string_view tail = "}") {
    auto text = std::make_shared<SecretString>();
    text->reserve(head.size() + payload.size() + tail.size());
    text->append(head);
    text->append(payload);
    text->append(tail);
    run_on_main([pending, text] { settle(*pending, *text); });
}

// A secret answer leaves sealed, or not at all.
void send_sealed(const std::shared_ptr<PendingReply>& pending, const SecretString& payload) {
    if (pending->key) {
        if (auto sealed = pending->key->seal(payload.view(), answer_aad(pending->command, pending->number)))
            return send_text(pending, R"({"ok":true,"sealed":")", *sealed, R"("})");
    }
    send_text(pending, R"({"ok":false,"error":)", R"("the answer cannot be sealed for this page")");
}

Reply make_reply(const std::shared_ptr<PendingReply>& pending) {
    return Reply(
        [pending](bool ok, const SecretString& payload) {
            send_text(pending, ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)", payload.view());
        },
        [pending](bool, const SecretString& payload) { send_sealed(pending, payload); });
}

// The page load's half of the key exchange (null when its page has no WebCrypto): a new key and
// fresh call numbers; the calls of an earlier load no longer open.
void take_keys(Window& w, const Json& keys, const std::shared_ptr<PendingReply>& pending) {
    w.seal_key.reset();
    w.call_numbers = CallNumbers{};
    Reply reply = make_reply(pending);
    if (!keys.is_string()) {
        reply.reject_text("no key was offered");
        return;
    }
    auto agreed = SealKey::agree(keys.get_ref<const std::string&>());
    if (!agreed) {
        reply.reject_text(agreed.error().message());
        return;
    }
    w.seal_key = std::move(agreed->first);
    reply.resolve(Json(std::move(agreed->second)));
}

// Only our page in the view's top frame holds the view's token: the bridge script keeps it in its
// closure, and no other frame gets the script.
bool from_our_top_frame(Window& w, const Json& message) {
    const char* uri = webkit_web_view_get_uri(w.view);
    if (!uri || !std::string_view(uri).starts_with(kOrigin))
        return false;
    const auto token = message.find("token");
    return token != message.end() && token->is_string() && token->get<std::string>() == w.token;
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    const std::string label = static_cast<const char*>(data);
    Window* w = find_window(label);
    JSCContext* context = jsc_value_get_context(message);
    gchar* text = jsc_value_to_json(message, 0);
    Json parsed = json_parse_wiping(text ? text : "");
    // The message may carry a password: its text goes wiped.
    if (text)
        secure_wipe(text, std::strlen(text));
    g_free(text);
    if (!w || !parsed.is_object() || !from_our_top_frame(*w, parsed)) {
        json_wipe(parsed);
        webkit_script_message_reply_return_error_message(reply, "invoke is refused outside our page");
        return TRUE;
    }
    const auto pending = make_pending(*w, reply, context);
    if (parsed.contains("keys")) {
        take_keys(*w, parsed["keys"], pending);
        return TRUE;
    }
    InvokeCall call;
    call.label = label;
    call.reply = make_reply(pending);
    if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        json_wipe(parsed);
        call.reply.reject_text("an invoke call needs a command name");
        return TRUE;
    }
    call.command = parsed["cmd"].get<std::string>();
    const auto number = parsed.find("n");
    if (number == parsed.end() || !number->is_number_unsigned() || !w->call_numbers.take(number->get<std::uint64_t>())) {
        json_wipe(parsed);
        call.reply.reject_text("an invoke call needs a number its page load has not used");
        return TRUE;
    }
    call.seal = CallSeal{w->seal_key, number->get<std::uint64_t>(), true};
    pending->command = call.command;
    pending->number = call.seal.number;
    pending->key = w->seal_key;
    if (parsed.contains("args"))
        call.args = std::move(parsed["args"]);
    if (!call.args.is_object()) {
        call.reply.reject_text("the arguments of command " + call.command + " must be an object");
        return TRUE;
    }
    if (shell_command(call, *w))
        return TRUE;
    const auto& handler = shell().options.on_invoke;
    if (!handler || !handler(call))
        call.reply.reject_text(unknown_command_text(call.command));
    // What no command took (a call of no command, keys no field names) may still hold a secret.
    json_wipe(call.args);
    return TRUE;
}

} // namespace

// The page's side of the bridge (bridge.js) in a scope of its own, so that the page can neither
// call nor replace it, with the values of this view.
std::string bridge_script(std::string_view handler, std::string_view token, std::string_view label,
                          std::string_view secret_fields) {
    std::string script = "(() => {\n";
    script += kBridgeSource;
    script += "installBridge(";
    script += handler;
    script += ", " + Json(token).dump() + ", " + Json(label).dump() + ", ";
    script += secret_fields;
    script += ", " + Json(kSealContext).dump() + ");\n})();\n";
    return script;
}

void invoke_bridge_install(Window& w) {
    w.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content, "kesra", nullptr);
    // The label as user data is ours: the page cannot change which window it speaks for.
    g_signal_connect_data(w.content, "script-message-with-reply-received::kesra", G_CALLBACK(on_invoke),
                          g_strdup(w.label.c_str()), [](gpointer data, GClosure*) { g_free(data); },
                          static_cast<GConnectFlags>(0));
    gchar* token = g_uuid_string_random();
    w.token = token;
    g_free(token);
    const std::string script = bridge_script("window.webkit.messageHandlers.kesra", w.token, w.label,
                                             shell().options.secret_fields);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, user_script);
    webkit_user_script_unref(user_script);
}

} // namespace kesra::shell::internal
