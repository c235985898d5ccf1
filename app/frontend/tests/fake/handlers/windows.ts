// The windows' own commands (start-up, titles, placement, hand-overs), as the back end answers them.
import type { LaunchRequest } from "../../../src/api/commands.gen";
import { CommandFailure, type FakeShell, type Handlers } from "../fake-shell";

function launchQueue(fake: FakeShell): { label: string; request: LaunchRequest }[] {
  fake.state.launchQueue ??= [];
  return fake.state.launchQueue as { label: string; request: LaunchRequest }[];
}

export function queueLaunchRequest(fake: FakeShell, label: string, request: LaunchRequest): void {
  launchQueue(fake).push({ label, request });
  if (label === fake.label) fake.emit("shell://request");
}

// The page may send anything whatever the types say: the fake checks as the back end does.
function paths(args: { paths: unknown }): string[] {
  const value = args.paths;
  if (!Array.isArray(value) || !value.every((p) => typeof p === "string")) {
    throw new CommandFailure({ code: "INVALID_ARGUMENT", message: "invalid argument: paths" });
  }
  return value;
}

export const windowHandlers: Handlers = {
  window_ready: (_args, fake) => {
    fake.state.ready = true;
    return null;
  },
  take_launch_requests: (_args, fake) => {
    const queue = launchQueue(fake);
    const mine = queue.filter((q) => q.label === fake.label).map((q) => q.request);
    fake.state.launchQueue = queue.filter((q) => q.label !== fake.label);
    return mine;
  },
  popup_title: (args, fake) => {
    fake.state.title = args.name ?? null;
    return null;
  },
  show_main_window: () => null,
  stage_in_main: (args, fake) => {
    launchQueue(fake).push({ label: "main", request: { kind: "stage", paths: paths(args) } });
    return null;
  },
  inspect_in_popup: (args, fake) => {
    launchQueue(fake).push({ label: "identify", request: { kind: "inspect", paths: paths(args) } });
    return null;
  },
  quick_place: (args, fake) => {
    const height = Math.min(480, Math.max(1, Number(args.height) || 1));
    fake.state.placed = { width: 360, height, show: args.show === true };
    return null;
  },
  copy_file_to_clipboard: (args) => {
    if (typeof (args.path as unknown) !== "string") {
      throw new CommandFailure({ code: "INVALID_ARGUMENT", message: "invalid argument: path" });
    }
    throw new CommandFailure({
      code: "INVALID_ARGUMENT",
      message: "invalid argument: copying files to the clipboard is not supported on this system yet",
    });
  },
};
