// The settings page's controller: the last state from the native side, the busy flag that
// disables every command control, and the feedback lines under the controls.
import { errorText } from '../format.js';

// How long a success text stays.
export const OK_FEEDBACK_MS = 2500;

export function createController(bridge, view) {
  const afterRender = [];
  const controller = {
    view,
    bridge,
    busy: false,
    feedback: new Map(),
    render: () => {},

    // Stores a feedback entry ({ tone, text }) under a key, or removes it when none is given.
    // A success goes away by itself, unless something else took its place meanwhile.
    setFeedback(key, entry) {
      if (!entry) {
        this.feedback.delete(key);
        return;
      }
      this.feedback.set(key, entry);
      if (entry.tone === 'ok') {
        setTimeout(() => {
          if (this.feedback.get(key) !== entry) return;
          this.feedback.delete(key);
          this.render();
        }, OK_FEEDBACK_MS);
      }
    },

    // Asks the native side for the state again; on failure the last state stays.
    async reload() {
      try {
        this.view = await bridge.getState();
      } catch {
        // Keep showing what we had.
      }
    },

    // Runs one command with the page busy. `action` may yield a success text.
    async apply(key, action) {
      this.busy = true;
      this.setFeedback(key, null);
      this.render();
      try {
        const text = await action();
        if (typeof text === 'string') this.setFeedback(key, { tone: 'ok', text });
      } catch (error) {
        this.setFeedback(key, { tone: 'error', text: errorText(error) });
      }
      this.busy = false;
      await this.reload();
      this.render();
    },

    // Runs `task` once, right after the next render (to move the focus, for example).
    afterNextRender(task) {
      afterRender.push(task);
    },

    runAfterRender() {
      for (const task of afterRender.splice(0)) task();
    },
  };
  return controller;
}
