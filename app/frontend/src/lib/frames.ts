// Waiting for painted frames before a window shows itself. A window that is not shown paints no
// frames, and the windows that wait so stay hidden until they ask to be shown: in a hidden page
// the wait ends at once (reading a size lays the page out all the same).
export function afterFrames(count: number): Promise<void> {
  return new Promise((done) => {
    let left = count;
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      document.removeEventListener("visibilitychange", onChange);
      done();
    };
    const onChange = () => {
      if (document.hidden) end();
    };
    const step = () => {
      if (ended) return;
      if (left <= 0 || document.hidden) return end();
      left -= 1;
      requestAnimationFrame(step);
    };
    document.addEventListener("visibilitychange", onChange);
    step();
  });
}

// Runs `work` at the next frame, or soon after in a page that paints none (hidden, or hidden while
// it waits). Returns the cancel.
export function nextFrame(work: () => void): () => void {
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let done = false;
  const stop = () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    document.removeEventListener("visibilitychange", onChange);
  };
  const run = () => {
    if (done) return;
    stop();
    work();
  };
  const onChange = () => {
    if (document.hidden && timer === undefined) timer = setTimeout(run, 0);
  };
  if (document.hidden) timer = setTimeout(run, 0);
  else {
    frame = requestAnimationFrame(run);
    document.addEventListener("visibilitychange", onChange);
  }
  return stop;
}
