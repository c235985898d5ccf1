// The embedded page in the real Kesra-ZIP window, driven by WebKitWebDriver, one scenario a run:
//   shell     the page loads from our scheme under the policy, knows its label, reaches the shell,
//             and stays on our page;
//   start     the main root mounts and window_ready shows the window with the focus; the main
//             window shows the screen its status calls for;
//   language  the language the back end decides (--expect-lang) from the first frame;
//   damaged   a settings file that could not be read gives the notice naming the kept file;
//   banner    closing the recovery-key banner stores the snooze;
//   contract  the read-only commands answer with the keys and types the fake gives (--answers FILE
//             receives them; the front end's contract test compares).
//   compress-extract  files chosen through the dialog queue (--dialogs, whose first answer they are)
//             become an encrypted ZIP that 7zz tests with the password the CLI (--cli) reveals; the
//             card shows and copies that password, the copy is cleared after 5 s, and the ZIP
//             extracts again with the ledger's password.
//   pdf       PDFs chosen through the dialog queue are encrypted each with its own AES-256 password
//             (qpdf) that the CLI reveals; a restrictions-only PDF's owner password is copied to the
//             clipboard; a copy without the password made with the ledger's password opens without
//             one (qpdf --check).
//   identify  a second start with --identify FILE opens the identify window titled after the file.
//   launch    a second start with --compress DIR stages DIR in the main window ("main" compress mode).
//   settings  a switch changed in Settings reaches settings.json; a key the CLI imported meanwhile
//             survives the window's next patch; "Export" writes the envelope to the path the dialog
//             queue (--dialogs) gives; "English" turns the whole window English.
//   lock-set  a passcode lock set in Settings (--passcode) reaches the back end;
//   lock-holds  run after lock-set on the same data folder: the lock holds after the restart, a
//             change raises the lock screen, wrong passcodes count as the back end says and the
//             right one passes the check.
//   lock-over-dialog  run after lock-holds: with the lock asking every time, a full backup's export
//             from Settings (to the path the dialog queue, --dialogs, gives) raises the check above
//             its dialog with the keys in the passcode field; the passcode typed there lets the
//             export go on and write the file. Ctrl+K then raises it above the palette, whose field
//             has the keys again after the check.
//   recovery  a fresh data folder opens the first-run dialog; the recovery key written through it
//             (--dialogs: the key's path, then the backup folder) begins with "KRRK" and the chosen
//             folder receives a snapshot.
//   restore   a damaged ledger file shows the problem screen in the stored theme; "Restore from a
//             full backup" with the backup the CLI (--cli) wrote earlier (--dialogs) and its
//             --passphrase brings the main layout back, the damaged file kept, and the CLI finds the
//             records of the files in --input.
//   restore-new  a fresh data folder (its language and theme stored, --expect-lang) restores the
//             full backup that the CLI (--cli) wrote from another data folder (--dialogs) with the
//             dialog's defaults: a wrong passphrase is refused as such, then --passphrase brings the
//             records of the files in --input into the window's ledger view and the CLI's search.
//   portable-setup  a copy of the program beside a portable.ini (--app), its data in --data beside
//             it, starts on the set-up screen and takes --passphrase;
//   portable-unlock  run after portable-setup: the next start asks for it, a wrong one is refused
//             and the right one opens the main layout.
//   quick     a second start with --compress DIR ("panel" compress mode, --input DIR) shows the
//             quick window framed by nothing, 12 px from the right and bottom edges, on top, outside
//             the task bar and unfocused; once its job is done the window is as high as the panel,
//             its buttons inside; its ZIP is made and the panel closes by itself.
//   list      a second start with --list ARCHIVE (--input) opens the list window titled after the
//             archive with the entries 7zz lists.
//   progress  minimising the main window while the file the dialog queue (--dialogs) gives is
//             compressed brings up the progress window with the job's row; its "Stop" ends the job.
//   org       a second start with --org FILE opens the dialog with the file's rules; with no
//             administrator prompt on this desktop "Apply to this PC" shows the back end's error and
//             applies nothing.
//   ledger    archives made by the CLI (--cli) from the folders under --input are listed, found by a
//             word of their note and six hexadecimal digits of their hash, with their stored entries;
//             a note saved in the window shows in the CLI's search; "Check this ZIP" through the
//             dialog queue (--dialogs) tells the other archive from its own; "Copy the email text"
//             copies the filled default template; Ctrl+K, the name and Enter copy the password the
//             CLI reveals.
//   memory    passwords leave the window's process: after a reveal, a copy whose clipboard was
//             cleared, calls the door refused and the strength meter's calls, the whole of the
//             window's process in /proc/PID/mem (its heap, stacks, libraries' data, WebKit's own
//             allocator and JavaScriptCore's heap) holds no copy of them (polled to a deadline);
//             the web process's copies are counted and printed.
//   node tests/smoke/smoke.js --scenario NAME --driver http://127.0.0.1:PORT --app <Kesra-ZIP>
//        --screens <folder> [--dialog-answer PATH] [--expect-lang ja|en] [--data DIR] [--answers FILE]
//        [--passphrase TEXT]
// The desktop (Xvfb, openbox, bus and keyring) and the driver are the caller's; the driver starts the
// program with --automation.
// The helpers lie beside this runner (harness, page, programs, x11, geometry, memory-scan), the
// scenarios in scenarios/ by journey, each file naming its own.
import { writeSheet } from "../page/sheet.js";
import { check, checks, driver, LONG_MS, settle, until, values } from "./harness.js";
import { saveScreenshot } from "./page.js";
import { scenarios as compressExtract } from "./scenarios/compress-extract.js";
import { scenarios as dataFolder } from "./scenarios/data-folder.js";
import { scenarios as ledger } from "./scenarios/ledger.js";
import { scenarios as lock } from "./scenarios/lock.js";
import { scenarios as memory } from "./scenarios/memory.js";
import { scenarios as pdf } from "./scenarios/pdf.js";
import { scenarios as secondStart } from "./scenarios/second-start.js";
import { scenarios as settings } from "./scenarios/settings.js";
import { scenarios as start } from "./scenarios/start.js";
import { scenarios as windows } from "./scenarios/windows.js";

