// The general pane: account, document domain, start-up options, version and privacy note.
import { el } from '../dom.js';
import { errorText, fillTemplate } from '../format.js';
import { onLinux } from '../platform.js';
import { domainLabels } from '../texts.js';
import { feedbackId, feedbackLine, formRow, settingsGroup, switchControl } from './blocks.js';
import { API_KEY_PREFIX, texts } from './texts.js';

const KEY_ERROR_ID = 'api-key-error';

export function createGeneralPane(controller) {
  // The API-key form starts closed each time the page loads; the typed key lives only here
  // between renders and is dropped once it is saved.
  let keyFormOpen = false;
  let typedKey = '';
  // A key of the wrong form is reported beside the field, and only until the user types again.
  let keyFormError = null;

  const saveSetting = (key, name, value) =>
    controller.apply(key, async () => {
      await controller.bridge.saveSettings({ ...controller.view.settings, [name]: value });
      return texts.saved;
    });

  function oauthRows(auth) {
    const busy = controller.busy;
    const showsName = auth.name !== '';
    const rows = [
      formRow(
        showsName ? auth.name : auth.email,
        null,
        showsName ? auth.email : null,
        el(
          'button',
          {
            type: 'button',
            id: 'logout',
            disabled: busy,
            onclick: () => controller.apply('account', () => controller.bridge.logout()),
          },
          texts.logout,
        ),
        feedbackLine(controller, 'account'),
      ),
    ];
    const teams = Array.isArray(auth.teams) ? auth.teams : [];
    if (teams.length > 1) {
      const select = el(
        'select',
        {
          id: 'team',
          disabled: busy,
          'aria-describedby': feedbackId('team'),
          onchange: (event) => {
            const code = event.target.value;
            controller.apply('team', async () => {
              await controller.bridge.setTeam(code);
              return texts.saved;
            });
          },
        },
        teams.map((team) =>
          el('option', { value: team.tenant_code, selected: team.tenant_code === auth.team_code }, team.name),
        ),
      );
      rows.push(formRow(texts.team, 'team', null, select, feedbackLine(controller, 'team')));
    }
    return rows;
  }

  function apiKeyRows(auth) {
    return [
      formRow(
        texts.apiKeyLabel,
        null,
        el('code', {}, auth.masked),
        el(
          'button',
          {
            type: 'button',
            id: 'logout',
            disabled: controller.busy,
            onclick: () => controller.apply('account', () => controller.bridge.logout()),
          },
          texts.removeKey,
        ),
        feedbackLine(controller, 'account'),
      ),
    ];
  }

  function keyForm() {
    const input = el('input', {
      type: 'password',
      id: 'api-key',
      autocomplete: 'off',
      spellcheck: 'false',
      'aria-label': texts.apiKeyLabel,
      'aria-describedby': keyFormError ? `${KEY_ERROR_ID} api-key-hint` : 'api-key-hint',
      'aria-invalid': keyFormError ? 'true' : 'false',
      placeholder: `${API_KEY_PREFIX}…`,
      oninput: (event) => {
        typedKey = event.target.value;
        if (keyFormError) {
          keyFormError = null;
          // Not a render: the field keeps its caret and selection as they are.
          document.getElementById(KEY_ERROR_ID)?.remove();
          input.setAttribute('aria-describedby', 'api-key-hint');
          input.setAttribute('aria-invalid', 'false');
        }
      },
    });
    input.value = typedKey;
    const save = () =>
      controller.apply('account', async () => {
        keyFormError = null;
        try {
          await controller.bridge.saveApiKey(typedKey);
        } catch (error) {
          if (error?.detail !== 'malformed_api_key') throw error;
          keyFormError = errorText(error);
          controller.afterNextRender(() => document.getElementById('api-key')?.focus());
          return undefined;
        }
        typedKey = '';
        return undefined;
      });
    return [
      el(
        'form',
        {
          class: 'api-key-form',
          onsubmit: (event) => {
            event.preventDefault();
            if (!controller.busy) save();
          },
        },
        input,
        el('button', { type: 'submit', id: 'api-key-save', disabled: controller.busy }, texts.apiKeySave),
      ),
      keyFormError && el('p', { class: 'feedback error', id: KEY_ERROR_ID, role: 'alert' }, keyFormError),
      el('p', { class: 'row-detail', id: 'api-key-hint' }, texts.apiKeyHint),
    ];
  }

  function signedOutRows() {
    const busy = controller.busy;
    const below = [
      feedbackLine(controller, 'account'),
      el(
        'button',
        {
          type: 'button',
          class: 'link',
          id: 'api-key-toggle',
          'aria-expanded': keyFormOpen ? 'true' : 'false',
          onclick: () => {
            keyFormOpen = !keyFormOpen;
            controller.render();
          },
        },
        texts.apiKeyToggle,
      ),
      keyFormOpen && keyForm(),
    ];
    return [
      formRow(
        texts.loggedOut,
        null,
        `${texts.loginHint} ${texts.keychainHint}`,
        el(
          'button',
          {
            type: 'button',
            class: 'primary',
            id: 'login',
            disabled: busy,
            'aria-describedby': feedbackId('account'),
            onclick: () => controller.apply('account', () => controller.bridge.login()),
          },
          busy ? texts.loginWaiting : texts.login,
        ),
        below,
      ),
    ];
  }

  // The rows of the account, by how the user is signed in; the onboarding shows them too.
  function accountRows() {
    const auth = controller.view.auth ?? { kind: 'none' };
    if (auth.kind === 'oauth') return oauthRows(auth);
    if (auth.kind === 'api_key') return apiKeyRows(auth);
    return signedOutRows();
  }

  function domainGroup() {
    const { view, busy } = controller;
    const select = el(
      'select',
      {
        id: 'domain',
        disabled: busy,
        'aria-describedby': feedbackId('domain'),
        onchange: (event) => saveSetting('domain', 'domain', event.target.value),
      },
      (view.domains ?? []).map((id) =>
        el('option', { value: id, selected: id === view.settings.domain }, domainLabels[id] ?? id),
      ),
    );
    return settingsGroup(
      texts.protection,
      formRow(texts.domain, 'domain', texts.domainHint, select, feedbackLine(controller, 'domain')),
    );
  }

  // The launch-at-login switch, also on the onboarding's last step (without a success text).
  function launchSwitch(successText) {
    return switchControl({
      id: 'launch-at-login',
      value: controller.view.launch_at_login,
      label: texts.launchAtLogin,
      describedBy: feedbackId('launch'),
      disabled: controller.busy,
      onChange: (enabled) =>
        controller.apply('launch', async () => {
          await controller.bridge.setLaunchAtLogin(enabled);
          return successText;
        }),
    });
  }

  // Linux has no Dock: its switch is not shown there, and the setting is kept as it is.
  function dockRow() {
    const { view, busy } = controller;
    return formRow(
      texts.showInDock,
      null,
      texts.showInDockHint,
      switchControl({
        id: 'show-in-dock',
        value: view.settings.show_in_dock,
        label: texts.showInDock,
        describedBy: feedbackId('dock'),
        disabled: busy,
        onChange: (value) => saveSetting('dock', 'show_in_dock', value),
      }),
      feedbackLine(controller, 'dock'),
    );
  }

  function startupGroup() {
    return settingsGroup(
      texts.startup,
      formRow(texts.launchAtLogin, null, texts.launchAtLoginHint, launchSwitch(texts.saved), feedbackLine(controller, 'launch')),
      !onLinux() && dockRow(),
    );
  }

  function about() {
    const server = String(controller.view.base_url ?? '').replace(/^https:\/\//, '');
    return el(
      'footer',
      { class: 'about' },
      el('p', { class: 'version' }, fillTemplate(texts.versionLine, { version: controller.view.version, server })),
      el('p', { class: 'privacy' }, texts.privacyBody),
    );
  }

  function render() {
    return el(
      'div',
      { class: 'pane-body' },
      settingsGroup(texts.account, accountRows()),
      domainGroup(),
      startupGroup(),
      about(),
    );
  }

  return { render, accountRows, launchSwitch };
}
