// The organisation section and the organisation-file dialog: unchanged rules, a rule on and off
// again, the rules editor's values, the distribution texts, export names per language, an apply
// that is cancelled, fails or succeeds; the dialog's preview, ignored names, no rules, a second
// file replacing the first, and a late preview dropped.
import assert from "node:assert/strict";
import { calls, forgetToasts, settle, text, toasts } from "../archive-page.js";


const TEXT = {
  en: {
    inForce: "This is what is applied to this PC now",
    applied: "Applied to this PC",
    fileName: "kesra-zip-organization.krorg",
    filter: "Kesra-ZIP organization settings",
    exported: "Exported",
    noRule: "When you choose a rule, the value to set appears here.",
    install: "sudo apt install ./Kesra-ZIP_<version>_amd64.deb",
    distribute: 'Rules to distribute: ZIPs without a password cannot be created, Time without a check after the identity check: at most 0 s',
    none: "None (the administrator settings on this PC will be removed)",
    ignored: "Some items cannot be used in this version and will not be applied: FutureRule, OtherRule",
    rules: ["ZIPs without a password cannot be created", "Random passwords are 20 or more characters"],
    checking: "Checking…",
    internal: "the administrator command was stopped",
    everyTime: "Every time",
    grace: "Upper limit of the time without a check",
    five: "5 minutes",
  },
  ja: {
    inForce: "この PC に適用済みの内容です",
    applied: "この PC に適用しました",
    fileName: "kesra-zip-組織.krorg",
    filter: "Kesra-ZIP 組織の設定",
    exported: "書き出しました",
    noRule: "ルールを選ぶと、ここに設定する値が出ます。",
    install: "sudo apt install ./Kesra-ZIP_<版>_amd64.deb",
    distribute: "配るルール：パスワードなしの ZIP を作れない、本人確認のあと確認を省く時間：最長 0 秒",
    none: "なし（この PC の管理者の設定は消えます）",
    ignored: "この版では使えない項目があり、適用しません：FutureRule、OtherRule",
    rules: ["パスワードなしの ZIP を作れない", "ランダムパスワードは 20 桁以上"],
    checking: "確認しています…",
    internal: "the administrator command was stopped",
    everyTime: "毎回",
    grace: "確認を省く時間の上限",
    five: "5 分",
  },
};

async function openOrg(page, lang) {
  await page.goto({ lang });
  await page.waitFor("the frame", () => document.querySelector("[data-view]") !== null);
  await page.eval(() => window.__kesraTest.app.page.status.openSettings("org"));
  await page.waitFor("the section", () => document.querySelector("[data-org-settings]") !== null);
  await settle(page);
}

const applyState = (page) =>
  page.eval(() => ({
    disabled: document.querySelector("[data-org-apply]").disabled,
    inForce: document.querySelector("[data-org-in-force]")?.textContent.trim() ?? null,
  }));

const toggle = async (page, key) => {
  await page.click(`[data-org-rule="${key}"]`);
  await settle(page);
};

async function chooseDistribution(page, value) {
  await page.click(`[data-org-distribution] input[value="${value}"]`);
  await settle(page);
}

async function openFile(page, path) {
  await page.eval((p) => (window.__kesraTest.app.page.status.orgFilePath = p), path);
  await settle(page);
}

const ORG_FILES = {
  "/home/u/rules.krorg": { policy: { disallow_no_password: true, min_password_length: 20 }, ignored: ["FutureRule", "OtherRule"] },
  "/home/u/empty.krorg": { policy: {}, ignored: [] },
  "/home/u/newer.krorg": { fails: { code: "INVALID_ARGUMENT", message: "invalid argument: this organisation file is from a newer version" } },
};

