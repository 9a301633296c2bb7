// Drawing a view has under way: a reply it waits for before it draws. The native shell shows a
// borderless window only once its page has drawn what it was given (a bare card whose text
// comes a moment later is never on screen): it calls window.__velamarkDrawn, which settles once
// none of this work is left, and then waits for a frame itself.

const pending = new Set();

// Counts `work` (a promise) as drawing under way until it settles; returns it.
export function drawing(work) {
  const settled = Promise.resolve(work).then(
    () => {},
    () => {},
  );
  pending.add(settled);
  settled.then(() => pending.delete(settled));
  return work;
}

window.__velamarkDrawn = async () => {
  // Work that starts while the earlier work settles is waited for too.
  while (pending.size > 0) await Promise.all([...pending]);
};
