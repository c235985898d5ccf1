// The foundation of every window: mounting under the policy, the theme follower, the tokens, the
// translucent variant and reduced motion. Each spec runs in both engines and both languages.
import assert from "node:assert/strict";
import { DEADLINE_MS } from "../page.js";

const LABELS = ["main", "quick", "list", "identify", "progress"];

// [token, light, dark] as the style sheet's hexadecimal values.
const TOKENS = [
  ["background", "#f9fafb", "#0d0f15"],
  ["foreground", "#131922", "#eff2f5"],
  ["surface", "#ffffff", "#161a20"],
  ["surface-2", "#f1f4f6", "#1e2229"],
  ["popover", "#ffffff", "#181c22"],
  ["muted", "#edf0f4", "#23272d"],
  ["muted-foreground", "#626975", "#989fa8"],
  ["border", "#dadee3", "#ffffff17"],
  ["input", "#d3d8de", "#ffffff24"],
  ["accent", "#0081e9", "#3ea3ff"],
  ["accent-strong", "#006dd0", "#68b7ff"],
  ["accent-foreground", "#fcfcfc", "#090d16"],
  ["accent-soft", "#0081e91f", "#3ea3ff29"],
  ["ring", "#0081e98c", "#3ea3ff99"],
  ["success", "#1c985a", "#4bc680"],
  ["success-soft", "#1c985a24", "#4bc68029"],
  ["warning", "#d98b09", "#f2af48"],
  ["warning-soft", "#e99b2a29", "#f2af4829"],
  ["danger", "#db2b33", "#ff645f"],
  ["danger-soft", "#db2b331f", "#ff645f29"],
];

function rgba(hex) {
  const h = hex.slice(1);
  const n = (i) => parseInt(h.slice(i, i + 2), 16);
  return [n(0), n(2), n(4), h.length === 8 ? n(6) : 255];
}

// Paints each token through the engine's colour pipeline and reads the pixel back: the CIELAB
// values and the hexadecimal ones must give (nearly) the same colour.
function paintTokens(names) {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const probe = document.createElement("div");
  document.body.appendChild(probe);
  const out = {};
  for (const name of names) {
    probe.style.backgroundColor = `var(--${name})`;
    const computed = getComputedStyle(probe).backgroundColor;
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = computed;
    ctx.fillRect(0, 0, 1, 1);
    out[name] = { computed, pixel: [...ctx.getImageData(0, 0, 1, 1).data] };
  }
  probe.remove();
  return out;
}

// The token values the sheet declares on the root, outside and inside the CIELAB feature query.
function declaredTokens(names) {
  const out = { plain: {}, lab: {} };
  const walk = (rules, inSupports) => {
    for (const rule of rules) {
      if (rule.cssRules && !rule.selectorText) walk(rule.cssRules, inSupports || rule instanceof CSSSupportsRule);
      if (!rule.selectorText) continue;
      const mode = { ":root": "light", ":root.dark": "dark" }[rule.selectorText];
      if (!mode) continue;
      for (const name of names) {
        const value = rule.style.getPropertyValue(`--${name}`).trim();
        if (value) (inSupports ? out.lab : out.plain)[`${mode} ${name}`] = value;
      }
    }
  };
  for (const sheet of document.styleSheets) walk(sheet.cssRules, false);
  return out;
}

function longHex(value) {
  const v = value.toLowerCase();
  return v.length === 4 ? "#" + [...v.slice(1)].map((c) => c + c).join("") : v;
}

function assertColour(name, got, hex) {
  const want = rgba(hex);
  const alpha = want[3] / 255;
  assert.ok(Math.abs(got[3] - want[3]) <= 2, `${name}: alpha ${got[3]} for ${hex}`);
  // The CIELAB values reach slightly outside sRGB, and canvas keeps premultiplied pixels, so
  // faint colours come back coarse: "nearly the same" colour.
  const tolerance = 16 + Math.ceil(1.5 / alpha);
  for (let i = 0; i < 3; i++) {
    assert.ok(Math.abs(got[i] - want[i]) <= tolerance, `${name}: ${got} for ${hex}`);
  }
}

