// The window shell's bridge script (src/shell/bridge.js, which the program compiles in and injects
// into every view) over a stand-in for the window's message handler that plays the window's half of
// the key exchange with WebCrypto: every secret field leaves the page sealed, for its own command,
// field and call; secret answers come back sealed and open in the page; a secret that is no string
// is refused before it is sent; a new page load makes a new key. The window's own half is tested in
// C++ and in the real window (FrontendSmoke).
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { installBridge } from "../../../../src/shell/bridge.js";

const SHELL = new URL("../../../../src/shell/", import.meta.url);

function between(text, start, end, what) {
  const at = text.indexOf(start);
  const stop = at < 0 ? -1 : text.indexOf(end, at + start.length);
  if (stop < 0) throw new Error(`no ${what} in the shell's source`);
  return text.slice(at + start.length, stop);
}

// The table the program hands the bridge holds every secret field; these are the calls below.
const SECRETS = {
  backup_export: [["passphrase"]],
  compress_start: [["opts", "manual_password"]],
  lock_enable: [["passcode"], ["confirm"]],
  strength_for_password: [["password"]],
};
const CONTEXT = between(readFileSync(new URL("sealed_fields.hpp", SHELL), "utf8"), 'kSealContext = "', '"', "context");

// As the shell installs it: in a scope of its own, with the view's values.
function bridgeSource() {
  const values = ["window.__sealProbe.handler", ...["probe-token", "main", SECRETS, CONTEXT].map((v) => JSON.stringify(v))];
  return `(() => {\n${installBridge}\ninstallBridge(${values.join(", ")});\n})();`;
}

// The window's half: it records every message as the text that would cross, answers the key with
// its own, opens each sealed field by the table (and tries it under another field's name, which
// must fail), and answers password_reveal with a sealed text.
function probeSource(secrets, context, answer) {
  return `(() => {
    const subtle = crypto.subtle;
    const enc = new TextEncoder();
    const b64 = (b) => btoa(String.fromCharCode(...b));
    const unb64 = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0));
    const aad = (parts, n) => enc.encode(parts.join("\\n") + "\\n" + n);
    const secrets = ${JSON.stringify(secrets)};
    const probe = { messages: [], opened: [], crossed: [], answers: [], keys: [], key: null };
    const open = async (sealed, parts, n) => {
      const bytes = unb64(sealed);
      const plain = await subtle.decrypt({ name: "AES-GCM", iv: bytes.subarray(0, 12), additionalData: aad(parts, n) }, probe.key, bytes.subarray(12));
      return new TextDecoder().decode(plain);
    };
    // Message by message, in the order they came, as the window takes them.
    let queue = Promise.resolve();
    probe.handler = {
      postMessage(m) {
        probe.messages.push(JSON.stringify(m));
        const answer = queue.then(() => take(m));
        queue = answer.catch(() => {});
        return answer;
      },
    };
    const take = async (m) => {
      if ("keys" in m) {
        probe.keys.push(m.keys);
        const pair = await subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]);
        const ours = new Uint8Array(await subtle.exportKey("raw", pair.publicKey));
        const theirs = unb64(m.keys);
        const peer = await subtle.importKey("raw", theirs, { name: "ECDH", namedCurve: "P-256" }, false, []);
        const bits = await subtle.deriveBits({ name: "ECDH", public: peer }, pair.privateKey, 256);
        const base = await subtle.importKey("raw", bits, "HKDF", false, ["deriveKey"]);
        const salt = new Uint8Array(theirs.length + ours.length);
        salt.set(theirs);
        salt.set(ours, theirs.length);
        probe.key = await subtle.deriveKey({ name: "HKDF", hash: "SHA-256", salt, info: enc.encode(${JSON.stringify(context)}) },
          base, { name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
        return JSON.stringify({ ok: true, value: b64(ours) });
      }
      const paths = secrets[m.cmd] ?? [];
      for (const path of paths) {
        const value = path.reduce((v, k) => (v == null ? v : v[k]), m.args);
        if (value == null) continue;
        const leaf = path[path.length - 1];
        probe.opened.push({ cmd: m.cmd, path: path.join("."), text: await open(value.sealed, ["call", m.cmd, leaf], m.n) });
        const crossed = await open(value.sealed, ["call", m.cmd, leaf + "x"], m.n).then(() => "opened", () => "refused");
        probe.crossed.push(crossed);
      }
      let out = JSON.stringify({ ok: true, value: null });
      if (m.cmd === "password_reveal") {
        const iv = crypto.getRandomValues(new Uint8Array(12));
        const body = new Uint8Array(await subtle.encrypt({ name: "AES-GCM", iv, additionalData: aad(["answer", m.cmd], m.n) },
          probe.key, enc.encode(JSON.stringify(${JSON.stringify(answer)}))));
        const all = new Uint8Array(12 + body.length);
        all.set(iv);
        all.set(body, 12);
        out = JSON.stringify({ ok: true, sealed: b64(all) });
      }
      probe.answers.push(out);
      return out;
    };
    window.__sealProbe = probe;
  })();`;
}

