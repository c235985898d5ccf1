import { describe, expect, it } from "vitest";
import type { Settings, ShellStatus } from "../../src/api/wire";
import { CommandLayer } from "../../src/lib/commands";
import { setLanguage } from "../../src/lib/i18n/language.svelte";
import type { Text } from "../../src/lib/i18n/messages";
import { changeSetting } from "../../src/lib/settings/change-setting";
import { CATEGORY_IDS, categoryLabel, visibleCategories, type CategoryId } from "../../src/lib/settings/categories";
import { normalizeText } from "../../src/lib/settings/normalize";
import { searchSettings } from "../../src/lib/settings/search-index";
import { exportSettings, importSettings } from "../../src/lib/settings/settings-file";
import { categorySummary, type SummaryInput } from "../../src/lib/settings/summaries";
import { UpdateFlow, updateFailureText } from "../../src/lib/settings/update-flow.svelte";
import { FRONT_END_DEFAULTS, SettingsStore } from "../../src/lib/stores/settings.svelte";
import { AppStatusStore } from "../../src/lib/stores/status.svelte";
import { shownToasts } from "../../src/lib/ui/toast";
import { FakeShell } from "../fake/fake-shell";
import { englishEachTest } from "./rig";

const ALL: CategoryId[] = [...CATEGORY_IDS];
const LINUX: ShellStatus = { supported: true, platform: "linux", managed: false, classic_menu: true, send_to: false, associations: false };

function pageOver(fake: FakeShell) {
  const commands = new CommandLayer(fake.invoke).commands;
  const settings = new SettingsStore({
    commands,
    openDialog: (o) => fake.openDialog(o),
    setTheme: () => {},
    applyLanguage: async () => {},
  });
  const status = new AppStatusStore({ commands, listen: (n, h) => fake.listen(n, h), root: document.createElement("html") });
  return { shell: fake, commands, settings, status };
}

englishEachTest({ clearToasts: true });

describe("the message catalogues", () => {
  it("no two catalogues define the same key, so none silently replaces another's text", () => {
    const modules = import.meta.glob<Record<string, Record<string, Text>>>("../../src/lib/i18n/messages-*.ts", { eager: true });
    const owner = new Map<string, string>();
    for (const [file, mod] of Object.entries(modules)) {
      for (const table of Object.values(mod)) {
        for (const key of Object.keys(table)) {
          expect(owner.get(key), `${key} in ${file}`).toBeUndefined();
          owner.set(key, file);
        }
      }
    }
    expect(owner.size).toBeGreaterThan(0);
  });
});

describe("settings search", () => {
  it.each([
    ["full-width letters fold to half-width", "ＺＩＰ", "zip"],
    ["katakana turns hiragana", "ファイル", "ふぁいる"],
    ["upper case folds", "Stamp The LEDGER", "stamp the ledger"],
    ["half-width katakana folds too", "ﾌｧｲﾙ", "ふぁいる"],
  ])("normalising: %s", (_name, text, expected) => {
    expect(normalizeText(text)).toBe(expected);
  });

  it.each([
    ["ja", "ふぁいる", "ファイル名"],
    ["ja", "ｚｉｐ", "台帳IDを ZIP に刻印"],
    ["en", "ＺＩＰ", "Stamp the ledger ID into the ZIP"],
    ["en", "stamp zip", "Stamp the ledger ID into the ZIP"],
    ["en", "kesra-zip anyone", "Stamp the ledger ID into the ZIP"],
  ])("a %s query %j finds %j", (language, query, title) => {
    setLanguage(language);
    expect(searchSettings(query, ALL).map((r) => r.title)).toContain(title);
  });

  it("a result names its category and whether it sits in Advanced, in index order", () => {
    const results = searchSettings("zip", ALL);
    const stamp = results.find((r) => r.title === "Stamp the ledger ID into the ZIP");
    expect(stamp).toMatchObject({ category: "compress", advanced: true, hint: expect.stringContaining("Anyone can tell") });
    const order = results.map((r) => ALL.indexOf(r.category));
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(results.length).toBeGreaterThan(2);
  });

  it.each([
    ["only spaces", "   \u3000 "],
    ["an empty text", ""],
    ["terms that never meet", "theme extract"],
    ["pattern characters read as text", ".*"],
    ["an unclosed class", "["],
  ])("%s finds nothing", (_name, query) => {
    expect(searchSettings(query, ALL)).toEqual([]);
  });

  it("a bracket matches itself", () => {
    expect(searchSettings("(for", ALL).map((r) => r.title)).toEqual(["Full backup (for moving)"]);
  });

  it("entries of hidden categories and desktop-only rows on Android are left out", () => {
    const withoutShell = ALL.filter((id) => id !== "shell");
    expect(searchSettings("right-click", ALL).map((r) => r.category)).toContain("shell");
    expect(searchSettings("right-click", withoutShell)).toEqual([]);
    expect(searchSettings("extract to", ALL).map((r) => r.title)).toContain("Extract to");
    expect(searchSettings("extract to", ALL, true).map((r) => r.title)).not.toContain("Extract to");
  });
});

