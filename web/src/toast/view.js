// The toast window's page: one card for the native side's last toast. The page never hides
// itself; a click asks the native side to hide the window.

import { el, icon } from '../dom.js';
import { drawing } from '../drawn.js';
import { usePlatform } from '../platform.js';
import { composeToast, toastTexts, toneIcons } from './compose.js';

// Failures of the toast's own requests are not shown: the window is about to go away anyway.
const quietly = (promise) => Promise.resolve(promise).catch(() => {});

export function buildToastCard(payload, bridge) {
  const { tone, title, body } = composeToast(payload);
  const { icon: iconName, role } = toneIcons[tone];
  const hide = () => quietly(bridge.hideToast());

  const openSettings =
    payload.code === 'capture_permission' &&
    el(
      'button',
      {
        type: 'button',
        class: 'primary small toast-open',
        // The click goes on to the card, which hides the toast as well.
        onclick: () => quietly(bridge.showPermissions()),
      },
      toastTexts.permissionToastOpen,
    );

  const close = el(
    'button',
    {
      type: 'button',
      class: 'toast-close',
      'aria-label': toastTexts.toastDismiss,
      title: toastTexts.toastDismiss,
      onclick: (event) => {
        event.stopPropagation();
        hide();
      },
    },
    icon('close', 14),
  );

  const card = el(
    'div',
    { class: `toast ${tone}`, role, onclick: hide },
    el('span', { class: 'toast-badge' }, icon(iconName, 16)),
    el(
      'div',
      { class: 'toast-text' },
      el('strong', { class: 'toast-title' }, title),
      el('span', { class: 'toast-body' }, body),
      openSettings,
    ),
    close,
  );
  if (payload.here !== undefined && payload.here !== null) {
    card.style.setProperty('--arrow-x', `${payload.here}px`);
  }
  return card;
}

export function toastView(root, bridge) {
  const draw = (payload) => {
    if (payload === null || payload === undefined) {
      root.replaceChildren();
      return;
    }
    root.replaceChildren(buildToastCard(payload, bridge));
  };
  // The texts depend on the system the native side runs on, which its state names: toasts are
  // drawn once that is known (or could not be learnt), in the order they came.
  const platformKnown = Promise.resolve()
    .then(() => bridge.getState())
    .then(
      (state) => usePlatform(state?.platform),
      () => {},
    );
  // Listen first, so a toast shown while the last one is being fetched is not missed; once an
  // event has drawn a toast, the fetched one can only be as new, never newer.
  let eventSeen = false;
  bridge.onToast((payload) => {
    eventSeen = true;
    drawing(platformKnown.then(() => draw(payload)));
  });
  drawing(
    platformKnown
      .then(() => bridge.getLastToast())
      .then(
        (payload) => {
          if (!eventSeen) draw(payload);
        },
        () => {},
      ),
  );
}
