// The lock screen's states as one pure step: what the screen shows after an event, and whether the
// question it shows is answered (true: a check passed; false: given up or started over).
export type LockScreenState = "closed" | "check" | "recovery" | "setup" | "start_over";

export interface LockMachine {
  state: LockScreenState;
  // The back end refused the setup until a check is made; no jump to setup until the next question.
  setupRefused: boolean;
}

export type LockEvent =
  | { kind: "opened" }
  | { kind: "status"; needsMethod: boolean }
  | { kind: "forgot" }
  | { kind: "startOver" }
  | { kind: "accepted" }
  | { kind: "verified"; needsMethod: boolean }
  | { kind: "proof"; matches: boolean }
  | { kind: "enabled" }
  | { kind: "enableLocked" }
  | { kind: "startedOver" }
  | { kind: "cancel" }
  | { kind: "dismissed" };

export interface LockStep extends LockMachine {
  answer?: boolean;
}

export const CLOSED: LockMachine = { state: "closed", setupRefused: false };

export function lockStep(m: LockMachine, e: LockEvent): LockStep {
  const to = (state: LockScreenState, setupRefused = m.setupRefused): LockStep => ({ state, setupRefused });
  const close = (answer: boolean): LockStep => ({ state: "closed", setupRefused: false, answer });
  if (e.kind === "opened") return m.state === "closed" ? to("check", false) : m;
  if (m.state === "closed") return m;
  if (e.kind === "dismissed") return close(false);
  switch (m.state) {
    case "check":
      switch (e.kind) {
        case "status":
          return e.needsMethod && !m.setupRefused ? to("setup") : m;
        case "forgot":
          return to("recovery");
        case "startOver":
          return to("start_over");
        case "accepted":
          return close(true);
        case "verified":
          return e.needsMethod ? to("setup") : close(true);
        case "cancel":
          return close(false);
        default:
          return m;
      }
    case "recovery":
      if (e.kind === "proof") return e.matches ? to("setup") : m;
      return e.kind === "cancel" ? to("check") : m;
    case "setup":
      if (e.kind === "enabled") return close(true);
      if (e.kind === "enableLocked") return to("check", true);
      return e.kind === "cancel" ? to("check") : m;
    case "start_over":
      if (e.kind === "startedOver") return close(false);
      return e.kind === "cancel" ? to("check") : m;
  }
}
