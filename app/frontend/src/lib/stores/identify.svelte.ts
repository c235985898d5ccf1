// "What is this file?" of a page: the store that asks the back end about a set of paths, and the
// page-wide answer to whether links that open in a browser may be offered.
import type { Bilingual, Identification as IdentificationRecord } from "../../api/commands.gen";
import { layer, toCommandError, type CommandError, type Commands } from "../commands";

export type TextPair = Bilingual;

// The back end's record as the views read it (`identificationOf`): without the archive details they
// do not show, an extension that may be missing and a plain yes or no for encryption.
export type Identification = Omit<IdentificationRecord, "extension" | "encrypted" | "archive" | "zip_container"> & {
  extension: string | null;
  encrypted: boolean;
};

export interface IdentifyResult {
  path: string;
  identified: Identification | null;
  error: CommandError | null;
}

// At most this many files go out in one request.
export const IDENTIFY_LIMIT = 50;

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function pairOf(v: unknown): TextPair | null {
  const r = record(v);
  return r ? { ja: text(r.ja), en: text(r.en) } : null;
}

// The answer for one file as the views read it: members of another type read as empty or null.
export function identificationOf(value: unknown): Identification {
  const r = record(value) ?? {};
  const guide = record(r.guide);
  return {
    id: text(r.id),
    name: text(r.name),
    short_name: textOrNull(r.short_name),
    kind: text(r.kind),
    mime: text(r.mime),
    extension: textOrNull(r.extension),
    confidence: text(r.confidence),
    file_extension: textOrNull(r.file_extension),
    warnings: Array.isArray(r.warnings) ? r.warnings.filter((w): w is string => typeof w === "string") : [],
    encrypted: r.encrypted === true,
    guide: guide
      ? {
          about: pairOf(guide.about) ?? { ja: "", en: "" },
          windows: (Array.isArray(guide.windows) ? guide.windows : [])
            .map(record)
            .filter((w): w is Record<string, unknown> => w !== null)
            .map((w) => ({ name: pairOf(w.name) ?? { ja: "", en: "" }, url: textOrNull(w.url) })),
          caution: pairOf(guide.caution),
        }
      : null,
    text_encoding: textOrNull(r.text_encoding),
    evidence: textOrNull(r.evidence),
    reference: textOrNull(r.reference),
  };
}

function resultOf(value: unknown): IdentifyResult {
  const r = record(value) ?? {};
  const identified = record(r.identified);
  return {
    path: text(r.path),
    identified: identified ? identificationOf(identified) : null,
    error: identified ? null : toCommandError(r.error ?? { code: "INTERNAL", message: "" }),
  };
}

export class IdentifyStore {
  results = $state<IdentifyResult[]>([]);
  skipped = $state(0);
  busy = $state(false);

  constructor(private readonly commands: Pick<Commands, "identifyFiles">) {}

  // A failure of the command itself goes to the caller; the earlier results stay.
  async run(paths: string[]): Promise<void> {
    if (paths.length === 0) return;
    this.busy = true;
    try {
      const distinct = paths.filter((p, i) => paths.indexOf(p) === i);
      this.skipped = Math.max(0, distinct.length - IDENTIFY_LIMIT);
      const answer = await this.commands.identifyFiles({ paths: distinct.slice(0, IDENTIFY_LIMIT) });
      const results = (Array.isArray(answer) ? answer : []).map(resultOf);
      this.results = results.filter((r, i) => results.findIndex((o) => o.path === r.path) === i);
    } finally {
      this.busy = false;
    }
  }

  clear(): void {
    this.results = [];
    this.skipped = 0;
  }
}

const links = $state({ allowed: false });
let linksAsked = false;

// False until the page's one app_status answer says otherwise; a failed call keeps links hidden.
export function webLinksAllowed(): boolean {
  if (!linksAsked) {
    linksAsked = true;
    layer.commands
      .appStatus()
      .then((answer) => {
        links.allowed = (answer as { web_links?: unknown } | null)?.web_links === true;
      })
      .catch(() => {
        links.allowed = false;
      });
  }
  return links.allowed;
}
