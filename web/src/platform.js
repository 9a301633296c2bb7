// The system the native side runs on, as get_state's `platform` names it. The pages' texts were
// written for macOS; on "linux" the texts that name macOS's own things (the Mac, the Dock, the
// menu bar, System Settings, the Keychain, the key symbols, the system's own key combinations)
// read in their Linux form. The settings page makes the choice once, from its first state; the
// Linux forms sit beside the macOS ones in the text tables and are picked through here.

let linux = false;

export function usePlatform(name) {
  linux = name === 'linux';
}

export const onLinux = () => linux;

// The form of a value for the platform in use.
export const platformForm = (macForm, linuxForm) => (linux ? linuxForm : macForm);

// `table` whose entries named in `linuxForms` read their Linux form while the page runs on Linux.
export function withLinuxForms(table, linuxForms) {
  const chosen = { ...table };
  for (const key of Object.keys(linuxForms)) {
    Object.defineProperty(chosen, key, {
      enumerable: true,
      get: () => platformForm(table[key], linuxForms[key]),
    });
  }
  return Object.freeze(chosen);
}