// A swatch of every token over the page, for the screenshot sheet.
function showSwatches(names) {
  document.getElementById("token-swatches")?.remove();
  const grid = document.createElement("div");
  grid.id = "token-swatches";
  grid.style.cssText = "position:fixed;inset:0;display:grid;grid-template-columns:repeat(4,1fr);gap:6px;padding:8px;background:var(--background)";
  for (const name of names) {
    const cell = document.createElement("div");
    cell.style.cssText = `background:var(--${name});border:1px solid var(--border);border-radius:6px;padding:4px;font:11px monospace;color:var(--foreground)`;
    cell.textContent = name;
    grid.appendChild(cell);
  }
  document.body.appendChild(grid);
}

// Opens the main window as a new window would: with `kept` in storage (null for nothing kept) and
// the settings' theme agreeing with it, since the settings load applies theirs.
async function openWithKept(page, lang, kept) {
  await page.goto({ lang, scenario: `theme-${kept ?? "system"}` });
  await page.eval((k) => (k === null ? localStorage.removeItem("kesrazip.theme") : localStorage.setItem("kesrazip.theme", k)), kept);
  await page.reload();
  return page.eval(() => ({
    dark: document.documentElement.classList.contains("dark"),
    scheme: document.documentElement.style.colorScheme,
    sent: window.__kesraTest.fake.callsOf("plugin:window|set_theme").map((c) => c.args.value),
  }));
}

const forgetTheme = (page) => page.eval(() => localStorage.removeItem("kesrazip.theme"));

function mountAnimated() {
  const make = (cls) => {
    const el = document.createElement("div");
    el.className = cls;
    document.body.appendChild(el);
    const name = getComputedStyle(el).animationName;
    el.remove();
    return name;
  };
  return { pulse: make("ring-pulse"), bar: make("indeterminate-bar"), countdown: make("countdown-bar") };
}

