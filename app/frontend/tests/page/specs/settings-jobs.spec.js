// The notifications and jobs page: the two notice switches, the order of jobs with its line, and the
// most jobs at once, each stored at once, and a refused change showing the stored value again.
import assert from "node:assert/strict";
import { text } from "../archive-page.js";
import { checkedOption, choose, clickSwitch, commit, openCategory, stored, switchOf } from "../settings-page.js";

const T = {
  en: {
    done: "Notify when done",
    minimized: "Show progress at the bottom right while minimized",
    oneByOne: "One by one",
    together: "At the same time",
    queueLine: "A job that arrives later starts after the earlier one finishes. You can start a waiting job early with \"Start now\".",
    parallelLine: "Jobs run together up to the limit. Any beyond that wait their turn.",
    counts: ["1", "2", "3", "4"],
  },
  ja: {
    done: "完了したときに知らせる",
    minimized: "最小化中は右下に進捗を表示する",
    oneByOne: "順番に",
    together: "同時に",
    queueLine: "後から来た作業は、前の作業が終わってから始まります。待っている作業は「すぐ始める」で先に動かせます。",
    parallelLine: "上限の数までは同時に動かします。それを超えた分は順番を待ちます。",
    counts: ["1件", "2件", "3件", "4件"],
  },
};

const SELECT = "[data-select=max-parallel]";
const PAGE = "[data-settings-page=notify]";
const selectState = (page) =>
  page.eval((s) => {
    const el = document.querySelector(s);
    return { index: el.selectedIndex, texts: [...el.options].map((o) => o.textContent.trim()) };
  }, SELECT);

// The muted line under the order choice.
const orderLine = (page) => text(page, `${PAGE} [role=radiogroup] + p`);

export default [
  {
    name: "the notice switches and the order of jobs store at once; the line under the order follows it",
    async run(page, { lang, shot }) {
      const t = T[lang];
      await openCategory(page, lang, "notify");
      assert.deepEqual([(await switchOf(page, t.done))?.checked, (await switchOf(page, t.minimized))?.checked], [true, true]);
      for (const [name, key] of [
        [t.done, "on_complete"],
        [t.minimized, "minimized_progress"],
      ]) {
        await clickSwitch(page, name);
        await page.waitFor(`notify.${key} stored off`, (k) => window.__kesraTest.fake.world.settings.notify[k] === false, key);
        await page.waitFor(`${name} off`, (n) => [...document.querySelectorAll("[role=switch]")].find((s) => s.getAttribute("aria-label") === n)?.getAttribute("aria-checked") === "false", name);
      }
      assert.deepEqual((await stored(page)).notify, { on_complete: false, minimized_progress: false });
      assert.equal(await checkedOption(page, PAGE), t.oneByOne);
      assert.equal(await orderLine(page), t.queueLine);
      await choose(page, PAGE, t.together);
      await page.waitFor("the parallel mode stored", () => window.__kesraTest.fake.world.settings.jobs.mode === "parallel");
      await page.waitFor("the parallel line", (s, want) => document.querySelector(`${s} [role=radiogroup] + p`)?.textContent.trim() === want, PAGE, t.parallelLine);
      assert.equal(await checkedOption(page, PAGE), t.together);
      await shot("settings-jobs-parallel");
      await choose(page, PAGE, t.oneByOne);
      await page.waitFor("the queue mode stored", () => window.__kesraTest.fake.world.settings.jobs.mode === "queue");
      await page.waitFor("the queue line", (s, want) => document.querySelector(`${s} [role=radiogroup] + p`)?.textContent.trim() === want, PAGE, t.queueLine);
    },
  },
  {
    name: "most jobs at once: its four entries, a choice stored, a refused choice shows the stored number again",
    async run(page, { lang }) {
      const t = T[lang];
      await openCategory(page, lang, "notify");
      assert.deepEqual(await selectState(page), { index: 1, texts: t.counts });
      await commit(page, SELECT, "3");
      await page.waitFor("3 stored", () => window.__kesraTest.fake.world.settings.jobs.max_parallel === 3);
      assert.equal((await selectState(page)).index, 2);
      await page.eval(() => window.__kesraTest.fake.failNext("settings_patch", { code: "IO_ERROR", message: "I/O error: settings.json: permission denied" }));
      await commit(page, SELECT, "1");
      await page.waitFor("the error toast", () => window.__kesraTest.toasts.some((x) => x.kind === "error"));
      await page.waitFor("the stored number shown again", (s) => document.querySelector(s).selectedIndex === 2, SELECT);
      assert.equal((await stored(page)).jobs.max_parallel, 3);
    },
  },
];
