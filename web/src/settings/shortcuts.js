// The shortcuts pane: the three global shortcuts, recorded by pressing them.
import { el, icon } from '../dom.js';
import {
  errorText,
  fillTemplate,
  formatAccelerator,
  formatHeldModifiers,
  isAppError,
  splitSettingsDetail,
} from '../format.js';
import { platformForm } from '../platform.js';
import { settingsReasonTexts, shortcutLabels } from '../texts.js';
import { feedbackId, feedbackLine, formRow, settingsGroup } from './blocks.js';
import { knownCombos, linuxKnownCombos, texts } from './texts.js';

export const SHORTCUT_KEYS = ['shortcut_protect', 'shortcut_restore', 'shortcut_screenshot'];

// Held modifiers in the order accelerators name them, with the event flag of each.
const MODIFIERS = [
  ['CommandOrControl', 'metaKey'],
  ['Control', 'ctrlKey'],
  ['Alt', 'altKey'],
  ['Shift', 'shiftKey'],
];

// The key of a press by its physical position (a US layout's names, whatever the layout), or
// null for a key that cannot end a shortcut.
export function shortcutKeyOf(code) {
  const match = /^(?:Key([A-Z])|Digit([0-9])|(F[0-9]{1,2}))$/.exec(code ?? '');
  return match ? (match[1] ?? match[2] ?? match[3]) : null;
}

