// The page's side of the invoke bridge, run at document start in the top frame of each view: it
// posts {cmd, args, token, n} to the view's message handler and {keys, token} once, its half of the
// key exchange; secret fields leave sealed and secret answers open here. The shell embeds this file
// when the program is built and calls installBridge with the view's handler, its token and label,
// the table of secret fields and the key's context; the page tests import it as it is.
export function installBridge(handler, token, label, secrets, context) {
  // Answers come as JSON text: a text crosses to the page far faster than the object it holds.
  const parse = JSON.parse;
  // Secrets cross to the window sealed under a key of this page load alone (the private half never
  // leaves WebCrypto); `secrets` names each command's secret fields by their path of keys.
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
    return {pair, ours, answer: handler.postMessage({keys: b64(ours), token})};
  })().catch((e) => {
    handler.postMessage({keys: null, token}).catch(() => {});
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
    return subtle.deriveKey({name: 'HKDF', hash: 'SHA-256', salt, info: encoder.encode(context)}, base,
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
      message = {cmd: String(cmd), args: args === undefined ? {} : plain(args, 0, new Set()), token, n: ++calls};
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
  Object.defineProperty(window, '__kesraLabel', {value: label, enumerable: true});
  Object.defineProperty(window, '__kesraInvoke', {value: invoke, enumerable: true});
  Object.defineProperty(window, '__kesraEvents', {value: events, enumerable: true});
}
