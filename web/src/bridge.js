// The page's side of the bridge to the native shell. A call posts {cmd, args} as JSON text to the
// "velamark" message handler; the reply comes back as JSON text. A failed command rejects with
// its error value {code, detail}; the shell's own refusals reject with a plain text.

const listeners = new Map();

// The shell delivers events by calling this function with the event's name and its payload as
// JSON text (null for an event without payload). It must exist before the first call.
window.__velamarkEvent = (name, payloadText) => {
  let payload;
  if (typeof payloadText === 'string') {
    try {
      payload = JSON.parse(payloadText);
    } catch {
      return;
    }
  }
  for (const handler of listeners.get(name) ?? []) {
    try {
      if (payload === undefined || payload === null) handler();
      else handler(payload);
    } catch (error) {
      // One listener's failure keeps the event from no other listener; it is still reported.
      window.reportError?.(error);
    }
  }
};

function listen(name, handler) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(handler);
}

function rejectionValue(error) {
  const text = typeof error === 'string' ? error : error?.message;
  if (typeof text !== 'string') return text ?? error;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export async function invoke(cmd, args = {}) {
  const channel = window.webkit?.messageHandlers?.velamark;
  if (!channel) throw 'bridge unavailable';
  let reply;
  try {
    reply = await channel.postMessage(JSON.stringify({ cmd, args }));
  } catch (error) {
    throw rejectionValue(error);
  }
  return typeof reply === 'string' ? JSON.parse(reply) : (reply ?? null);
}

// One operation per native command; arguments are positional, named as in the command's JSON.
export const defaultBridge = {
  getState: () => invoke('get_state'),
  login: () => invoke('login'),
  saveApiKey: (key) => invoke('save_api_key', { key }),
  setTeam: (code) => invoke('set_team', { code }),
  logout: () => invoke('logout'),
  saveSettings: (settings) => invoke('save_settings', { settings }),
  suspendShortcuts: () => invoke('suspend_shortcuts'),
  resumeShortcuts: () => invoke('resume_shortcuts'),
  runAction: (action) => invoke('run_action', { action }),
  getReview: () => invoke('get_review'),
  previewReview: (covered, drawn, shown) => invoke('preview_review', { covered, drawn, shown }),
  copyReview: (covered, drawn, shown) => invoke('copy_review', { covered, drawn, shown }),
  saveReview: (covered, drawn, shown) => invoke('save_review', { covered, drawn, shown }),
  getLastToast: () => invoke('get_last_toast'),
  hideToast: () => invoke('hide_toast'),
  requestPermission: (id) => invoke('request_permission', { id }),
  openPermissionSettings: (id) => invoke('open_permission_settings', { id }),
  resetPermission: (id) => invoke('reset_permission', { id }),
  showPermissions: () => invoke('show_permissions'),
  restartApp: () => invoke('restart_app'),
  setLaunchAtLogin: (enabled) => invoke('set_launch_at_login', { enabled }),
  closeWindow: (label) => invoke('shell:close_window', { label }),
  finishOnboarding: () => invoke('finish_onboarding'),
  setTitle: (title) => invoke('set_title', { title }),
  onToast: (handler) => listen('toast', handler),
  onReview: (handler) => listen('review', handler),
};
