// Pure text helpers shared by the views: templates, error messages, counts and shortcuts.
import { platformForm } from './platform.js';
import {
  FALLBACK_MESSAGE,
  LINUX_MODIFIER_ORDER,
  SYMBOL_ORDER,
  errorTexts,
  keySymbols,
  linuxKeyNames,
  linuxModifierNames,
  loginDetailTexts,
  piiTypeLabels,
  settingsReasonTexts,
  shortcutLabels,
} from './texts.js';

const own = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined);

// Replaces each {word} whose word is a key of `values` by that value as text; other
// placeholders stay as they are.
export function fillTemplate(text, values) {
  return text.replace(/\{(\w+)\}/g, (placeholder, word) =>
    Object.hasOwn(values, word) ? String(values[word]) : placeholder,
  );
}

// True for the error value of a failed command: a non-null object whose code is a text.
export function isAppError(value) {
  return typeof value === 'object' && value !== null && typeof value.code === 'string';
}

// Splits an invalid_settings detail "reason:settings_key" (either part may be missing).
export function splitSettingsDetail(detail) {
  const at = detail.indexOf(':');
  return at < 0 ? [detail, ''] : [detail.slice(0, at), detail.slice(at + 1)];
}

// The text shown for a command's error value.
export function errorMessage(error) {
  const code = typeof error?.code === 'string' ? error.code : '';
  const detail = typeof error?.detail === 'string' ? error.detail : '';
  if (code === 'invalid_settings' && detail !== '') {
    const [reason, key] = splitSettingsDetail(detail);
    const reasonText = own(settingsReasonTexts, reason);
    if (reasonText !== undefined) {
      const label = key !== '' ? own(shortcutLabels, key) : undefined;
      return label !== undefined ? `${label}: ${reasonText}.` : reasonText;
    }
  }
  if (detail !== '') {
    const loginText = own(loginDetailTexts, detail);
    if (loginText !== undefined) return loginText;
  }
  return own(errorTexts, code) ?? FALLBACK_MESSAGE;
}

// The text for anything a command may be rejected with; only error values carry a code.
export function errorText(value) {
  return errorMessage(isAppError(value) ? value : { code: '', detail: null });
}

// "2 IBAN, 2 nomi, 1 email" from a map of data-type name to count.
export function formatCounts(counts) {
  const entries = Object.entries(counts ?? {}).filter(([, count]) => count > 0);
  entries.sort(([nameA, countA], [nameB, countB]) => countB - countA || nameA.localeCompare(nameB));
  return entries
    .map(([name, count]) => {
      const labels = own(piiTypeLabels, name);
      const label = labels ? labels[count === 1 ? 0 : 1] : name.toLowerCase().replaceAll('_', ' ');
      return `${count} ${label}`;
    })
    .join(', ');
}

// "CommandOrControl+Control+Alt+P" shown as "⌃⌥⌘P": symbols in a fixed order, then the key.
function macAccelerator(accelerator) {
  const parts = String(accelerator ?? '')
    .split('+')
    .map((part) => own(keySymbols, part) ?? part);
  const rank = (part) => {
    const index = SYMBOL_ORDER.indexOf(part);
    return index < 0 ? SYMBOL_ORDER.length : index;
  };
  // Array.prototype.sort is stable, so the parts without a symbol keep their order.
  return parts.sort((a, b) => rank(a) - rank(b)).join('');
}

function linuxKeyName(key) {
  if (/^([a-z]|f[0-9]{1,2})$/i.test(key)) return key.toUpperCase();
  return own(linuxKeyNames, key.toLowerCase()) ?? key;
}

// The same accelerator shown as "Ctrl+Alt+Super+P", as GTK shows it in the tray menu.
function linuxAccelerator(accelerator) {
  const modifiers = new Set();
  const keys = [];
  for (const part of String(accelerator ?? '').split('+')) {
    const modifier = own(linuxModifierNames, part.toLowerCase());
    if (modifier) modifiers.add(modifier);
    else keys.push(linuxKeyName(part));
  }
  return [...LINUX_MODIFIER_ORDER.filter((name) => modifiers.has(name)), ...keys].join('+');
}

// The display form of an accelerator text on the platform in use.
export function formatAccelerator(accelerator) {
  return platformForm(macAccelerator, linuxAccelerator)(accelerator);
}

// The modifiers held so far while a shortcut is being pressed: "⌃⌥…", or "Ctrl+Alt+…" on Linux.
export function formatHeldModifiers(names) {
  if (names.length === 0) return '';
  return `${formatAccelerator(names.join('+'))}${platformForm('…', '+…')}`;
}