describe("settings categories", () => {
  it.each([
    ["installed with a supported menu", LINUX, false, ALL],
    ["no shell status yet", null, false, ALL.filter((id) => id !== "shell")],
    ["an unsupported shell", { ...LINUX, supported: false }, false, ALL.filter((id) => id !== "shell")],
    ["portable", LINUX, true, ALL.filter((id) => id !== "org")],
  ])("%s", (_name, shell, portable, expected) => {
    expect(visibleCategories({ shell, portable })).toEqual(expected);
  });

  it.each([
    ["en", LINUX, "File manager"],
    ["en", { ...LINUX, platform: "windows" }, "Right-click menu"],
    ["ja", { ...LINUX, platform: "windows" }, "右クリックメニュー"],
    ["ja", LINUX, "ファイルマネージャー"],
  ])("the %s shell label on %j", (language, shell, label) => {
    setLanguage(language);
    expect(categoryLabel("shell", shell)).toBe(label);
  });
});

describe("category summaries", () => {
  function input(change: (s: Settings) => void = () => {}, extra: Partial<SummaryInput> = {}): SummaryInput {
    const settings = structuredClone(FRONT_END_DEFAULTS);
    change(settings);
    return { settings, identityOn: null, kesra: null, shell: LINUX, version: "1.2.3", ...extra };
  }

  it.each<[string, CategoryId, SummaryInput, string]>([
    ["no password beside the input", "compress", input((s) => (s.password.mode = "none")), "No password, next to the original"],
    ["a set folder names its last segment", "compress", input((s) => Object.assign(s.output, { location: "folder", folder: "/home/u/Zips/" })), "Generated, Zips"],
    ["a folder choice without folder", "compress", input((s) => (s.output.location = "folder")), "Generated, next to the original"],
    ["asked", "compress", input((s) => Object.assign(s.password, { mode: "random" }) && (s.output.location = "ask")), "Generated, asks where to save"],
    ["extract asks", "extract", input((s) => (s.extract.destination = "ask")), "Asks where to extract"],
    ["extract beside", "extract", input(), "Next to the archive"],
    ["pdf chooses each time", "pdf", input(), "Choose each time, next to the original"],
    ["identity check on", "protect", input(() => {}, { identityOn: true }), "Identity check on, copies cleared after 30 s"],
    ["identity check unknown", "protect", input(), "Copies cleared after 30 s"],
    ["no recovery key", "backup", input(), "No recovery key, automatic backups off"],
    ["menu off on Linux", "shell", input(() => {}, { shell: { ...LINUX, classic_menu: false } }), "Off"],
    ["hidden items", "shell", input((s) => (s.shell.hidden_items = ["list", "identify", "drop_compress"])), "5 items shown"],
    ["other systems count the drop items", "shell", input(() => {}, { shell: { ...LINUX, platform: "windows", classic_menu: false } }), "11 items shown"],
    ["parallel jobs", "notify", input((s) => Object.assign(s.jobs, { mode: "parallel", max_parallel: 3 })), "Tells when done, up to 3 at once"],
    ["display", "display", input((s) => (s.ui.language = "en")), "Theme Auto, language English"],
    ["org has none", "org", input(), ""],
    ["about", "about", input(), "Kesra-ZIP 1.2.3"],
    ["about without status", "about", input(() => {}, { version: "" }), ""],
  ])("%s", (_name, id, given, expected) => {
    expect(categorySummary(id, given)).toBe(expected);
  });

  it("Japanese joins with its own mark", () => {
    setLanguage("ja");
    expect(categorySummary("display", input((s) => (s.theme = "dark")))).toBe("テーマ：ダーク・言語：自動");
  });
});

