// The page's one source of time: every store and view reads the time and sets its timers here, so
// that the page tests can move time on (TestClock) without waiting.
export interface Clock {
  now(): number;
  after(ms: number, fn: () => void): () => void;
  every(ms: number, fn: () => void): () => void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  after(ms, fn) {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
  every(ms, fn) {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
};

interface Timer {
  due: number;
  fn: () => void;
  period: number | null;
  stopReal: () => void;
}

// Real time plus an offset that advance() raises; a timer fires when real time or the offset
// brings its moment. Once frozen, only advance() moves the time, for tests that count to the
// millisecond.
export class TestClock implements Clock {
  private offset = 0;
  private frozenAt: number | null = null;
  private readonly timers = new Set<Timer>();

  now(): number {
    return (this.frozenAt ?? Date.now()) + this.offset;
  }

  freeze(): void {
    if (this.frozenAt !== null) return;
    this.frozenAt = Date.now();
    for (const timer of this.timers) timer.stopReal();
  }

  after(ms: number, fn: () => void): () => void {
    return this.add(ms, fn, null);
  }

  every(ms: number, fn: () => void): () => void {
    return this.add(ms, fn, Math.max(1, ms));
  }

  advance(ms: number): void {
    this.offset += ms;
    this.fireDue();
  }

  private add(ms: number, fn: () => void, period: number | null): () => void {
    const timer: Timer = { due: this.now() + ms, fn, period, stopReal: () => {} };
    this.arm(timer);
    this.timers.add(timer);
    return () => {
      timer.stopReal();
      this.timers.delete(timer);
    };
  }

  private arm(timer: Timer): void {
    if (this.frozenAt !== null) return;
    const id = setTimeout(() => this.fireDue(), Math.max(0, timer.due - this.now()));
    timer.stopReal = () => clearTimeout(id);
  }

  private fireDue(): void {
    for (const timer of [...this.timers].sort((a, b) => a.due - b.due)) {
      while (this.timers.has(timer) && timer.due <= this.now()) {
        if (timer.period === null) this.timers.delete(timer);
        else timer.due += timer.period;
        try {
          timer.fn();
        } catch (error) {
          console.error("a timer failed", error);
        }
        if (timer.period === null) break;
      }
      if (this.timers.has(timer)) {
        timer.stopReal();
        this.arm(timer);
      } else timer.stopReal();
    }
  }
}

let clock: Clock = systemClock;

export function useClock(next: Clock): void {
  clock = next;
}

export const now = (): number => clock.now();
export const after = (ms: number, fn: () => void): (() => void) => clock.after(ms, fn);
export const every = (ms: number, fn: () => void): (() => void) => clock.every(ms, fn);
