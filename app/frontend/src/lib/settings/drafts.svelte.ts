// Working copies that settings pages keep in the screen's workspace while it is open: the mail
// list with its selection and previews, and a file-name template with its latest preview.
import type { MailTemplate } from "../../api/wire";

export class MailDraft {
  working = $state<MailTemplate[]>([]);
  selected = $state(0);
  previews = $state<string[]>([]);

  constructor(stored: readonly MailTemplate[]) {
    this.working = structuredClone($state.snapshot(stored) as MailTemplate[]);
  }
}

export class TemplateDraft {
  working = $state("");
  preview = $state("");
  error = $state<string | null>(null);

  constructor(stored: string) {
    this.working = stored;
  }
}
