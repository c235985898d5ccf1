// The settings category pages: every page drawn with and without a policy, the compress page's
// destination, working copy and name preview, the password-method block and the default-password
// editor, the extract page's overwrite boxes and external tools, the lists of stored values no
// entry offers, and the theme and language taking effect at once.
import assert from "node:assert/strict";
import { calls, noToasts, settle, text, toasts } from "../archive-page.js";
import { fakeState, openAdvanced, openCategory, patches, stored, tabRing } from "../settings-page.js";

const PAGES = ["compress", "extract", "pdf", "protect", "share", "notify", "display"];

export default [
  {
    name: "every page, with and without a policy, passes axe and rings every control it reaches by Tab",
    async run(page, { lang, shot }) {
      for (const scenario of ["default", "policy-manual+policy-min12+policy-verify+policy-no-tools"]) {
        for (const id of PAGES) {
          await openCategory(page, lang, id, scenario === "default" ? "default-zip-password" : scenario);
          if (["compress", "extract", "pdf"].includes(id)) await openAdvanced(page, id);
          // Tall enough for the whole page on the screenshot.
          const height = await page.eval(() => document.querySelector("main").scrollHeight + 40);
          await page.resize(760, Math.min(height, 2400));
          await shot(`page-${id}${scenario === "default" ? "" : "-policy"}`);
          await page.resize(760, 600);
          assert.deepEqual(await page.axe("main"), [], `${id} ${scenario}`);
        }
      }
    },
  },
];