describe("changeSetting", () => {
  it("sends one patch of only the changed key and refreshes the ledger status", async () => {
    const fake = new FakeShell();
    const page = pageOver(fake);
    await changeSetting((s) => (s.notify.on_complete = false), page);
    expect(fake.callsOf("settings_patch").map((c) => c.args.patch)).toEqual([{ notify: { on_complete: false } }]);
    expect(page.settings.value.notify.on_complete).toBe(false);
    expect(fake.callsOf("kesra_status")).toHaveLength(1);
  });

  it("a refused change ends in the error toast and never throws", async () => {
    const fake = new FakeShell();
    const page = pageOver(fake);
    await expect(changeSetting((s) => (s.jobs.max_parallel = 9), page)).resolves.toBeUndefined();
    expect(shownToasts.map((t) => [t.kind, t.title])).toEqual([["error", "invalid argument: run 1-4 jobs at the same time"]]);
    expect(fake.world.settings.jobs.max_parallel).toBe(2);
  });
});

describe("the settings file", () => {
  it("a cancelled export sends nothing and shows nothing", async () => {
    const fake = new FakeShell();
    fake.queueDialogAnswer(null);
    await exportSettings(pageOver(fake));
    expect(fake.callsOf("settings_export")).toEqual([]);
    expect(shownToasts).toEqual([]);
    expect(fake.callsOf("plugin:dialog|save")[0].args).toMatchObject({
      options: { defaultPath: "kesra-zip-settings.json", filters: [{ name: "Kesra-ZIP settings", extensions: ["json"] }] },
    });
  });

  it("an export writes the envelope and tells where; an import of it reloads and names the file", async () => {
    const fake = new FakeShell();
    const page = pageOver(fake);
    fake.queueDialogAnswer("/home/u/out/kesra.json");
    await exportSettings(page);
    const envelope = JSON.parse(fake.world.files["/home/u/out/kesra.json"]);
    expect([envelope.format, envelope.export_version]).toEqual(["kesrazip-settings", 1]);
    fake.world.settings.theme = "dark";
    fake.queueDialogAnswer(["/home/u/out/kesra.json"]);
    await importSettings(page);
    expect(fake.world.settings.theme).toBe("system");
    expect(page.settings.value.theme).toBe("system");
    expect(shownToasts.map((t) => [t.title, t.description])).toEqual([
      ["Settings exported", "/home/u/out/kesra.json"],
      ["Settings imported", "kesra.json"],
    ]);
  });

  it.each([
    ["a newer file", JSON.stringify({ format: "kesrazip-settings", export_version: 2, settings: {} }), "this settings file is from a newer Kesra-ZIP"],
    ["another format", JSON.stringify({ format: "other", export_version: 1, settings: {} }), "not a Kesra-ZIP settings file"],
    ["not JSON", "{", "not a Kesra-ZIP settings file"],
  ])("importing %s shows the refusal and changes nothing", async (_name, text, message) => {
    const fake = new FakeShell({ scenario: "theme-dark" });
    const page = pageOver(fake);
    fake.world.files["/tmp/in.json"] = text;
    fake.queueDialogAnswer("/tmp/in.json");
    await importSettings(page);
    expect(shownToasts.map((t) => t.kind)).toEqual(["error"]);
    expect(shownToasts[0].title).toContain(message);
    expect(fake.world.settings.theme).toBe("dark");
    expect(fake.callsOf("settings_get")).toEqual([]);
  });
});

