// The invoke bridge: the page's script, run at document start in the top frame of each view, posts
// {cmd, args, token} to the view's own content manager; the answer goes back as JSON text, once.
// The shell's own commands are served here, the rest by the program's handler.
#include <cstring>

#include "kesra/secret.hpp"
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

// The page's side of the bridge, run at document start in the top frame. The label is written in
// by us when the view is made.
constexpr std::string_view kBridgeScript = R"JS(
(() => {
  const handler = window.webkit.messageHandlers.kesra;
  // Answers come as JSON text: a text crosses to the page far faster than the object it holds.
  const parse = JSON.parse;
  // The arguments become plain JSON here, so that a value the message cannot carry (a function, a
  // cycle, a DOM node, a lone surrogate, nesting without end) is refused at once instead of
  // leaving a call that never settles.
  const maxDepth = 256;
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const refuse = (what) => { throw new TypeError('arguments cannot be sent: ' + what); };
  const plain = (v, depth, above) => {
    switch (typeof v) {
      case 'string':
        if (loneSurrogate.test(v)) refuse('a text with a lone surrogate');
        return v;
      case 'number':
      case 'boolean':
        return v;
      case 'undefined':
        return undefined;
      case 'object':
        break;
      default:
        refuse('a ' + typeof v);
    }
    if (v === null) return null;
    if (depth >= maxDepth) refuse('nested deeper than ' + maxDepth);
    if (above.has(v)) refuse('a cycle');
    above.add(v);
    let out;
    if (Array.isArray(v)) {
      out = [];
      for (let i = 0; i < v.length; i++) {
        const item = plain(v[i], depth + 1, above);
        out.push(item === undefined ? null : item);
      }
    } else if (typeof v.toJSON === 'function') {
      out = plain(v.toJSON(), depth + 1, above);
    } else {
      if (typeof Node === 'function' && v instanceof Node) refuse('a DOM node');
      // Other objects go as JSON takes them: their own enumerable members.
      out = {};
      for (const key of Object.keys(v)) {
        if (loneSurrogate.test(key)) refuse('a key with a lone surrogate');
        const item = plain(v[key], depth + 1, above);
        if (item !== undefined) out[key] = item;
      }
    }
    above.delete(v);
    return out;
  };
  const invoke = (cmd, args) => {
    let message;
    try {
      message = {cmd: String(cmd), args: args === undefined ? {} : plain(args, 0, new Set()), token: TOKEN};
    } catch (e) {
      const text = e instanceof TypeError && String(e.message).startsWith('arguments cannot be sent: ')
        ? e.message : 'arguments cannot be sent: ' + String(e && e.message);
      return Promise.reject(text);
    }
    return handler.postMessage(message).then((answer) => {
      const r = parse(answer);
      return r.ok ? r.value : Promise.reject(r.error);
    });
  };
  const listeners = new Map();
  const events = {
    listen(event, fn) {
      return invoke('plugin:event|listen', {event}).then((id) => {
        listeners.set(id, {event, fn});
        return id;
      });
    },
    unlisten(id) {
      listeners.delete(id);
      return invoke('plugin:event|unlisten', {id});
    },
    dispatch(batch) {
      for (const [event, payload] of batch) {
        for (const l of [...listeners.values()]) {
          if (l.event === event) {
            try { l.fn({event, payload}); } catch (e) { console.error(e); }
          }
        }
      }
    },
  };
  Object.defineProperty(window, '__kesraLabel', {value: LABEL, enumerable: true});
  Object.defineProperty(window, '__kesraInvoke', {value: invoke, enumerable: true});
  Object.defineProperty(window, '__kesraEvents', {value: events, enumerable: true});
})();
)JS";

Reply make_reply(Window& w, WebKitScriptMessageReply* reply, JSCContext* context) {
    auto pending = std::make_shared<PendingReply>(
        PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), w.label});
    w.in_flight.push_back(pending);
    return Reply([pending](bool ok, SecretString payload) {
        const std::string_view head = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
        auto text = std::make_shared<SecretString>();
        text->reserve(head.size() + payload.size() + 1);
        text->append(head);
        text->append(payload.view());
        text->append("}");
        run_on_main([pending, text] { settle(*pending, *text); });
    });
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
    InvokeCall call;
    call.label = label;
    call.reply = make_reply(*w, reply, context);
    if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        call.reply.reject_text("an invoke call needs a command name");
        return TRUE;
    }
    call.command = parsed["cmd"].get<std::string>();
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

void invoke_bridge_install(Window& w) {
    w.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content, "kesra", nullptr);
    // The label as user data is ours: the page cannot change which window it speaks for.
    g_signal_connect_data(w.content, "script-message-with-reply-received::kesra", G_CALLBACK(on_invoke),
                          g_strdup(w.label.c_str()), [](gpointer data, GClosure*) { g_free(data); },
                          static_cast<GConnectFlags>(0));
    std::string script(kBridgeScript);
    gchar* token = g_uuid_string_random();
    w.token = token;
    g_free(token);
    script.replace(script.find("TOKEN"), 5, Json(w.token).dump());
    script.replace(script.find("LABEL"), 5, Json(w.label).dump());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, user_script);
    webkit_user_script_unref(user_script);
}

} // namespace kesra::shell::internal
