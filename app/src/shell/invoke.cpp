// The invoke bridge: the page's script, run at document start in the top frame of each view, posts
// {cmd, args, token, n} (n numbers the page load's calls) to the view's own content manager; the
// answer goes back as JSON text, once. At its start the script also posts {keys, token}, its half of
// the key exchange of sealed_fields.hpp; secret fields and secret answers then travel sealed. The
// shell's own commands are served here, the rest by the program's handler.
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

// The page's side of the bridge, run at document start in the top frame. Its handler, the view's
// token and label, the table of secret fields and the key's context are written in by us when the
// view is made (bridge_script).
constexpr std::string_view kBridgeScript = R"JS(
(() => {
  const handler = HANDLER;
  // Answers come as JSON text: a text crosses to the page far faster than the object it holds.
  const parse = JSON.parse;
  // Secrets cross to the window sealed under a key of this page load alone (the private half never
  // leaves WebCrypto); the table names each command's secret fields by their path of keys.
  const secrets = SECRETS;
  const subtle = window.crypto && window.crypto.subtle;
  const random = subtle && window.crypto.getRandomValues.bind(window.crypto);
  const encrypt = subtle && subtle.encrypt.bind(subtle);
  const decrypt = subtle && subtle.decrypt.bind(subtle);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder('utf-8', {fatal: true});
  const b64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  };
  const unb64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const aad = (parts, n) => encoder.encode(parts.join('\n') + '\n' + n);
  // The public key goes out before any call, so that the window numbers this page load's calls
  // from the first; the calls that carry no secret need not wait for the answer.
  const offered = (async () => {
    if (!subtle) throw new Error('WebCrypto is not available on this page');
    const pair = await subtle.generateKey({name: 'ECDH', namedCurve: 'P-256'}, false, ['deriveBits']);
    const ours = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
    return {pair, ours, answer: handler.postMessage({keys: b64(ours), token: TOKEN})};
  })().catch((e) => {
    handler.postMessage({keys: null, token: TOKEN}).catch(() => {});
    throw e;
  });
  const keyed = offered.then(async ({pair, ours, answer}) => {
    const r = parse(await answer);
    if (!r.ok) throw new Error(String(r.error));
    const theirs = unb64(r.value);
    const peer = await subtle.importKey('raw', theirs, {name: 'ECDH', namedCurve: 'P-256'}, false, []);
    const bits = new Uint8Array(await subtle.deriveBits({name: 'ECDH', public: peer}, pair.privateKey, 256));
    const base = await subtle.importKey('raw', bits, 'HKDF', false, ['deriveKey']);
    bits.fill(0);
    const salt = new Uint8Array(ours.length + theirs.length);
    salt.set(ours);
    salt.set(theirs, ours.length);
    return subtle.deriveKey({name: 'HKDF', hash: 'SHA-256', salt, info: encoder.encode(CONTEXT)}, base,
                            {name: 'AES-GCM', length: 256}, false, ['encrypt', 'decrypt']);
  });
  keyed.catch(() => {});
  const unsealable = (e) => 'the page cannot seal its secrets: ' + String(e && e.message);
  const seal = async (key, text, data) => {
    const iv = random(new Uint8Array(12));
    const plain = encoder.encode(text);
    const body = new Uint8Array(await encrypt({name: 'AES-GCM', iv, additionalData: data}, key, plain));
    plain.fill(0);
    const out = new Uint8Array(iv.length + body.length);
    out.set(iv);
    out.set(body, iv.length);
    return b64(out);
  };
  const open = async (sealed, data) => {
    const key = await keyed;
    const bytes = unb64(sealed);
    const plain = new Uint8Array(await decrypt({name: 'AES-GCM', iv: bytes.subarray(0, 12), additionalData: data},
                                               key, bytes.subarray(12)));
    const text = decoder.decode(plain);
    plain.fill(0);
    return parse(text);
  };
  // The secret fields of the call (its own copy of the arguments) sealed in place. A secret that is
  // no string is refused here, as the door would refuse it, so that it never leaves the page.
  const sealArgs = async (cmd, args, n) => {
    const paths = Object.prototype.hasOwnProperty.call(secrets, cmd) ? secrets[cmd] : [];
    let key = null;
    for (const path of paths) {
      const where = 'invalid args `' + path[0] + '` for command `' + cmd + '`: ';
      let holder = args;
      for (let i = 0; i + 1 < path.length && holder !== undefined && holder !== null; i++) {
        if (typeof holder !== 'object' || Array.isArray(holder)) throw where + 'expected an object';
        holder = holder[path[i]];
      }
      if (holder === undefined || holder === null) continue;
      if (typeof holder !== 'object' || Array.isArray(holder)) throw where + 'expected an object';
      const leaf = path[path.length - 1];
      const value = holder[leaf];
      if (value === undefined || value === null) continue;
      if (typeof value !== 'string') throw where + (path.length > 1 ? '`' + leaf + '` ' : '') + 'expected a string';
      if (!key) key = await keyed.catch((e) => { throw unsealable(e); });
      holder[leaf] = {sealed: await seal(key, value, aad(['call', cmd, leaf], n))};
    }
  };
  let calls = 0;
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
      message = {cmd: String(cmd), args: args === undefined ? {} : plain(args, 0, new Set()), token: TOKEN, n: ++calls};
    } catch (e) {
      const text = e instanceof TypeError && String(e.message).startsWith('arguments cannot be sent: ')
        ? e.message : 'arguments cannot be sent: ' + String(e && e.message);
      return Promise.reject(text);
    }
    return (async () => {
      await offered.catch(() => {});
      await sealArgs(message.cmd, message.args, message.n);
      const r = parse(await handler.postMessage(message));
      if (typeof r.sealed === 'string')
        return open(r.sealed, aad(['answer', message.cmd], message.n)).catch((e) => { throw unsealable(e); });
      if (!r.ok) throw r.error;
      return r.value;
    })();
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
        [pending](bool ok, SecretString payload) {
            send_text(pending, ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)", payload.view());
        },
        [pending](bool, SecretString payload) { send_sealed(pending, payload); });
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

std::string bridge_script(std::string_view handler, std::string_view token, std::string_view label,
                          std::string_view secret_fields) {
    std::string script(kBridgeScript);
    const std::pair<std::string_view, std::string> words[] = {
        {"HANDLER", std::string(handler)},
        {"TOKEN", Json(token).dump()},
        {"LABEL", Json(label).dump()},
        {"SECRETS", std::string(secret_fields)},
        {"CONTEXT", Json(kSealContext).dump()},
    };
    for (const auto& [word, value] : words) {
        for (auto at = script.find(word); at != std::string::npos; at = script.find(word, at + value.size()))
            script.replace(at, word.size(), value);
    }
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