describe("the update section", () => {
  function flowOver(fake: FakeShell) {
    const commands = new CommandLayer(fake.invoke).commands;
    return new UpdateFlow({ commands });
  }

  it.each([
    ["CANCELLED", "", "Stopped"],
    ["POLICY_DENIED", "DisableUpdateCheck", "Checking for updates has been turned off by your administrator."],
    ["UPDATE_UNSUPPORTED", "not on this system yet", "This device does not support checking for updates yet."],
    ["UPDATE_NETWORK", "offline", "Could not reach the download site. Check your internet connection."],
    ["UPDATE_NETWORK", "timeout", "The download site did not respond. Please try again in a while."],
    ["UPDATE_NETWORK", "tls", "Could not check the download site's certificate."],
    ["UPDATE_NETWORK", "dns", "The download site did not answer as expected. Please try again in a while."],
    ["INTERNAL", "boom", "Checking for updates failed."],
  ])("%s %s reads %j", (code, message, text) => {
    expect(updateFailureText({ code, message })).toBe(text);
  });

  it.each([
    ["default", "This device does not support checking for updates yet."],
    ["policy-no-update", "Checking for updates has been turned off by your administrator."],
  ])("a failed check on this system (%s) goes back to idle with its text under the row", async (scenario, text) => {
    const flow = flowOver(new FakeShell({ scenario }));
    await flow.check();
    expect([flow.phase, flow.dialogOpen, flow.line]).toEqual(["idle", false, { text, danger: true }]);
  });

  it("an up-to-date answer keeps the dialog closed and says so", async () => {
    const fake = new FakeShell();
    fake.handle("update_check", () => ({ status: "up_to_date", version: "0.1.0", build: 4, has_notes: false, can_install: false, manual_reason: null }));
    const flow = flowOver(fake);
    await flow.check();
    expect([flow.phase, flow.dialogOpen, flow.line.text]).toEqual(["done", false, "You have the latest version"]);
  });

  it("an installable version asks, downloads, and a failed install shows only Close", async () => {
    const fake = new FakeShell();
    fake.handle("update_check", () => ({ status: "newer", version: "0.2.0", has_notes: true, can_install: true, manual_reason: null }));
    fake.hold("update_install");
    const flow = flowOver(fake);
    await flow.check();
    expect([flow.dialogOpen, flow.title, flow.description, flow.body]).toEqual([true, "A new version is available", "Kesra-ZIP 0.2.0 (build 0)", { kind: "ask" }]);
    expect(flow.buttons(true)).toEqual(["notes", "later", "install"]);
    expect(flow.buttons(false)).toEqual(["later", "install"]);
    const installing = flow.install();
    expect(flow.body).toEqual({ kind: "progress", text: "Downloading…", percent: 0 });
    expect(flow.buttons(true)).toEqual(["stop"]);
    fake.release("update_install");
    await installing;
    expect([flow.phase, flow.result, flow.title, flow.body, flow.buttons(true)]).toEqual([
      "done",
      null,
      "Could not update",
      { kind: "error", text: "This device does not support checking for updates yet." },
      ["close"],
    ]);
    expect(flow.line.text).toBe("The download site's version list is checked only when you press the button");
    flow.dialogOpen = false;
    expect(flow.line).toEqual({ text: "This device does not support checking for updates yet.", danger: true });
  });

  it.each([
    [{ status: "new_major", version: "2.0.0", build: 7 }, "A new major version is out", { kind: "major" }, ["close", "site"]],
    [{ status: "newer", version: "0.2.0", manual_reason: "portable" }, "A new version is available", { kind: "manual", text: "The portable version is not replaced from here. Please get the new version from the website." }, ["close", "site"]],
    [{ status: "newer", version: "0.2.0", manual_reason: "odd" }, "A new version is available", { kind: "manual", text: "" }, ["close", "site"]],
  ])("answer %j", async (answer, title, body, buttons) => {
    const fake = new FakeShell();
    fake.handle("update_check", () => answer);
    const flow = flowOver(fake);
    await flow.check();
    expect([flow.title, flow.body, flow.buttons(true)]).toEqual([title, body, buttons]);
    expect(flow.buttons(false)).toEqual(["close"]);
  });
});