// The Command key of accelerators is the Super key here. WebKitGTK names it ("OSLeft", "Super")
// but leaves metaKey false, so the recorder follows its presses itself.
const COMMAND_CODES = new Set(['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);
export const isCommandKey = (event) => COMMAND_CODES.has(event.code);

// The modifiers held during a key event; `commandHeld` tells that a Command key is down although
// the event's flags may not say so.
export function heldModifiers(event, commandHeld = false) {
  return MODIFIERS.filter(([name, flag]) => event[flag] || (name === 'CommandOrControl' && commandHeld)).map(
    ([name]) => name,
  );
}

// The accelerator of a key event, or null when the press is no valid shortcut: no key that can
// end one, no modifier, or Shift alone.
export function acceleratorOf(event, commandHeld = false) {
  const key = shortcutKeyOf(event.code);
  const modifiers = heldModifiers(event, commandHeld);
  if (!key || modifiers.length === 0 || (modifiers.length === 1 && modifiers[0] === 'Shift')) return null;
  return [...modifiers, key].join('+');
}

// Two texts name one combination when they hold the same parts in any order; on Linux also
// when they name a modifier differently ("Super" for "CommandOrControl"), as the native side
// reads them: their display forms are then equal.
const comboOf = (accelerator) =>
  platformForm(String(accelerator).split('+').sort().join('+'), formatAccelerator(accelerator));

// What a well-known combination does elsewhere, or null.
export function knownComboText(accelerator) {
  const wanted = comboOf(accelerator);
  const combos = platformForm(knownCombos, linuxKnownCombos);
  return combos.find(([combo]) => comboOf(combo) === wanted)?.[1] ?? null;
}

export function createShortcutsPane(controller) {
  let recording = null;
  let liveText = '';
  // Counts the ends of recordings. A start whose suspension is answered after an end (the user
  // left the pane or the window meanwhile) must not record: it gives the shortcuts back.
  let endings = 0;
  // Codes of the Command keys that are down, followed while recording.
  const commandKeysDown = new Set();

  const settings = () => controller.view.settings;
  const defaults = () => controller.view.defaults;
  const shortcutsOf = (record) => Object.fromEntries(SHORTCUT_KEYS.map((key) => [key, record[key]]));

  // The three shortcuts with `key` set to `value`; an action that holds that value already gets
  // the key's previous one, so the two exchange their shortcuts.
  function swapped(key, value) {
    const current = shortcutsOf(settings());
    const next = { ...current, [key]: value };
    const other = SHORTCUT_KEYS.find((candidate) => candidate !== key && current[candidate] === value);
    if (other) next[other] = current[key];
    return next;
  }

  async function resumeShortcuts() {
    try {
      await controller.bridge.resumeShortcuts();
    } catch (error) {
      controller.setFeedback('shortcuts', { tone: 'error', text: errorText(error) });
      controller.render();
    }
  }

  async function startRecording(key) {
    const endingsBefore = endings;
    try {
      await controller.bridge.suspendShortcuts();
    } catch (error) {
      controller.setFeedback(key, { tone: 'error', text: errorText(error) });
      // Nothing records after a failed start: another key's recording ends as well.
      if (recording) await stopRecording();
      else controller.render();
      return;
    }
    if (endings !== endingsBefore) {
      await resumeShortcuts();
      return;
    }
    recording = key;
    liveText = '';
    commandKeysDown.clear();
    controller.setFeedback(key, null);
    controller.render();
  }

  async function stopRecording() {
    endings += 1;
    if (!recording) return;
    recording = null;
    liveText = '';
    controller.render();
    await resumeShortcuts();
  }

  // A refused shortcut says which combination stays: the one of the key the refusal names.
  function refusalText(error, remembered, feedbackKey) {
    if (isAppError(error) && error.code === 'invalid_settings' && error.detail) {
      const [reason, named] = splitSettingsDetail(error.detail);
      const reasonText = Object.hasOwn(settingsReasonTexts, reason) ? settingsReasonTexts[reason] : undefined;
      if (reasonText !== undefined) {
        let stays = feedbackKey === 'shortcuts' ? 'shortcut_protect' : feedbackKey;
        if (SHORTCUT_KEYS.includes(named)) stays = named;
        return fillTemplate(texts.shortcutKept, { reason: reasonText, combo: formatAccelerator(remembered[stays]) });
      }
    }
    return errorText(error);
  }

  async function saveShortcuts(values, feedbackKey, successText) {
    // Saving registers the shortcuts again, so the recording ends without resuming them.
    endings += 1;
    recording = null;
    liveText = '';
    const remembered = { ...settings() };
    controller.busy = true;
    controller.setFeedback(feedbackKey, null);
    controller.render();
    try {
      await controller.bridge.saveSettings({ ...remembered, ...values });
      controller.setFeedback(feedbackKey, { tone: 'ok', text: successText });
    } catch (error) {
      controller.setFeedback(feedbackKey, { tone: 'error', text: refusalText(error, remembered, feedbackKey) });
    }
    controller.busy = false;
    await controller.reload();
    controller.render();
  }

  function onRecordingKey(event, key) {
    if (recording !== key) return;
    event.preventDefault();
    if (event.key === 'Escape') {
      stopRecording();
      return;
    }
    if (isCommandKey(event)) {
      if (event.type === 'keydown') commandKeysDown.add(event.code);
      else commandKeysDown.delete(event.code);
    }
    const commandHeld = commandKeysDown.size > 0;
    const accelerator = acceleratorOf(event, commandHeld);
    if (accelerator) {
      const successText = `${texts.saved}: ${formatAccelerator(accelerator)}`;
      saveShortcuts(swapped(key, accelerator), key, successText);
      return;
    }
    liveText = formatHeldModifiers(heldModifiers(event, commandHeld));
    if (event.type === 'keydown' && shortcutKeyOf(event.code)) {
      controller.setFeedback(key, { tone: 'error', text: texts.noModifierMac });
    }
    controller.render();
  }

  function shortcutRow(key) {
    const { busy } = controller;
    const label = shortcutLabels[key];
    const value = settings()[key];
    const isRecording = recording === key;
    const shown = formatAccelerator(value);
    const keyCap = el(
      'button',
      {
        type: 'button',
        id: `kbd-${key}`,
        class: isRecording ? 'kbd recording' : 'kbd',
        disabled: busy,
        'aria-pressed': isRecording ? 'true' : 'false',
        'aria-describedby': feedbackId(key),
        'aria-label': `${label}: ${isRecording ? texts.shortcutRecordingLabel : shown}`,
        onclick: () => (isRecording ? stopRecording() : startRecording(key)),
        onkeydown: (event) => onRecordingKey(event, key),
        onkeyup: (event) => onRecordingKey(event, key),
      },
      isRecording ? liveText || texts.shortcutRecording : shown,
    );
    const defaultValue = defaults()[key];
    const resetButton = el(
      'button',
      {
        type: 'button',
        class: 'icon-button',
        id: `reset-${key}`,
        title: texts.shortcutReset,
        'aria-label': `${texts.shortcutReset}: ${label}`,
        disabled: busy || value === defaultValue,
        onclick: () =>
          saveShortcuts(swapped(key, defaultValue), key, `${texts.saved}: ${formatAccelerator(defaultValue)}`),
      },
      icon('reset', 16),
    );
    const where = knownComboText(value);
    const warning =
      !isRecording && where ? { tone: 'warn', text: fillTemplate(texts.shortcutWarn, { combo: shown, where }) } : null;
    return formRow(
      el('label', { class: 'row-title', for: `kbd-${key}` }, label),
      null,
      null,
      el('div', { class: 'shortcut-control' }, keyCap, resetButton),
      feedbackLine(controller, key, warning),
    );
  }

  function render() {
    const { view, busy } = controller;
    const atDefaults = SHORTCUT_KEYS.every((key) => view.settings[key] === view.defaults[key]);
    if (recording) controller.afterNextRender(() => document.getElementById(`kbd-${recording}`)?.focus());
    return el(
      'div',
      { class: 'pane-body' },
      el('p', { class: 'lead' }, texts.shortcutsHint),
      view.migrated &&
        el(
          'div',
          { class: 'callout info', role: 'status' },
          icon('info'),
          el(
            'p',
            {},
            fillTemplate(texts.shortcutsMigrated, {
              combos: SHORTCUT_KEYS.map((key) => formatAccelerator(view.defaults[key])).join(', '),
              old: texts.shortcutsMigratedOld,
            }),
          ),
        ),
      settingsGroup(null, SHORTCUT_KEYS.map(shortcutRow)),
      el(
        'div',
        { class: 'action-line' },
        el('p', { class: 'row-detail' }, texts.shortcutsSwapHint),
        el(
          'button',
          {
            type: 'button',
            id: 'shortcuts-defaults',
            disabled: busy || atDefaults,
            onclick: () => saveShortcuts(shortcutsOf(view.defaults), 'shortcuts', texts.shortcutsDefaultsSaved),
          },
          texts.shortcutsReset,
        ),
      ),
      feedbackLine(controller, 'shortcuts'),
    );
  }

  // Leaving the window ends a recording (the native side resumes the shortcuts as well).
  window.addEventListener('blur', () => stopRecording());

  return { render, stopRecording, isRecording: () => recording !== null };
}
