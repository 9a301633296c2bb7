// What a toast says: its tone, title and body, derived from the native side's ToastPayload.

import { actionTexts } from '../texts.js';
import { errorMessage, formatCounts } from '../format.js';

export const toastTexts = Object.freeze({
  hereTitle: 'Velamark è qui',
  hereBody: 'Clicca l’icona per le azioni e le impostazioni.',
  permissionToastOpen: 'Apri impostazioni',
  toastDismiss: 'Chiudi notifica',
  restoreDone: 'Incolla pure: i segnaposto sono tornati dati reali.',
  nothingFound: 'Nessun dato personale trovato.',
  // A file that could not be read, or whose protected copy could not be written: the code's
  // own text speaks of a screenshot.
  fileFailed: 'Impossibile leggere o salvare il file.',
});

// Tone: the badge's icon and the card's role for assistive technology.
export const toneIcons = Object.freeze({
  ok: { icon: 'check', role: 'status' },
  error: { icon: 'alert', role: 'alert' },
  info: { icon: 'info', role: 'status' },
  here: { icon: 'arrowUp', role: 'status' },
});

// Failures that are part of normal use rather than faults.
const informativeCodes = new Set(['busy', 'nothing_to_restore', 'clipboard_empty']);

const actionOf = (action) => (Object.hasOwn(actionTexts, action) ? actionTexts[action] : null);

export function composeToast(payload) {
  if (payload.here !== undefined && payload.here !== null) {
    return { tone: 'here', title: toastTexts.hereTitle, body: toastTexts.hereBody };
  }
  const texts = actionOf(payload.action);
  if (payload.ok !== true) {
    const code = typeof payload.code === 'string' ? payload.code : '';
    return {
      tone: informativeCodes.has(code) ? 'info' : 'error',
      title: texts?.label ?? '',
      // The toast speaks about the outcome only; the detail is for the settings page.
      body:
        payload.action === 'file' && code === 'capture_failed'
          ? toastTexts.fileFailed
          : errorMessage({ code, detail: null }),
    };
  }
  const title = texts?.done ?? '';
  if (payload.action === 'restore') return { tone: 'ok', title, body: toastTexts.restoreDone };
  if (payload.count === 0) return { tone: 'ok', title, body: toastTexts.nothingFound };
  const counts = formatCounts(payload.counts ?? {});
  const body = counts !== '' ? `Protetti: ${counts}.` : `Dati protetti: ${payload.count}.`;
  return { tone: 'ok', title, body };
}
