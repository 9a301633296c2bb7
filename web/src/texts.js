// Texts that more than one view shows. All of them are Italian and are inserted as text.
import { withLinuxForms } from './platform.js';

export const PRODUCT = 'Velamark';

// By action: the label (the action's name, and the toast's title on failure) and the done text
// (the toast's title on success).
export const actionTexts = {
  protect: { label: 'Copia protetto', done: 'Testo protetto negli appunti' },
  restore: { label: 'Ripristina', done: 'Dati originali ripristinati negli appunti' },
  screenshot: { label: 'Screenshot protetto', done: 'Screenshot protetto negli appunti' },
  file: { label: 'Proteggi con Velamark', done: 'File protetto e salvato accanto all’originale' },
};

// By settings key, in the order the pages list the shortcuts.
export const shortcutLabels = {
  shortcut_protect: 'Copia protetto',
  shortcut_restore: 'Ripristina',
  shortcut_screenshot: 'Screenshot protetto',
};

// On Linux the desktop's keyring and the autostart entry are what can refuse a save.
export const errorTexts = withLinuxForms(
  {
    unauthorized: 'Accesso scaduto o chiave non valida: accedi di nuovo dalle Impostazioni.',
    forbidden: 'Il tuo account non può usare questa funzione (verifica email o permessi del team).',
    quota: 'Crediti esauriti per questo periodo.',
    rate_limited: 'Troppe richieste: riprova tra qualche secondo.',
    too_large: 'Contenuto troppo grande da proteggere in una volta.',
    blocked: 'Bloccato dalla policy del tuo team: gli appunti non sono stati modificati.',
    engine: 'Servizio di protezione non disponibile: gli appunti non sono stati modificati.',
    timeout: 'Il servizio non ha risposto in tempo: gli appunti non sono stati modificati.',
    network: 'Nessuna connessione con Velamark: gli appunti non sono stati modificati.',
    invalid_response: 'Risposta non valida dal servizio: gli appunti non sono stati modificati.',
    unsafe: 'La protezione non è stata confermata: per sicurezza gli appunti non sono stati modificati.',
    auth_state: 'Accesso non valido o scaduto: riprova.',
    auth_cancelled: 'Accesso annullato.',
    auth_failed: 'Accesso non riuscito: riprova.',
    not_logged_in: 'Collega prima Velamark dalle Impostazioni.',
    clipboard_empty: 'Negli appunti non c’è testo: copia prima qualcosa.',
    clipboard_changed: 'Hai copiato altro nel frattempo: non l’ho sovrascritto. Riprova.',
    clipboard_unavailable: 'Appunti non accessibili in questo momento.',
    nothing_to_restore: 'Nel testo non c’è nulla da ripristinare.',
    no_context: 'Nessun testo protetto di recente da ripristinare (valgono 24 ore).',
    capture_cancelled: 'Screenshot annullato.',
    capture_permission: 'Manca il permesso di registrazione schermo per Velamark.',
    capture_failed: 'Screenshot non riuscito.',
    image_unsupported: 'Formato immagine non supportato.',
    no_text_found: 'Nessun testo leggibile nell’immagine.',
    busy: 'Un’altra operazione è in corso: attendi.',
    invalid_settings: 'Impostazioni non valide.',
    system_settings: 'Impossibile aprire Impostazioni di Sistema: aprile a mano → Privacy e sicurezza.',
    permission_reset: 'Impossibile reimpostare il permesso: verifica le Impostazioni di Sistema e riprova.',
    storage: 'Impossibile salvare sul computer (Portachiavi, disco o elementi login).',
  },
  {
    storage: 'Impossibile salvare sul computer (portachiavi del desktop, disco o avvio automatico).',
  },
);

// By error detail, whatever the error's code: the sign-in failures and the unconfirmed address.
export const loginDetailTexts = {
  login_timeout: 'Tempo scaduto: l’accesso nel browser non è stato completato. Riprova.',
  browser: 'Impossibile aprire il browser: verifica di avere un browser predefinito e riprova.',
  client_not_configured: 'Accesso da app desktop non ancora disponibile su questo server.',
  loopback_bind: 'Impossibile ricevere la risposta del browser su questo computer: riprova.',
  stale_login: 'Accesso scaduto: riprova.',
  // The key's form is checked before anything is sent, so signing in again would not help.
  malformed_api_key: 'Chiave API non valida: copiala di nuovo per intero da Velamark → Chiavi API.',
  email_unverified:
    'Conferma prima il tuo indirizzo email (controlla la posta di Velamark), poi accedi di nuovo.',
};