async function calls(m) {
  const invoke = window.__kesraInvoke;
  const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: typeof e === "string" ? e : String(e) }));
  const results = await Promise.all([
    settle(invoke("backup_export", { path: "/tmp/x.kesrabackup", passphrase: m[0] })),
    settle(invoke("compress_start", { paths: ["/tmp/a"], opts: { mode: "manual", manual_password: m[1], note: "a plain note" } })),
    settle(invoke("lock_enable", { method: "passcode", passcode: m[2], confirm: m[3] })),
    settle(invoke("strength_for_password", { password: [m[4]] })),
    settle(invoke("compress_start", { paths: ["/tmp/a"], opts: ["manual", m[5]] })),
    settle(invoke("password_reveal", { id: "x" })),
    settle(invoke("app_locale", {})),
    settle(invoke("compress_start", { paths: ["/tmp/a"], opts: { mode: "random", manual_password: null } })),
  ]);
  const probe = window.__sealProbe;
  return { results, messages: probe.messages, opened: probe.opened, crossed: probe.crossed, answers: probe.answers, keys: probe.keys };
}

async function loadBridge(page, answer) {
  await page.inject(probeSource(SECRETS, CONTEXT, answer));
  await page.inject(bridgeSource());
}

export default [
  {
    name: "the bridge seals every secret it sends and opens the secret answers",
    async run(page, { lang }) {
      await page.goto({ lang });
      const seed = randomBytes(9).toString("hex");
      const markers = Array.from({ length: 7 }, (_, i) => `kz-seal-${seed}-${i}`);
      await loadBridge(page, markers[6]);
      const r = await page.eval(calls, markers);

      const crossed = [...r.messages, ...r.answers].join("\n");
      for (const marker of markers) assert.ok(!crossed.includes(marker), `${marker} crossed in the clear:\n${crossed}`);
      // Only the secrets are sealed: the rest of a call goes as it was.
      assert.ok(crossed.includes("a plain note"));

      const first = JSON.parse(r.messages[0]);
      assert.equal(typeof first.keys, "string", "the key goes out before any call");
      assert.equal(first.token, "probe-token");
      const numbers = r.messages.slice(1).map((m) => JSON.parse(m).n);
      assert.equal(new Set(numbers).size, numbers.length, `every call has a number of its own: ${numbers}`);

      assert.deepEqual(
        r.opened.sort((a, b) => a.text.localeCompare(b.text)),
        [
          { cmd: "backup_export", path: "passphrase", text: markers[0] },
          { cmd: "compress_start", path: "opts.manual_password", text: markers[1] },
          { cmd: "lock_enable", path: "passcode", text: markers[2] },
          { cmd: "lock_enable", path: "confirm", text: markers[3] },
        ],
      );
      assert.deepEqual(r.crossed, ["refused", "refused", "refused", "refused"], "a value sealed for one field opens in no other");

      const [exported, compressed, locked, strength, arrayOpts, revealed, locale, noPassword] = r.results;
      for (const ok of [exported, compressed, locked, locale, noPassword]) assert.deepEqual(ok, { ok: true, v: null });
      assert.deepEqual(strength, { ok: false, e: "invalid args `password` for command `strength_for_password`: expected a string" });
      assert.deepEqual(arrayOpts, { ok: false, e: "invalid args `opts` for command `compress_start`: expected an object" });
      assert.deepEqual(revealed, { ok: true, v: markers[6] });
      const sent = r.messages.slice(1).map((m) => JSON.parse(m).cmd);
      assert.equal(sent.filter((c) => c === "strength_for_password").length, 0, "a refused secret is never posted");
      assert.equal(sent.length, 6);

      // A new page load makes a key of its own.
      await page.reload();
      await loadBridge(page, markers[6]);
      const again = await page.eval(() => window.__kesraInvoke("app_locale", {}).then(() => window.__sealProbe.keys));
      assert.equal(again.length, 1);
      assert.notEqual(again[0], r.keys[0]);
    },
  },
];