if (!values.driver || !values.app || !values.screens) {
  console.error("usage: smoke.js --driver URL --app PATH --screens FOLDER [--dialog-answer PATH]");
  process.exit(2);
}

const SCENARIOS = {
  ...start,
  ...compressExtract,
  ...pdf,
  ...secondStart,
  ...settings,
  ...lock,
  ...dataFolder,
  ...windows,
  ...ledger,
  ...memory,
};

try {
  const scenario = SCENARIOS[values.scenario];
  if (!scenario) throw new Error(`no scenario ${values.scenario}`);
  await driver.newSession({ "webkitgtk:browserOptions": { binary: values.app, args: ["--automation"] } });
  await driver.setTimeouts({ script: LONG_MS });
  await until("the root mounting", () => driver.execute("return !!document.querySelector('[data-root]');"));
  await scenario();
  // The last change reaches the screen two frames after the page made it.
  await settle(driver, "return new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));");
  const look = await driver.execute(
    "return {lang: document.documentElement.lang || 'ja', dark: document.documentElement.classList.contains('dark')};",
  );
  await saveScreenshot(`smoke-${values.scenario}-${look.lang}-${look.dark ? "dark" : "light"}`);
  writeSheet(values.screens);
} catch (error) {
  check("the smoke run", false, String(error?.stack ?? error));
} finally {
  await driver.deleteSession();
}

const failed = checks.filter((c) => !c.ok).length;
console.log(`${checks.length - failed} passed, ${failed} failed (app)`);
process.exit(failed ? 1 : 0);
