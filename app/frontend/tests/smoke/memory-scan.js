// Copies of secrets in the memory of the window's processes.
import { closeSync, openSync, readdirSync, readFileSync, readSync } from "node:fs";
import { check, DEADLINE_MS, sleep, values } from "./harness.js";

// Copies of each text in the memory a process can write (its UTF-8 bytes, and UTF-16 as a page
// string may hold them), read from /proc/PID/mem; read-only maps of files are left out. Each copy is
// named by the place that holds it: glibc's main heap, a glibc arena of another thread, a stack, a
// library's own data, or another anonymous map (WebKit's own allocator, JavaScriptCore's heap).
export function memoryCopies(pid, texts) {
  const needles = texts.flatMap((t) => [
    { bytes: Buffer.from(t, "utf8"), form: "utf8" },
    { bytes: Buffer.from(t, "utf16le"), form: "utf16" },
  ]);
  const longest = Math.max(...needles.map((n) => n.bytes.length));
  let smaps;
  try {
    smaps = readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n");
  } catch {
    return null;
  }
  const regions = [];
  for (const line of smaps) {
    const m = /^([0-9a-f]+)-([0-9a-f]+) (r)([w-])[x-][ps] [0-9a-f]+ [0-9a-f:]+ (\d+)\s*(.*)$/.exec(line);
    if (m) {
      const name = m[6];
      const file = m[5] !== "0" && !name.startsWith("[") && !name.startsWith("/memfd:");
      const special = ["[vvar]", "[vsyscall]", "[vvar_vclock]", "[vdso]"].includes(name);
      regions.push({ start: BigInt("0x" + m[1]), end: BigInt("0x" + m[2]), name: name || "anon", file, skip: special || (file && m[4] !== "w"), rss: 0 });
    } else if (regions.length && line.startsWith("Rss:")) {
      regions[regions.length - 1].rss = Number(line.split(/\s+/)[1]);
    }
  }
  const fd = openSync(`/proc/${pid}/mem`, "r");
  const word = Buffer.alloc(8);
  const readWord = (at) => {
    try {
      return readSync(fd, word, 0, 8, at) === 8 ? word.readBigUInt64LE(0) : null;
    } catch {
      return null;
    }
  };
  // Where each thread's stack pointer stands, for the threads that sleep in a call.
  const stackPointers = [];
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      const fields = readFileSync(`/proc/${pid}/task/${tid}/syscall`, "utf8").trim().split(" ");
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
      if (fields.length >= 9) stackPointers.push({ sp: BigInt(fields[7]), name });
    }
  } catch {
    // a thread that ended meanwhile
  }
  const arenaSpan = 64n << 20n;
  const place = (r, address) => {
    if (r.name === "[heap]") return "glibc heap";
    if (r.name === "[stack]") return "main stack";
    const thread = stackPointers.find(({ sp }) => sp >= r.start && sp < r.end);
    if (thread) return `stack of ${thread.name}`;
    if (r.file) return `data of ${r.name.split("/").pop()}`;
    // A block glibc mapped on its own: a map whose first chunk header says so, at the map's size.
    const header = readWord(r.start + 8n);
    if (header !== null && (header & 2n) === 2n && (header & ~7n) === r.end - r.start) return "glibc block";
    // A glibc arena's heaps start at a multiple of 64 MiB with a header whose first word points
    // at its arena, just past the first heap's header (48 bytes).
    const base = address & ~(arenaSpan - 1n);
    if (base >= r.start) {
      const arena = readWord(base);
      if (arena !== null && ((arena - 48n) & (arenaSpan - 1n)) === 0n) return "glibc arena";
    }
    return r.name === "anon" ? "other anonymous map" : r.name;
  };
  const found = [];
  const chunk = Buffer.alloc(8 << 20);
  try {
    for (const r of regions) {
      if (r.skip || r.rss === 0) continue;
      for (let at = r.start; at < r.end; ) {
        const want = Number(r.end - at < BigInt(chunk.length) ? r.end - at : BigInt(chunk.length));
        let got = 0;
        try {
          got = readSync(fd, chunk, 0, want, at);
        } catch {
          break;
        }
        if (got <= 0) break;
        const view = chunk.subarray(0, got);
        const last = got === want && at + BigInt(got) < r.end;
        // Overlapping reads: a text across two chunks is found once, in the later one.
        const step = last ? Math.max(got - longest + 1, 1) : got;
        for (const { bytes, form } of needles) {
          for (let k = view.indexOf(bytes); k >= 0 && k < step; k = view.indexOf(bytes, k + 1)) {
            const address = at + BigInt(k);
            found.push({ place: place(r, address), form, address: address.toString(16), map: `${r.start.toString(16)}+${(r.end - r.start) >> 10n}K` });
          }
        }
        at += BigInt(step);
      }
    }
  } finally {
    closeSync(fd);
  }
  return found;
}

// The copies counted by place.
export function byPlace(copies) {
  const counts = {};
  for (const c of copies ?? []) counts[c.place] = (counts[c.place] ?? 0) + 1;
  return counts;
}

// The window's process (the program the driver started) and its web processes.
export function programProcesses() {
  const parentOf = (pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {
      return -1;
    }
  };
  const argvOf = (pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    } catch {
      return [];
    }
  };
  const pids = readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map(Number);
  const windows = pids.filter((p) => {
    const argv = argvOf(p);
    return argv[0] === values.app && argv.includes("--automation");
  });
  const web = pids.filter((p) => windows.includes(parentOf(p)) && /WebKitWebProcess$/.test(argvOf(p)[0] ?? ""));
  return { window: windows[0] ?? null, web };
}

// Polls until no place of the window's process holds any of the texts: secrets reach it sealed
// from the page, so that WebKit's allocator and JavaScriptCore's heap there (which give back memory
// unwiped) never see one, and the program wipes what it opens. The counts of both processes by
// place at the end, the window's first count, and how long it took; the web process's copies
// (page strings live until its engine collects them) are counted and printed, not asserted.
export async function windowForgets(what, texts, ms = DEADLINE_MS) {
  const started = Date.now();
  const { window, web } = programProcesses();
  const first = memoryCopies(window, texts);
  // When each scan ended (ms after the first began) and what it found.
  const scans = [[Date.now() - started, first?.length]];
  let last = first;
  while (!(last && last.length === 0) && Date.now() - started < ms) {
    await sleep(250);
    last = memoryCopies(window, texts);
    scans.push([Date.now() - started, last?.length]);
  }
  const inWeb = web.flatMap((p) => memoryCopies(p, texts) ?? []);
  const figures = {
    window: last?.length, windowFirst: first?.length, web: inWeb.length, ms: Date.now() - started,
    windowPlaces: byPlace(last), windowFirstPlaces: byPlace(first), webPlaces: byPlace(inWeb), scans,
    where: last, firstWhere: first,
  };
  console.log(`memory ${what}: ${JSON.stringify(figures)}`);
  check(`${what}: no place of the window's process holds a copy`, window !== null && last?.length === 0, figures);
  return figures;
}

// A text no page or program holds by chance, made from a seed that is not it.
export const marker = (seed, n) => `kz${n}-${[...seed].reverse().join("")}-${n}`;