export default [
  {
    name: "unchanged rules; a rule on and off again; the editor's values; the distribution texts and the policy content",
    async run(page, { lang, shot }) {
      await openOrg(page, lang);
      assert.deepEqual(await applyState(page), { disabled: true, inForce: TEXT[lang].inForce });
      await shot("org-unchanged");
      assert.deepEqual(await page.axe("[data-org-settings]"), []);
      await toggle(page, "disable_purge");
      assert.deepEqual(await applyState(page), { disabled: false, inForce: null });
      await toggle(page, "disable_purge");
      assert.deepEqual(await applyState(page), { disabled: true, inForce: TEXT[lang].inForce });
      // Shortest length: on gives 16; 5 gives 8, 100 gives 64, empty gives 8.
      await toggle(page, "min_password_length");
      const length = () => page.eval(() => document.querySelector("[data-org-min-length]").value);
      assert.equal(await length(), "16");
      for (const [typed, stored] of [["5", "8"], ["100", "64"], ["", "8"]]) {
        // Set and committed in the page: WebKit's driver does not empty a number field.
        await page.eval((v) => {
          const field = document.querySelector("[data-org-min-length]");
          field.value = v;
          field.dispatchEvent(new Event("change", { bubbles: true }));
        }, typed);
        await settle(page);
        assert.equal(await length(), stored);
      }
      await toggle(page, "min_password_length");
      await page.fill("[data-org-backup]", "    ");
      await page.eval(() => document.querySelector("[data-org-backup]").dispatchEvent(new Event("change", { bubbles: true })));
      await settle(page);
      assert.deepEqual(await applyState(page), { disabled: true, inForce: TEXT[lang].inForce });
      // No rule: no policy content, no summary line; the version is not known yet in the commands.
      await chooseDistribution(page, "gpo");
      assert.equal(await text(page, "[data-org-no-rule]"), TEXT[lang].noRule);
      assert.equal(await page.eval(() => document.querySelector("[data-org-summary]")), null);
      await chooseDistribution(page, "script");
      await page.eval(() => (window.__kesraTest.app.page.status.status = { ...window.__kesraTest.app.page.status.status, version: "" }));
      await settle(page);
      assert.equal(await text(page, "[data-org-box=install] pre"), TEXT[lang].install);
      assert.ok((await text(page, "[data-org-box=import] pre")).endsWith(`/path/to/${TEXT[lang].fileName}`));
      // The grace limit: on selects 300; "Every time" stores 0, which still counts as a rule.
      await toggle(page, "disallow_no_password");
      await toggle(page, "ledger_lock_max_grace_secs");
      assert.equal(
        await page.eval((g) => document.querySelector(`[role=radiogroup][aria-label="${g}"] [aria-checked=true]`)?.textContent.trim(), TEXT[lang].grace),
        TEXT[lang].five,
      );
      await (await page.byRole("radio", TEXT[lang].everyTime)).click();
      await settle(page);
      await chooseDistribution(page, "gpo");
      assert.deepEqual(JSON.parse(await text(page, "[data-org-box=policy] pre")), { DisallowNoPassword: 1, LedgerLockMaxGraceSecs: 0 });
      assert.equal(await text(page, "[data-org-summary]"), TEXT[lang].distribute);
      await shot("org-gpo");
      assert.deepEqual(await page.axe("[data-org-settings]"), []);
    },
  },
  {
    name: "applying: CANCELLED shows nothing, INTERNAL shows the message, success re-reads the policy; export names per language",
    variant: { dark: true },
    async run(page, { lang, shot }) {
      await openOrg(page, lang);
      await toggle(page, "always_verify");
      await forgetToasts(page);
      await page.click("[data-org-apply]");
      await settle(page);
      assert.deepEqual(await toasts(page), []);
      assert.equal((await calls(page, "org_apply_policy")).length, 1);
      await page.eval(() => (window.__kesraTest.fake.state.adminRefusal = { code: "INTERNAL", message: "the administrator command was stopped" }));
      await page.click("[data-org-apply]");
      await settle(page);
      assert.deepEqual(await toasts(page), [TEXT[lang].internal]);
      await forgetToasts(page);
      await page.eval(() => (window.__kesraTest.fake.state.adminRefusal = "none"));
      await page.click("[data-org-apply]");
      await settle(page);
      assert.deepEqual(await toasts(page), [TEXT[lang].applied]);
      assert.equal((await calls(page, "org_apply_policy")).at(-1).policy.always_verify, true);
      assert.deepEqual(await applyState(page), { disabled: true, inForce: TEXT[lang].inForce });
      await forgetToasts(page);
      // The export proposes the language's file name; a cancelled dialog exports nothing.
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer(null));
      await page.click("[data-org-export]");
      await settle(page);
      assert.deepEqual(await calls(page, "org_export"), []);
      await page.eval(() => window.__kesraTest.fake.queueDialogAnswer("/home/u/out.krorg"));
      await page.click("[data-org-export]");
      await settle(page);
      const dialogs = await calls(page, "plugin:dialog|save");
      assert.deepEqual(dialogs.at(-1).options, { defaultPath: TEXT[lang].fileName, filters: [{ name: TEXT[lang].filter, extensions: ["krorg"] }] });
      assert.equal((await calls(page, "org_export"))[0].dest, "/home/u/out.krorg");
      assert.deepEqual(await toasts(page), [TEXT[lang].exported]);
      await forgetToasts(page);
      await shot("org-applied");
    },
  },
  {
    name: "the dialog: a preview with ignored names, a second file replacing it, no rules, a failed preview, and a late answer dropped",
    async run(page, { lang, shot }) {
      await page.goto({ lang });
      await page.waitFor("the frame", () => document.querySelector("[data-view]") !== null);
      await page.eval((files) => (window.__kesraTest.fake.state.orgFiles = files), ORG_FILES);
      await openFile(page, "/home/u/rules.krorg");
      await page.waitFor("the preview", () => document.querySelector("[data-org-preview]") !== null);
      assert.deepEqual(
        await page.eval(() => [...document.querySelectorAll("[data-org-preview-rules] li")].map((li) => li.textContent.trim())),
        TEXT[lang].rules,
      );
      assert.equal(await text(page, "[data-org-preview-ignored]"), TEXT[lang].ignored);
      await shot("org-dialog");
      assert.deepEqual(await page.axe("[data-org-dialog]"), []);
      await openFile(page, "/home/u/empty.krorg");
      assert.equal(await text(page, "[data-org-preview-none]"), TEXT[lang].none);
      // Applying: the prompt cannot run here, so the dialog stays open with nothing applied.
      await page.eval(() => (window.__kesraTest.fake.state.adminRefusal = { code: "INTERNAL", message: "the administrator command was stopped" }));
      await page.click("[data-org-dialog-apply]");
      await settle(page);
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.orgFilePath), "/home/u/empty.krorg");
      assert.equal(await page.eval(() => window.__kesraTest.fake.state.applied ?? null), null);
      await forgetToasts(page);
      await page.eval(() => (window.__kesraTest.fake.state.adminRefusal = "none"));
      await page.click("[data-org-dialog-apply]");
      await settle(page);
      assert.deepEqual(await toasts(page), [TEXT[lang].applied]);
      assert.equal(await page.eval(() => window.__kesraTest.app.page.status.orgFilePath), null);
      await forgetToasts(page);
      await openFile(page, "/home/u/newer.krorg");
      assert.ok((await text(page, "[data-org-dialog-error]")).includes("newer"));
      assert.equal(await page.eval(() => document.querySelector("[data-org-dialog-apply]").disabled), true);
      // A preview held until after another file was opened is dropped.
      await page.eval(() => {
        const fake = window.__kesraTest.fake;
        fake.hold("org_preview", (args) => args.path === "/home/u/rules.krorg");
        window.__releaseRules = () => fake.release("org_preview");
      });
      await openFile(page, "/home/u/rules.krorg");
      assert.equal(await text(page, "[data-org-dialog] [role=status]"), TEXT[lang].checking);
      await openFile(page, "/home/u/empty.krorg");
      await page.eval(() => window.__releaseRules());
      await settle(page);
      assert.equal(await text(page, "[data-org-preview-none]"), TEXT[lang].none);
      assert.equal(await page.eval(() => document.querySelector("[data-org-preview-rules]")), null);
    },
  },
];