export default [
  {
    name: "mounts every root under the policy",
    async run(page, { lang, shot }) {
      for (const label of LABELS) {
        await page.goto({ label, lang });
        const root = await page.eval(() => document.querySelector("[data-root]")?.getAttribute("data-root"));
        assert.equal(root, label);
        await shot(`root-${label}`);
      }
      assert.deepEqual(await page.axe(), []);
    },
  },
  {
    name: "an injected inline script does not run",
    async run(page, { lang }) {
      await page.goto({ lang });
      const probe = await page.eval(
        (deadline) =>
          new Promise((resolve) => {
            // The refusal is reported on a later turn; a script let through has run at once.
            document.addEventListener("securitypolicyviolation", () => resolve({ ran: window.__inlineProbe === 1, refused: true }));
            const s = document.createElement("script");
            s.textContent = "window.__inlineProbe = 1";
            document.head.appendChild(s);
            setTimeout(() => resolve({ ran: window.__inlineProbe === 1, refused: false }), deadline);
          }),
        DEADLINE_MS,
      );
      assert.deepEqual(probe, { ran: false, refused: true });
    },
  },
  {
    name: "follows a dark system and tells the window no theme",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      const state = await openWithKept(page, lang, null);
      assert.deepEqual(state, { dark: true, scheme: "dark", sent: [null] });
      await shot("root-main");
    },
  },
  {
    name: "applies the kept mode at mount",
    async run(page, { lang, shot }) {
      const state = await openWithKept(page, lang, "dark");
      assert.deepEqual(state, { dark: true, scheme: "dark", sent: ["dark"] });
      await shot("kept", "dark");
      await forgetTheme(page);
    },
  },
  {
    name: "switches without transitions and sends null for system",
    async run(page, { lang }) {
      await page.goto({ lang });
      const result = await page.eval(
        (deadline) =>
          new Promise((resolve) => {
            const el = document.createElement("div");
            el.style.transition = "background-color 5s linear";
            el.style.backgroundColor = "var(--background)";
            document.body.appendChild(el);
            const before = getComputedStyle(el).backgroundColor;
            const { theme, fake } = { theme: window.__kesraTest.app.theme, fake: window.__kesraTest.fake };
            theme.set("dark");
            const probe = document.createElement("div");
            probe.style.backgroundColor = "var(--background)";
            document.body.appendChild(probe);
            const during = getComputedStyle(el).backgroundColor;
            const target = getComputedStyle(probe).backgroundColor;
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                theme.set("light");
                theme.set("system");
                // The freeze goes a few frames after the last switch; a busy engine may take longer.
                const frozenNow = () =>
                  [...document.head.querySelectorAll("style")].some((s) => s.textContent.includes("transition:none"));
                const until = performance.now() + deadline;
                const settle = (done) => (frozenNow() && performance.now() < until ? setTimeout(() => settle(done), 20) : done());
                settle(() => {
                  resolve({
                    changed: before !== target,
                    during,
                    target,
                    frozen: frozenNow(),
                    restored: getComputedStyle(el).transitionDuration,
                    sent: fake.callsOf("plugin:window|set_theme").map((c) => c.args.value),
                  });
                  el.remove();
                  probe.remove();
                });
              }),
            );
          }),
        DEADLINE_MS,
      );
      assert.ok(result.changed);
      assert.equal(result.during, result.target);
      assert.equal(result.frozen, false);
      assert.equal(result.restored, "5s");
      assert.deepEqual(result.sent, [null, "dark", "light", null]);
      await forgetTheme(page);
    },
  },
  {
    name: "runs the ring pulse only without reduced motion",
    async run(page, { lang }) {
      await page.goto({ lang });
      assert.deepEqual(await page.eval(mountAnimated), {
        pulse: "ring-pulse",
        bar: "indeterminate",
        countdown: "countdown",
      });
    },
  },
  {
    name: "reduced motion stops the ring pulse and nothing else",
    variant: { reducedMotion: true },
    async run(page, { lang }) {
      await page.goto({ lang });
      assert.deepEqual(await page.eval(mountAnimated), { pulse: "none", bar: "indeterminate", countdown: "countdown" });
    },
  },
  {
    name: "token colours in light and dark",
    async run(page, { lang, shot }) {
      await page.goto({ lang });
      const names = TOKENS.map(([n]) => n);
      const declared = await page.eval(declaredTokens, names);
      for (const [name, light, dark] of TOKENS) {
        assert.equal(longHex(declared.plain[`light ${name}`] ?? ""), light, `light ${name}`);
        assert.equal(longHex(declared.plain[`dark ${name}`] ?? ""), dark, `dark ${name}`);
        assert.match(declared.lab[`light ${name}`] ?? "", /^lab\(/, `light ${name} in CIELAB`);
        assert.match(declared.lab[`dark ${name}`] ?? "", /^lab\(/, `dark ${name} in CIELAB`);
      }
      for (const [mode, column] of [
        ["light", 1],
        ["dark", 2],
      ]) {
        await page.eval((m) => window.__kesraTest.app.theme.set(m), mode);
        const painted = await page.eval(paintTokens, names);
        const labSupported = await page.eval(() => CSS.supports("color", "lab(0% 0 0)"));
        for (const row of TOKENS) {
          const { computed, pixel } = painted[row[0]];
          if (labSupported) assert.match(computed, /^lab\(/, `${row[0]} keeps its CIELAB value`);
          assertColour(`${mode} ${row[0]}`, pixel, row[column]);
        }
        await page.eval(showSwatches, names);
        await shot("tokens", mode);
        await page.eval(() => document.getElementById("token-swatches").remove());
      }
      await forgetTheme(page);
    },
  },
  {
    name: "mica makes the page background transparent",
    async run(page, { lang, shot }) {
      await page.goto({ lang });
      for (const mode of ["light", "dark"]) {
        const state = await page.eval((m) => {
          window.__kesraTest.app.theme.set(m);
          const root = document.documentElement;
          const read = () => {
            const probe = document.createElement("div");
            probe.style.backgroundColor = "var(--surface)";
            document.body.appendChild(probe);
            const surface = getComputedStyle(probe).backgroundColor;
            probe.remove();
            return { body: getComputedStyle(document.body).backgroundColor, surface };
          };
          root.setAttribute("data-effects", "none");
          const none = read();
          root.setAttribute("data-effects", "mica");
          const mica = read();
          return { none, mica };
        }, mode);
        const alpha = (c) => {
          const m = c.match(/[/,]\s*([\d.]+)\)$/);
          return m ? Number(m[1]) : 1;
        };
        assert.equal(alpha(state.none.body), 1, `${mode}: opaque without effects (${state.none.body})`);
        assert.equal(alpha(state.mica.body), 0, `${mode}: transparent with mica (${state.mica.body})`);
        assert.ok(alpha(state.mica.surface) > 0.5 && alpha(state.mica.surface) < 0.8, state.mica.surface);
        await shot("mica", mode);
        await page.eval(() => document.documentElement.setAttribute("data-effects", "none"));
      }
      await forgetTheme(page);
    },
  },
];
