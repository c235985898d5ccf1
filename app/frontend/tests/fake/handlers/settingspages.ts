// The commands of the settings pages as the back end answers them: default passwords with the
// capture guard armed by a reveal, mail presets and previews in the mail language, the passwords
// kept from extractions with their deletes (which take a snapshot first), and the external tools.
import type { MailTemplate } from "../../../src/api/wire";
import { CommandFailure, type FakeShell, type Handlers } from "../fake-shell";

const SAMPLE_PASSWORD = "••••••••";
const MANUAL_REFUSAL = "invalid argument: manual passwords must be 1-128 printable ASCII characters";

function needLedger(fake: FakeShell): void {
  const status = fake.world.status;
  if (!("fails" in status) && !status.ready && status.error) throw new CommandFailure(status.error);
}

// The language of mail texts: the settings' language, else the system's.
function mailLanguage(fake: FakeShell): "ja" | "en" {
  const set = fake.world.settings.ui.language;
  if (set === "ja" || set === "en") return set;
  const locale = fake.world.locale;
  return "answer" in locale && locale.answer === "en" ? "en" : "ja";
}

const PRESETS = {
  en: {
    defaults: [
      { name: "For sending the file", body: "Hello,\n\nI am sending {name}.\nSHA-256: {sha256}\n\nThe password follows separately.", kind: "both" },
      { name: "For sending the password", body: "The password for {name} is:\n{password}", kind: "both" },
    ],
    single: { name: "All in one email", body: "File name: {name}\n\nPassword: {password}\n\nHash: {sha256}\n\nCreated with Kesra-ZIP.", kind: "both" },
    blank: { name: "New text", body: "File name: {name}", kind: "both" },
  },
  ja: {
    defaults: [
      { name: "ファイル送付用", body: "お世話になっております。\n\n{name} をお送りします。\nSHA-256: {sha256}\n\nパスワードは別にお知らせします。", kind: "both" },
      { name: "パスワード連絡用", body: "{name} のパスワードは次のとおりです。\n{password}", kind: "both" },
    ],
    single: { name: "まとめて送る", body: "ファイル名:{name}\n\nパスワード:{password}\n\nハッシュ値:{sha256}\n\nKesra-ZIPで作成されました。", kind: "both" },
    blank: { name: "新しい文面", body: "ファイル名:{name}", kind: "both" },
  },
} satisfies Record<"en" | "ja", { defaults: MailTemplate[]; single: MailTemplate; blank: MailTemplate }>;

const SAMPLE = {
  en: { name: "20261031-153000_photos_3fa9c1d2.zip", note: "Example note", size: "1.2 MB", created: "2026/10/31 15:30" },
  ja: { name: "20261031-153000_写真_3fa9c1d2.zip", note: "メモの例", size: "1.2 MB", created: "2026/10/31 15:30" },
};

function renderMail(body: string, lang: "ja" | "en"): string {
  const s = SAMPLE[lang];
  const values: Record<string, string> = {
    name: s.name,
    password: SAMPLE_PASSWORD,
    sha256: "3fa9c1d2".repeat(8),
    created: s.created,
    size: s.size,
    note: s.note,
  };
  return body.replace(/\{([a-z0-9]+)\}/g, (whole, key: string) => values[key] ?? whole);
}

function snapshotFirst(fake: FakeShell): void {
  if (fake.world.snapshotFails) {
    throw new CommandFailure({ code: "IO_ERROR", message: "I/O error: the snapshot could not be written: disk full" });
  }
}

export const settingsPagesHandlers: Handlers = {
  default_password_set: (args, fake) => {
    needLedger(fake);
    if (!/^[\x20-\x7e]{1,128}$/.test(args.password)) throw new CommandFailure({ code: "INVALID_ARGUMENT", message: MANUAL_REFUSAL });
    fake.world.defaultTexts[args.kind] = args.password;
    fake.world.defaults[args.kind] = true;
    return null;
  },
  default_password_clear: (args, fake) => {
    needLedger(fake);
    fake.world.defaultTexts[args.kind] = null;
    fake.world.defaults[args.kind] = false;
    return null;
  },
  // A stored password arms the capture guard of the calling window.
  default_password_reveal: (args, fake) => {
    needLedger(fake);
    if (!fake.world.defaults[args.kind]) return null;
    fake.state.captureArms = ((fake.state.captureArms as number) ?? 0) + 1;
    return fake.world.defaultTexts[args.kind] ?? `Stored-${args.kind}-Pass-42`;
  },
  mail_presets: (_args, fake) => {
    needLedger(fake);
    return structuredClone(PRESETS[mailLanguage(fake)]);
  },
  mail_preview: (args, fake) => {
    const t = args.template as Record<string, unknown>;
    if (typeof t.name !== "string" || typeof t.body !== "string") {
      throw 'invalid args `template` for command `mail_preview`: expected a mail template with a text "name" and "body" and a "kind" of "both", "zip" or "pdf"';
    }
    needLedger(fake);
    return renderMail(t.body, mailLanguage(fake));
  },
  saved_passwords: (_args, fake) => {
    needLedger(fake);
    return structuredClone(fake.world.savedPasswords);
  },
  // Every record sharing the row's password goes; the fake holds one row per password.
  saved_password_delete: (args, fake) => {
    needLedger(fake);
    snapshotFirst(fake);
    fake.world.savedPasswords = fake.world.savedPasswords.filter((r) => r.id !== args.id);
    return null;
  },
  saved_passwords_delete_all: (_args, fake) => {
    needLedger(fake);
    snapshotFirst(fake);
    fake.world.savedPasswords = [];
    return null;
  },
  external_tools: (_args, fake) => structuredClone(fake.world.tools),
  external_tool_disable: (args, fake) => {
    const format = typeof args.format === "string" ? args.format : Object.keys(args.format)[0];
    for (const view of fake.world.tools) {
      if (view.record) view.record.formats = view.record.formats.filter((f) => f !== format);
    }
    return null;
  },
  external_tool_forget: (args, fake) => {
    const tool = typeof args.tool === "string" ? args.tool : Object.keys(args.tool)[0];
    for (const view of fake.world.tools) {
      if (view.tool.id === tool) {
        view.record = null;
        view.changed = false;
      }
    }
    return null;
  },
  open_tool_page: (args, fake) => {
    fake.state.toolPages = [...((fake.state.toolPages as string[]) ?? []), String(args.tool)];
    return null;
  },
};
