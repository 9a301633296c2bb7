// The permissions pane: whether screen recording is allowed, and the way to allow it.
import { el } from '../dom.js';
import { fillTemplate, formatAccelerator } from '../format.js';
import { onLinux } from '../platform.js';
import { feedbackId, feedbackLine, formRow, settingsGroup } from './blocks.js';
import { permissionTexts, texts } from './texts.js';

export function createPermissionsPane(controller) {
  // By permission id: the reset confirmation showing, and the disclosure opened by hand.
  const confirming = new Set();
  const openedByHand = new Map();

  // Takes a permission list from the native side into the state, re-rendering only on a change.
  function takePermissions(list) {
    if (JSON.stringify(list) === JSON.stringify(controller.view.permissions)) return;
    controller.view = { ...controller.view, permissions: list };
    controller.render();
  }

  // Coming back from System Settings shows the new status without a click.
  window.addEventListener('focus', async () => {
    try {
      const fresh = await controller.bridge.getState();
      takePermissions(fresh.permissions);
    } catch {
      // The next focus tries again.
    }
  });

  const focusAfterRender = (id) => controller.afterNextRender(() => document.getElementById(id)?.focus());

  function stepItem(text, button) {
    return el('li', { class: 'step' }, el('span', { class: 'step-text' }, text), button);
  }

  function steps(id) {
    const { bridge, busy } = controller;
    return el(
      'ol',
      { class: 'steps', 'aria-describedby': feedbackId(id) },
      stepItem(
        texts.permissionStep1,
        el(
          'button',
          {
            type: 'button',
            class: 'primary',
            id: `request-${id}`,
            disabled: busy,
            onclick: () => controller.apply(id, async () => takePermissions(await bridge.requestPermission(id))),
          },
          texts.permissionRequest,
        ),
      ),
      stepItem(
        texts.permissionStep2,
        el(
          'button',
          {
            type: 'button',
            id: `open-${id}`,
            disabled: busy,
            onclick: () => controller.apply(id, () => bridge.openPermissionSettings(id)),
          },
          texts.permissionOpenShort,
        ),
      ),
      stepItem(
        texts.permissionStep3,
        el(
          'button',
          {
            type: 'button',
            id: `restart-${id}`,
            disabled: busy,
            onclick: () => controller.apply(id, () => bridge.restartApp()),
          },
          texts.permissionRestart,
        ),
      ),
    );
  }

  function resetControls(id) {
    const { bridge, busy } = controller;
    if (!confirming.has(id)) {
      return el(
        'button',
        {
          type: 'button',
          id: `reset-${id}`,
          disabled: busy,
          onclick: () => {
            confirming.add(id);
            focusAfterRender(`reset-no-${id}`);
            controller.render();
          },
        },
        texts.permissionReset,
      );
    }
    return el(
      'div',
      { class: 'callout warn confirm', role: 'alertdialog', 'aria-label': texts.permissionReset },
      el('p', {}, texts.permissionResetConfirm),
      el(
        'div',
        { class: 'confirm-buttons' },
        el(
          'button',
          {
            type: 'button',
            class: 'primary',
            id: `reset-yes-${id}`,
            disabled: busy,
            onclick: () => {
              confirming.delete(id);
              controller.apply(id, async () => {
                takePermissions(await bridge.resetPermission(id));
                return texts.permissionResetDone;
              });
            },
          },
          texts.permissionResetYes,
        ),
        el(
          'button',
          {
            type: 'button',
            id: `reset-no-${id}`,
            onclick: () => {
              confirming.delete(id);
              focusAfterRender(`reset-${id}`);
              controller.render();
            },
          },
          texts.permissionResetNo,
        ),
      ),
    );
  }

  function disclosure(permission) {
    const { id } = permission;
    const open = permission.stale || openedByHand.get(id) === true || confirming.has(id);
    return el(
      'details',
      { class: 'form-row disclosure', open },
      el(
        'summary',
        {
          id: `stale-${id}`,
          onclick: (event) => {
            // The page decides what is open, so a re-render keeps the user's choice.
            event.preventDefault();
            openedByHand.set(id, !open);
            controller.render();
          },
        },
        texts.permissionStaleToggle,
      ),
      el('p', { class: 'row-detail' }, texts.permissionStale),
      el('div', { class: 'disclosure-action' }, resetControls(id)),
    );
  }

  // One permission's rows; the compact form (onboarding) leaves out the link and the reset.
  // X11 has no such permission: on Linux there is nothing to ask for, open or reset, so only
  // the status shows.
  function permission(entry, compact = false) {
    const { id, granted } = entry;
    const systemSteps = !onLinux();
    const known = Object.hasOwn(permissionTexts, id) ? permissionTexts[id] : null;
    const detail = known
      ? fillTemplate(known.detail, { shortcut: formatAccelerator(controller.view.settings.shortcut_screenshot) })
      : null;
    const status = el(
      'span',
      { class: granted ? 'status ok' : 'status warn' },
      el('span', { class: 'dot', 'aria-hidden': 'true' }),
      granted ? texts.permissionGranted : texts.permissionMissing,
    );
    const openLink =
      systemSteps &&
      !compact &&
      granted &&
      el(
        'button',
        {
          type: 'button',
          class: 'link',
          id: `open-${id}`,
          disabled: controller.busy,
          onclick: () => controller.apply(id, () => controller.bridge.openPermissionSettings(id)),
        },
        texts.permissionOpen,
      );
    const rows = [formRow(known ? known.label : id, null, detail, status, openLink)];
    if (!granted && systemSteps) {
      rows.push(el('div', { class: 'form-row steps-row' }, steps(id), feedbackLine(controller, id)));
      if (!compact) rows.push(disclosure(entry));
    } else {
      const line = feedbackLine(controller, id);
      if (line) rows.push(el('div', { class: 'form-row' }, line));
    }
    return rows;
  }

  function render() {
    return el(
      'div',
      { class: 'pane-body', id: 'permissions' },
      settingsGroup(null, (controller.view.permissions ?? []).map((entry) => permission(entry))),
      el('p', { class: 'footnote' }, texts.permissionFootnote),
    );
  }

  return { render, permission };
}
