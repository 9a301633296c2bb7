// Building blocks of the settings page's forms.
import { el } from '../dom.js';

export const feedbackId = (key) => `fb-${key}`;

// The key's feedback entry (or the fallback) as a line; nothing when there is neither.
export function feedbackLine(controller, key, fallback = null) {
  const entry = controller.feedback.get(key) ?? fallback;
  if (!entry) return null;
  return el(
    'p',
    { class: `feedback ${entry.tone}`, id: feedbackId(key), role: entry.tone === 'error' ? 'alert' : 'status' },
    entry.text,
  );
}

// A row: a title (bound to `target` when given) with an optional detail, the control, and a line
// below.
export function formRow(label, target, detail, control, below) {
  let title = label;
  if (!(label instanceof Node)) {
    title = target ? el('label', { class: 'row-title', for: target }, label) : el('span', { class: 'row-title' }, label);
  }
  return el(
    'div',
    { class: 'form-row' },
    el('div', { class: 'row-text' }, title, detail !== undefined && detail !== null && el('p', { class: 'row-detail' }, detail)),
    control && el('div', { class: 'row-control' }, control),
    below && el('div', { class: 'row-below' }, below),
  );
}

// A titled group of rows; the title labels the section.
export function settingsGroup(title, ...rows) {
  const headingId = title ? `group-${title.toLowerCase().replace(/[^a-z]+/g, '-')}` : null;
  return el(
    'section',
    { class: 'group', 'aria-labelledby': headingId },
    title && el('h2', { class: 'group-title', id: headingId }, title),
    el('div', { class: 'group-body' }, rows),
  );
}

// An on/off switch. It does not flip itself: the next render shows the new value.
export function switchControl({ id, value, label, describedBy, disabled, onChange }) {
  return el(
    'button',
    {
      type: 'button',
      id,
      role: 'switch',
      class: 'switch',
      'aria-checked': value ? 'true' : 'false',
      'aria-label': label,
      'aria-describedby': describedBy,
      disabled,
      onclick: () => onChange(!value),
    },
    el('span', { class: 'switch-knob', 'aria-hidden': 'true' }),
  );
}
