// The Page driver itself, on a few controls the spec adds: later specs rely on each operation
// behaving alike in both engines.
import assert from "node:assert/strict";

function addControls() {
  const box = document.createElement("div");
  box.id = "driver-probe";
  box.innerHTML =
    '<input aria-label="Probe text"><button type="button" style="position:fixed;left:20px;top:20px;width:80px;height:30px">Press</button>';
  document.body.appendChild(box);
  const log = [];
  box.querySelector("button").addEventListener("click", () => log.push("click"));
  box.querySelector("input").addEventListener("keydown", (e) => log.push(`key:${e.key}`));
  box.querySelector("input").addEventListener("input", (e) => log.push(`input:${e.target.value}`));
  window.__driverLog = log;
}

export default [
  {
    name: "the driver fills, types, clicks by role and by pointer",
    async run(page, { lang }) {
      await page.goto({ lang });
      await page.eval(addControls);
      const input = await page.byRole("textbox", "Probe text");
      await input.fill("abc");
      await page.keys("Backspace", "d", "Enter");
      const button = await page.byRole("button", "Press");
      await button.click();
      await page.pointer(60, 35, { click: true });
      const state = await page.eval(() => ({
        value: document.querySelector("#driver-probe input").value,
        log: window.__driverLog,
      }));
      assert.equal(state.value, "abd");
      assert.deepEqual(
        state.log.filter((e) => e === "click" || e === "key:Enter"),
        ["key:Enter", "click", "click"],
      );
      await assert.rejects(page.byRole("button", "Nothing of that name"), /no button/);
      // A fill replaces the old text and an empty one clears it, each seen on input, the focus kept.
      for (const [text, last] of [["xy", "input:xy"], ["", "input:"]]) {
        await page.eval(() => (window.__driverLog.length = 0));
        await input.fill(text);
        const after = await page.eval(() => ({
          value: document.querySelector("#driver-probe input").value,
          focused: document.activeElement === document.querySelector("#driver-probe input"),
          last: window.__driverLog.filter((e) => e.startsWith("input:")).at(-1) ?? null,
        }));
        assert.deepEqual(after, { value: text, focused: true, last });
      }
    },
  },
];
