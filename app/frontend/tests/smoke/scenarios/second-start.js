// A second start of the program hands its file or folder to the running one.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { check, driver, invoke, LONG_MS, run, screenOf, until, values } from "../harness.js";
import { press, switchToRoot } from "../page.js";
import { secondStart } from "../programs.js";
import { checkFocused, windowTitled } from "../x11.js";

async function identifyScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const file = values.input;
  const name = file.split("/").pop();
  const title = lang === "en" ? `${name} - What is this file?` : `${name} - 何のファイルか調べる`;
  const failed = await secondStart(["--identify", file]);
  check("the second start hands the file over", failed === null, failed);
  const shown = await windowTitled(title);
  check("the identify window is titled after the file", true);
  await checkFocused(shown.id, "the identify window", "identify");
  // Its card, where the driver reaches the window.
  if (await switchToRoot("identify")) {
    await until("the card", () => driver.execute("return document.querySelector('[data-identification]') !== null;"));
    check("the identify window shows the card", true);
  }
}

async function launchScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const dir = values.input;
  const failed = await secondStart(["--compress", dir]);
  check("the second start hands the folder over", failed === null, failed);
  await until(
    "the folder staged in the main window",
    () => driver.execute("return [...document.querySelectorAll('[data-staged-list] [title]')].map((e) => e.getAttribute('title')).includes(arguments[0]);", [dir]),
    LONG_MS,
  );
  check("the folder is staged for compression", true);
}

async function listScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const archive = values.input;
  const name = archive.split("/").pop();
  const listed = await run("7zz", ["l", "-slt", archive], { timeout: 30000 }).then((r) => r.stdout, () => "");
  const want = [...listed.matchAll(/^Path = (.*)$/gm)].map((m) => m[1]).filter((p) => p !== archive).sort();
  const failed = await secondStart(["--list", archive]);
  check("the second start hands the archive over", failed === null, failed);
  const list = await windowTitled(lang === "en" ? `${name} - Contents` : `${name} - 中身を確認`);
  check("the list window is titled after the archive", true);
  await checkFocused(list.id, "the list window", "list");
  check("the driver reaches the list window", await switchToRoot("list"), null);
  let shown = null;
  await until("the entries", async () => {
    shown = await driver.execute("return [...document.querySelectorAll('[data-list-entry] [title]')].map((e) => e.getAttribute('title'));");
    return shown.length === want.length || shown;
  }).catch(() => {});
  const normal = (paths) => paths.map((p) => p.replace(/\/$/, "")).sort();
  check("the list window shows the archive's entries", JSON.stringify(normal(shown ?? [])) === JSON.stringify(normal(want)), { shown, want });
}

async function orgScenario() {
  await until("the frame", async () => (await screenOf()) === "frame");
  const lang = await driver.execute("return document.documentElement.lang;");
  const T = lang === "en"
    ? ["ZIPs without a password cannot be created", "Random passwords are 12 or more characters", "Checking for updates: off"]
    : ["パスワードなしの ZIP を作れない", "ランダムパスワードは 12 桁以上", "更新の確認：しない"];
  const file = join(values.data, "..", "rules.krorg");
  const written = await invoke("org_export", {
    policy: { disallow_no_password: true, min_password_length: 12, disable_update_check: true },
    dest: file,
  });
  check("the back end writes the organisation file", written.ok && existsSync(file), written);
  const policyBefore = await invoke("policy_status");
  const failed = await secondStart(["--org", file]);
  check("the second start hands the file over", failed === null, failed);
  let rules = null;
  await until("the dialog with the file's rules", async () => {
    rules = await driver.execute("return [...document.querySelectorAll('[data-org-preview-rules] li')].map((e) => e.textContent.trim());");
    return rules.length > 0 || rules;
  }).catch(() => {});
  check("--org opens the dialog with the file's rules", JSON.stringify(rules) === JSON.stringify(T), { rules, want: T });
  // No administrator prompt runs here: the back end's refusal becomes the toast.
  await press("[data-org-dialog-apply]");
  let toast = null;
  await until("the error toast", async () => {
    toast = await driver.execute("return document.querySelector('[data-sonner-toast][data-type=error]')?.textContent ?? null;");
    return toast !== null;
  }).catch(() => {});
  const preview = await invoke("org_preview", { path: file });
  const refusal = await invoke("org_apply", { path: file, sha256: preview.value?.sha256 ?? "" });
  const message = refusal.ok ? null : JSON.parse(refusal.error).message;
  check("Apply to this PC shows the back end's error", typeof message === "string" && (toast ?? "").includes(message), { toast, refusal });
  const open = await driver.execute("return document.querySelector('[data-org-dialog]') !== null && document.querySelector('[data-org-dialog-apply]')?.disabled === false;");
  check("the dialog stays open", open === true, open);
  const policyAfter = await invoke("policy_status");
  // The back end's objects come in no fixed order of keys.
  const sorted = (value) => JSON.stringify(value, (_, v) => (v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort()) : v));
  check("nothing is applied", policyAfter.ok && sorted(policyAfter) === sorted(policyBefore), { policyBefore, policyAfter });
  console.log(`the toast: ${toast}`);
}

export const scenarios = {
  identify: identifyScenario,
  launch: launchScenario,
  list: listScenario,
  org: orgScenario,
};