// A shortcut needs a modifier other than Shift, said with the modifiers' Linux names.
export const NO_MODIFIER_LINUX = 'Aggiungi Ctrl, Alt o Super: Maiusc da solo non basta';

// By the reason of an invalid_settings detail ("reason" or "reason:settings_key").
export const settingsReasonTexts = withLinuxForms(
  {
    domain: 'Tipo di documenti non valido.',
    invalid: 'Combinazione non riconosciuta',
    no_modifier: 'Aggiungi ⌘, ⌃ o ⌥: ⇧ da solo non basta',
    duplicate: 'Combinazione già usata da un’altra azione',
    taken: 'Combinazione già usata da un’altra app',
    suspend_shortcuts: 'Non riesco a sospendere le scorciatoie globali: riprova',
  },
  { no_modifier: NO_MODIFIER_LINUX },
);

export const FALLBACK_MESSAGE = 'Operazione non riuscita: gli appunti non sono stati modificati.';

// By the service's data-type name: [singular, plural].
export const piiTypeLabels = {
  PERSON: ['nome', 'nomi'],
  EMAIL: ['email', 'email'],
  EMAIL_ADDRESS: ['email', 'email'],
  PHONE: ['telefono', 'telefoni'],
  PHONE_NUMBER: ['telefono', 'telefoni'],
  IBAN: ['IBAN', 'IBAN'],
  IBAN_CODE: ['IBAN', 'IBAN'],
  FISCAL_CODE: ['codice fiscale', 'codici fiscali'],
  IT_FISCAL_CODE: ['codice fiscale', 'codici fiscali'],
  VAT: ['partita IVA', 'partite IVA'],
  IT_VAT_CODE: ['partita IVA', 'partite IVA'],
  ADDRESS: ['indirizzo', 'indirizzi'],
  LOCATION: ['luogo', 'luoghi'],
  DATE: ['data', 'date'],
  DATE_TIME: ['data', 'date'],
  ORGANIZATION: ['organizzazione', 'organizzazioni'],
  CREDIT_CARD: ['carta', 'carte'],
  FACE: ['volto', 'volti'],
  QR_CODE: ['QR code', 'QR code'],
  BARCODE: ['codice a barre', 'codici a barre'],
  LICENSE_PLATE: ['targa', 'targhe'],
  SIGNATURE: ['firma', 'firme'],
};

// By domain id, in the order of the domain ids.
export const domainLabels = {
  generic_professional: 'Generico professionale',
  contract_analysis: 'Contratti',
  hr_payroll: 'HR e buste paga',
  tax_accounting: 'Fisco e contabilità',
  real_estate_insurance: 'Immobili e assicurazioni',
  fine_appeal: 'Multe e ricorsi',
  condominio: 'Condominio',
};

// Accelerator parts shown as key symbols, and the order in which the symbols are shown.
export const keySymbols = {
  CommandOrControl: '⌘',
  Command: '⌘',
  Cmd: '⌘',
  Super: '⌘',
  Control: '⌃',
  Ctrl: '⌃',
  Alt: '⌥',
  Option: '⌥',
  Shift: '⇧',
};
export const SYMBOL_ORDER = ['⌃', '⌥', '⇧', '⌘'];

// On Linux an accelerator is written the way GTK writes it beside a menu item, with the labels
// of GTK's Italian translation: the modifiers in the order Maiusc, Ctrl, Alt, Super, then the
// key, joined with "+" ("Ctrl+Alt+Super+P"). Names are matched without regard to case, as the
// native side reads them.
export const linuxModifierNames = {
  commandorcontrol: 'Super',
  cmdorctrl: 'Super',
  command: 'Super',
  cmd: 'Super',
  super: 'Super',
  meta: 'Super',
  control: 'Ctrl',
  ctrl: 'Ctrl',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Maiusc',
};
export const LINUX_MODIFIER_ORDER = ['Maiusc', 'Ctrl', 'Alt', 'Super'];
// Keys with a name of their own; letters are shown in upper case, digits, function keys and
// punctuation as they are.
export const linuxKeyNames = {
  space: 'Spazio',
  tab: 'Tab',
  enter: 'Invio',
  return: 'Invio',
  escape: 'Esc',
  esc: 'Esc',
  backspace: 'Backspace',
  delete: 'Canc',
  insert: 'Ins',
  home: 'Home',
  end: 'Fine',
  pageup: 'Pag Su',
  pagedown: 'Pag Giù',
  up: 'Su',
  down: 'Giù',
  left: 'Sinistra',
  right: 'Destra',
  '\\': 'Backslash',
};
