// The welcome shown until the user finishes onboarding: sign-in, the screen-recording
// permission (only while it is missing), the shortcuts and launch at login.
import { el } from '../dom.js';
import { fillTemplate, formatAccelerator } from '../format.js';
import { shortcutLabels } from '../texts.js';
import { feedbackLine, formRow, settingsGroup } from './blocks.js';
import { SHORTCUT_KEYS } from './shortcuts.js';
import { texts } from './texts.js';

export function onboardingSteps(view) {
  const missing = (view.permissions ?? []).some((permission) => !permission.granted);
  return ['login', ...(missing ? ['permission'] : []), 'shortcuts', 'launch'];
}

const STEP_TITLES = {
  login: texts.stepLogin,
  permission: texts.stepPermission,
  shortcuts: texts.stepShortcuts,
  launch: texts.stepLaunch,
};

export function createOnboarding(controller, { general, permissions }) {
  let index = 0;

  function goTo(next) {
    const count = onboardingSteps(controller.view).length;
    index = Math.min(Math.max(next, 0), count - 1);
    controller.afterNextRender(() => document.getElementById('step-title')?.focus());
    controller.render();
  }

  function stepContent(step) {
    const { view } = controller;
    if (step === 'login') {
      return [el('p', { class: 'lead' }, texts.stepLoginBody), settingsGroup(null, general.accountRows())];
    }
    if (step === 'permission') {
      return [
        el('p', { class: 'lead' }, texts.stepPermissionBody),
        settingsGroup(null, (view.permissions ?? []).map((entry) => permissions.permission(entry, true))),
        el('p', { class: 'note' }, texts.stepPermissionLater),
      ];
    }
    if (step === 'shortcuts') {
      const protect = formatAccelerator(view.settings.shortcut_protect);
      return [
        el('p', { class: 'lead' }, fillTemplate(texts.stepShortcutsBody, { protect })),
        settingsGroup(
          null,
          SHORTCUT_KEYS.map((key) =>
            formRow(shortcutLabels[key], null, null, el('kbd', { class: 'kbd static' }, formatAccelerator(view.settings[key]))),
          ),
        ),
        el('p', { class: 'note' }, texts.stepShortcutsLater),
      ];
    }
    return [
      el('p', { class: 'lead' }, texts.stepLaunchBody),
      settingsGroup(null, formRow(texts.launchAtLogin, null, null, general.launchSwitch(undefined), feedbackLine(controller, 'launch'))),
    ];
  }

  function footer(steps, step) {
    const { view, busy } = controller;
    const last = index === steps.length - 1;
    const back =
      index > 0
        ? el('button', { type: 'button', id: 'step-back', onclick: () => goTo(index - 1) }, texts.back)
        : el('span', { class: 'placeholder' });
    let forward;
    if (last) {
      forward = el(
        'button',
        {
          type: 'button',
          class: 'primary',
          id: 'step-finish',
          disabled: busy,
          onclick: () => controller.apply('finish', () => controller.bridge.finishOnboarding()),
        },
        texts.finish,
      );
    } else {
      const later = step === 'permission';
      forward = el(
        'button',
        {
          type: 'button',
          class: later ? null : 'primary',
          id: 'step-next',
          disabled: step === 'login' && (view.auth?.kind ?? 'none') === 'none',
          onclick: () => goTo(index + 1),
        },
        later ? texts.skip : texts.next,
      );
    }
    return el('div', { class: 'step-footer' }, back, forward);
  }

  function render() {
    const steps = onboardingSteps(controller.view);
    // A list that shrank under the current step starts again from the sign-in.
    if (index >= steps.length) index = 0;
    const step = steps[index];
    const total = steps.length;
    const stepLine = fillTemplate(texts.stepOf, { n: index + 1, total });
    return el(
      'main',
      { class: 'onboarding' },
      el(
        'header',
        { class: 'welcome' },
        el('img', { src: '/icon.svg', width: 56, height: 56, alt: '' }),
        el('h1', {}, texts.welcomeTitle),
        el('p', { class: 'lead' }, texts.welcomeLead),
      ),
      el(
        'div',
        {
          class: 'progress',
          role: 'progressbar',
          'aria-valuemin': 1,
          'aria-valuemax': total,
          'aria-valuenow': index + 1,
          'aria-labelledby': 'step-line',
        },
        steps.map((_, tick) => el('span', { class: tick <= index ? 'tick done' : 'tick' })),
      ),
      el(
        'section',
        { class: 'step-body' },
        el('p', { class: 'step-line', id: 'step-line' }, stepLine),
        el('h2', { class: 'step-title', id: 'step-title', tabindex: -1 }, STEP_TITLES[step]),
        stepContent(step),
      ),
      footer(steps, step),
      feedbackLine(controller, 'finish'),
    );
  }

  return { render };
}
