// The shell's test page: asks the test build which scenario to run, runs it and reports.
const inFrame = window !== window.top;
if (inFrame) {
  try { window.parent.__frameRan = true; } catch (e) { /* another origin */ }
}
const invoke = window.__kesraInvoke;
const report = (scenario, data) => invoke('test_report', {scenario, data});
const settle = (p) => p.then((value) => ({ok: true, value}), (error) => ({ok: false, error}));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Polls step (which returns whether to stop) until it says so or a deadline in seconds passes: a
// count of tries waits longer or shorter as the machine is loaded.
const until = async (step, ms = 20000) => {
  for (const end = Date.now() + ms; !(await step()) && Date.now() < end;) await sleep(50);
};

// Every event a job can send, and the end of a timed clipboard clear, recorded in arrival order by
// the driver.
const jobEvents = ['job://queued', 'job://started', 'job://progress', 'job://done', 'job://error',
  'job://candidate', 'job://confirm', 'job://conflict', 'job://described', 'panel://take', 'clipboard://cleared'];

const scenarios = {
  // The tests' remote: runs the invoke calls the test sends ("test://invoke") and reports the
  // answers; reports every job event in batches, and in the quick window the jobs panel it takes.
  async driver() {
    const label = window.__kesraLabel;
    let buffer = [];
    let flushing = Promise.resolve();
    const flush = () => {
      if (!buffer.length) return;
      const batch = buffer;
      buffer = [];
      flushing = flushing.then(() => report('events', batch));
    };
    setInterval(flush, 50);
    for (const name of jobEvents) {
      await window.__kesraEvents.listen(name, ({event, payload}) => {
        buffer.push({event, payload, t: Date.now()});
      });
    }
    await window.__kesraEvents.listen('test://invoke', async ({payload}) => {
      const r = await settle(invoke(payload.cmd, payload.args ?? {}));
      await report('reply', {n: payload.n, ...r});
    });
    if (label === 'quick') {
      const take = async () => report('panel', {jobs: await invoke('panel_take_jobs', {}), t: Date.now()});
      await window.__kesraEvents.listen('panel://take', take);
      await take();
    } else {
      await invoke('window_ready', {});
    }
    await report('driver-ready', {});
  },
  async ready() {
    const before = await invoke('test_window', {op: 'facts'});
    await invoke('window_ready', {});
    // The window manager takes its time on a busy machine.
    let facts = await invoke('test_window', {op: 'facts'});
    await until(async () => {
      if (facts.visible && facts.focused) return true;
      facts = await invoke('test_window', {op: 'facts'});
      return false;
    });
    await report('ready', {...facts, visibleBefore: before.visible});
  },
  async idle() {},
  // The wait after a menu click: the main window reports when it is shown, the quick window when
  // it has placed and shown itself.
  async menu() {
    if (window.__kesraLabel === 'quick') {
      await invoke('quick_place', {height: 160, show: true});
      await report('quick-shown', {});
    } else {
      await invoke('window_ready', {});
      await report('shown', {});
    }
  },
  // The quick window places itself, as its page does, and reports where it stands; then lower than
  // its entry's height, as a panel with a short row, once the window manager has moved and sized it.
  async 'quick-place'() {
    if (window.__kesraLabel !== 'quick') return;
    const placed = await settle(invoke('quick_place', {height: 200, show: true}));
    await sleep(500);
    const first = await invoke('test_window', {op: 'facts'});
    await report('placed', {placed, facts: first});
    const lower = await settle(invoke('quick_place', {height: 100, show: false}));
    let facts = await invoke('test_window', {op: 'facts'});
    await until(async () => {
      if (facts.inner[1] !== first.inner[1] && facts.inner[3] !== first.inner[3]) return true;
      facts = await invoke('test_window', {op: 'facts'});
      return false;
    });
    await report('placed-lower', {placed: lower, facts});
  },
  async 'auto-clear'() {
    await window.__kesraEvents.listen('clipboard://cleared', () => { report('cleared', {}); });
    const secs = Number(await invoke('test_env', {name: 'KESRA_TEST_CLEAR_SECS'})) || 2;
    await report('copied', await settle(invoke('test_copy_auto_clear', {text: 'kesra-secret-1', secs})));
    if (await invoke('test_env', {name: 'KESRA_TEST_CLOSE'})) {
      await invoke('window_ready', {});
      await invoke('test_window', {op: 'close'});
    }
  },
  // Takes this window's launch requests at start and on every "shell://request", and reports them.
  async requests() {
    const label = window.__kesraLabel;
    const take = async (why) => {
      const requests = await invoke('take_launch_requests', {});
      await report('requests', {label, why, requests});
    };
    await window.__kesraEvents.listen('shell://request', () => { take('event'); });
    await take('start');
  },
  async clipboard() {
    await report('clipboard', await invoke('test_clipboard', {}));
  },
  async shown() {
    await invoke('window_ready', {});
    await report('shown', {});
  },
  async fallback() {
    await sleep(300);
    await report('before', {...(await invoke('test_window', {op: 'facts'})), now: Date.now()});
    await sleep(4500);
    await report('fallback', await invoke('test_window', {op: 'facts'}));
    // A late report. The resize after it comes back through the window manager, which has then
    // handled any focus request the report made before it.
    await invoke('window_ready', {});
    let facts = await invoke('test_window', {op: 'size', width: 700, height: 610});
    await until(async () => {
      if (facts.inner[2] === 700) return true;
      facts = await invoke('test_window', {op: 'facts'});
      return false;
    });
    await report('late-ready', facts);
  },
  async resize() {
    await invoke('window_ready', {});
    await sleep(300);
    await invoke('test_window', {op: 'size', width: 900, height: 700});
    // The window manager gives the new size a moment later.
    let facts = await invoke('test_window', {op: 'facts'});
    await until(async () => {
      if (facts.inner[2] === 900 && facts.inner[3] === 700) return true;
      facts = await invoke('test_window', {op: 'facts'});
      return false;
    });
    await report('resize', facts);
    await invoke('test_window', {op: 'close'});
  },
  async close() {
    await invoke('window_ready', {});
    // Longer than the exit waiter's poll, so that a window opened while it waits is seen.
    await sleep(700);
    await invoke('test_window', {op: 'close'});
  },
  async 'job-close'() {
    await invoke('window_ready', {});
    await invoke('test_job', {add: true, ms: Number(await invoke('test_env', {name: 'KESRA_TEST_JOB_MS'})) || 1500});
    // Longer than the exit waiter's poll, so that a window opened while it waits is seen.
    await sleep(700);
    await invoke('test_window', {op: 'close'});
  },
  async bridge() {
    const out = {};
    out.echo = await settle(invoke('test_echo', {value: {a: [1, 'two', null]}}));
    out.fail = await settle(invoke('test_fail', {}));
    out.wrongCase = await settle(invoke('Window_ready', {}));
    out.trailingSpace = await settle(invoke('window_ready ', {}));
    out.noLimit = await settle(invoke('ledger_page', {query: '', sort: 'created_at', descending: true, offset: 0}));
    out.badUuid = await settle(invoke('job_cancel', {jobId: 'not-a-uuid'}));
    out.unsupported = await settle(invoke('update_check', {}));
    out.plugin = await settle(invoke('plugin:shell|open', {}));
    out.locale = await settle(invoke('set_os_locale_hint', {tag: ''}));
    out.copyMissing = await settle(invoke('copy_file_to_clipboard', {path: '/nonexistent/kesra'}));
    out.copyExisting = await settle(invoke('copy_file_to_clipboard', {path: '/'}));
    out.notObject = await settle(window.webkit.messageHandlers.kesra.postMessage({cmd: 'test_echo', args: 5}));
    out.label = await settle(invoke('test_label', {}));
    out.posed = await settle(invoke('test_label', {label: 'quick'}));
    out.dropped = await settle(invoke('test_drop', {}));
    out.theme = await settle(invoke('plugin:window|set_theme', {value: 'dark'}));
    out.badTheme = await settle(invoke('plugin:window|set_theme', {value: 'blue'}));
    // A slow task must not hold up a quick command sent after it.
    const order = [];
    const slow = invoke('test_slow', {ms: 1500}).then(() => order.push('slow'));
    const quick = invoke('test_echo', {value: 1}).then(() => order.push('quick'));
    await Promise.all([slow, quick]);
    out.order = order;
    await report('bridge', out);
  },
  // The page's colour scheme before and after the window's theme is set, then handed back.
  async theme() {
    const dark = () => window.matchMedia('(prefers-color-scheme: dark)').matches;
    const until = async (want) => {
      for (let i = 0; i < 200 && dark() !== want; i++) await sleep(50);
      return dark();
    };
    const out = {start: dark()};
    await invoke('plugin:window|set_theme', {value: 'light'});
    out.light = await until(false);
    await invoke('plugin:window|set_theme', {value: null});
    out.system = await until(out.start);
    await report('theme', out);
  },
  // Values the message cannot carry: each call is refused at once with what is wrong, and the
  // bridge answers afterwards as before.
  async unsendable() {
    const nest = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
    const cyclic = {a: 1};
    cyclic.self = cyclic;
    const kinds = {
      function: () => 1,
      symbol: Symbol('s'),
      bigint: 10n,
      node: document.body,
      cycle: cyclic,
      deep: nest(300),
      surrogate: 'a\uD800b',
      surrogateKey: {['\uDC00']: 1},
    };
    const out = {};
    for (const [name, value] of Object.entries(kinds)) {
      out[name] = await settle(invoke('test_echo', {value}));
    }
    out.shallow = await settle(invoke('test_echo', {value: nest(200)}));
    out.undefinedMember = await settle(invoke('test_echo', {value: {a: undefined, b: [undefined]}}));
    out.after = await settle(invoke('test_echo', {value: 'still'}));
    out.asJson = await settle(invoke('test_echo', {value: {when: {toJSON: () => 'then'}, error: new Error('x')}}));
    // The shell's own commands answer as the permission tables say.
    out.notGranted = await settle(invoke('plugin:window|show', {}));
    out.grantedNotServed = await settle(invoke('plugin:window|is_visible', {}));
    await report('unsendable', out);
  },
  async events() {
    const seen = {};
    let total = 0;
    let direct = 0;
    await window.__kesraEvents.listen('test://direct', () => { direct += 1; });
    await window.__kesraEvents.listen('test://tick', ({payload}) => {
      const last = seen[payload.thread] ?? -1;
      if (payload.n !== last + 1) seen.bad = true;
      seen[payload.thread] = payload.n;
      total += 1;
    });
    await invoke('test_emit', {threads: 4, count: 2500});
    await until(() => total >= 10000);
    await invoke('test_emit_to', {label: 'nowhere', event: 'test://direct'});
    await invoke('test_emit_to', {label: window.__kesraLabel, event: 'test://direct'});
    await until(() => direct >= 1);
    await report('events', {total, inOrder: !seen.bad, direct});
  },
  // Fetches to the loopback are the policy's to refuse before anything is sent.
  async 'reach-out'() {
    let violations = 0;
    document.addEventListener('securitypolicyviolation', () => { violations += 1; });
    const attempt = (url) => fetch(url, {method: 'POST', body: 'from the page'}).then(() => 'answered', () => 'refused');
    const out = {ipc: await attempt('http://ipc.localhost/x'), loopback: await attempt('http://127.0.0.1/x')};
    await sleep(300);
    await report('reach-out', {...out, violations});
  },
  async policy() {
    const out = {inlineRan: window.__inlineRan === true, moduleRan: true};
    out.openWindow = window.open('kesra://app/index.html') === null;
    const frame = document.createElement('iframe');
    frame.src = 'kesra://app/index.html';
    document.body.appendChild(frame);
    const foreign = document.createElement('iframe');
    foreign.src = 'http://127.0.0.1:9/';
    document.body.appendChild(foreign);
    await sleep(1000);
    out.frameRan = window.__frameRan === true;
    out.missingRefused = await import('/no-such-module.js').then(() => false, () => true);
    // A refused inline script tells the policy the page was served with.
    out.csp = await new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.originalPolicy), {once: true});
      const s = document.createElement('script');
      s.textContent = 'window.__lateInlineRan = true;';
      document.body.appendChild(s);
      setTimeout(() => resolve(null), 2000);
    });
    out.lateInlineRan = window.__lateInlineRan === true;
    await report('policy', out);
    // Navigations away are refused: the page stays and reports again.
    window.location.href = 'file:///etc/hostname';
    await sleep(500);
    window.location.href = 'http://127.0.0.1:9/';
    await sleep(500);
    await report('policy-stayed', {href: window.location.href});
  },
};

async function main() {
  if (inFrame || !invoke) return;
  let scenario = 'ready';
  try {
    scenario = await invoke('test_scenario', {});
  } catch (e) {
    await invoke('window_ready', {}).catch(() => {});
    return;
  }
  const run = scenarios[scenario] ?? scenarios.ready;
  try {
    await run();
  } catch (e) {
    await report('error', {message: String(e), stack: e && e.stack});
  }
}

main();
