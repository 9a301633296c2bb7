// Texts of the settings page, with the Linux forms of those that name macOS's own things.
import { withLinuxForms } from '../platform.js';
import { NO_MODIFIER_LINUX } from '../texts.js';

// The application's identifier: macOS names it when it asks for the keychain, and the Secret
// Service keeps the account under it.
export const APP_IDENTIFIER = 'it.velamark.desktopapp';

// The fixed prefix of the service's API keys (the same as the native side's); the field's
// placeholder shows it.
export const API_KEY_PREFIX = 'velamark_';

const macTexts = {
  paneGeneral: 'Generale',
  paneShortcuts: 'Scorciatoie',
  panePermissions: 'Permessi',
  panesLabel: 'Sezioni delle impostazioni',

  account: 'Account',
  loggedOut: 'Non collegato',
  login: 'Accedi…',
  loginWaiting: 'Completa l’accesso nel browser…',
  loginHint: 'Si apre il browser: accedi e torna qui. Nessuna password passa da questa app.',
  keychainHint: `Se macOS chiede l’accesso al Portachiavi per “${APP_IDENTIFIER}”, scegli “Consenti sempre”.`,
  apiKeyToggle: 'Usa una chiave API',
  apiKeyLabel: 'Chiave API',
  apiKeySave: 'Salva chiave',
  apiKeyHint: 'La trovi in Velamark → Chiavi API. Viene salvata nel Portachiavi.',
  team: 'Team',
  logout: 'Esci',
  removeKey: 'Rimuovi chiave',
  protection: 'Protezione',
  domain: 'Tipo di documenti',
  domainHint: 'Adatta il riconoscimento dei dati al tuo lavoro.',
  startup: 'Avvio',
  launchAtLogin: 'Apri Velamark all’accesso',
  launchAtLoginHint: 'Così le scorciatoie funzionano subito dopo ogni riavvio del Mac.',
  showInDock: 'Mostra icona nel Dock',
  showInDockHint:
    'Se è spenta, Velamark resta nella barra dei menu e compare nel Dock solo mentre una sua finestra è aperta.',
  versionLine: 'Velamark {version} · {server}',
  privacyBody:
    'Testi e immagini vanno al cloud Velamark (UE) solo per essere protetti e non vengono salvati. Sul computer restano solo gli identificativi per “Ripristina” (24 ore), cancellati quando esci.',
  saved: 'Salvato',

  welcomeTitle: 'Benvenuto in Velamark',
  welcomeLead: 'Proteggi testo e screenshot da qualsiasi app, con una scorciatoia.',
  stepOf: 'Passo {n} di {total}',
  stepLogin: 'Collega il tuo account',
  stepLoginBody: 'Velamark usa il tuo account per proteggere i dati. Puoi usare anche una chiave API.',
  stepPermission: 'Permetti la Registrazione schermo',
  stepPermissionBody:
    'Serve solo per lo Screenshot protetto: catturi un’area, Velamark oscura i dati e mette negli appunti la versione protetta.',
  stepPermissionLater: 'Puoi attivarlo anche dopo, da Impostazioni → Permessi.',
  stepShortcuts: 'Le tue scorciatoie',
  stepShortcutsBody:
    'Funzionano in qualsiasi app. Copia un testo e premi {protect}: negli appunti trovi la versione protetta.',
  stepShortcutsLater: 'Puoi cambiarle da Impostazioni → Scorciatoie.',
  stepLaunch: 'Apri Velamark all’accesso',
  stepLaunchBody:
    'Velamark lavora in background nella barra dei menu: se si apre all’accesso, le scorciatoie sono sempre pronte.',
  next: 'Continua',
  back: 'Indietro',
  skip: 'Più tardi',
  finish: 'Fine',

  shortcutsHint:
    'Clicca una scorciatoia e premi la nuova combinazione: vale subito, in qualsiasi app. Esc annulla.',
  shortcutsSwapHint: 'Se scegli la combinazione di un’altra azione, le due si scambiano.',
  shortcutRecording: 'Premi i tasti…',
  shortcutRecordingLabel: 'Registrazione in corso: premi la combinazione o Esc per annullare',
  shortcutReset: 'Torna alla predefinita',
  shortcutsReset: 'Ripristina predefinite',
  shortcutsDefaultsSaved: 'Scorciatoie predefinite ripristinate',
  shortcutKept: '{reason}: resta {combo}.',
  shortcutWarn: 'Attenzione: {combo} {where}.',
  shortcutsMigrated:
    'Nuove scorciatoie predefinite: {combos}. Le precedenti ({old}) coprivano “Salva con nome” di Word e la ricarica dei browser.',
  noModifierMac: 'Aggiungi ⌘, ⌃ o ⌥: ⇧ da solo non basta',
  // The old default shortcuts that the migration note names.
  shortcutsMigratedOld: '⇧⌘P/R/S',

  permissionGranted: 'Attivo',
  permissionMissing: 'Da attivare',
  permissionStep1: 'Chiedi il permesso a macOS',
  permissionStep2: 'Attiva Velamark nell’elenco di Impostazioni di Sistema',
  permissionStep3: 'Riavvia Velamark: macOS applica il permesso solo dopo il riavvio',
  permissionRequest: 'Richiedi',
  permissionOpen: 'Apri Impostazioni di Sistema',
  permissionOpenShort: 'Apri',
  permissionRestart: 'Riavvia',
  permissionStaleToggle: 'È già attivo ma lo Screenshot non funziona?',
  permissionStale:
    'Se in Impostazioni di Sistema Velamark è già attivo, macOS ha registrato il permesso per una versione precedente e rifiuta questa. Premi “Reimposta permesso”, riattiva Velamark nell’elenco e riavvia.',
  permissionReset: 'Reimposta permesso',
  permissionResetConfirm: 'Reimpostare il permesso? Dovrai concederlo di nuovo in Impostazioni di Sistema.',
  permissionResetYes: 'Reimposta',
  permissionResetNo: 'Annulla',
  permissionResetDone:
    'Permesso reimpostato: riattiva Velamark in Impostazioni di Sistema, poi premi “Riavvia”.',
  permissionFootnote:
    'Su macOS si chiama “Registrazione schermo e audio di sistema”: Velamark cattura solo l’area che selezioni, mai l’audio. Non serve il permesso Accessibilità.',
};

// On Linux: the account lives in the desktop's keyring (the Secret Service), the program in the
// panel's notification area, the computer is no Mac, X11 has no screen permission, and the
// Command key of accelerators is the Super key.
const linuxTexts = {
  keychainHint: `L’account resta nel portachiavi del desktop (Secret Service, per esempio GNOME Keyring o KWallet) sotto “${APP_IDENTIFIER}”: se è bloccato, il desktop ti chiede di sbloccarlo.`,
  apiKeyHint: 'La trovi in Velamark → Chiavi API. Viene salvata nel portachiavi del desktop.',
  launchAtLoginHint: 'Così le scorciatoie funzionano subito dopo ogni riavvio del computer.',
  stepLaunchBody:
    'Velamark lavora in background nell’area di notifica del pannello: se si apre all’accesso, le scorciatoie sono sempre pronte.',
  shortcutsMigrated:
    'Nuove scorciatoie predefinite: {combos}. Le precedenti ({old}) potevano coincidere con le combinazioni del desktop o di altri programmi.',
  shortcutsMigratedOld: 'Maiusc+Super+P/R/S',
  noModifierMac: NO_MODIFIER_LINUX,
  permissionFootnote:
    'Con X11 non serve alcun permesso per catturare lo schermo: Velamark cattura solo l’area che selezioni, mai l’audio.',
};

export const texts = withLinuxForms(macTexts, linuxTexts);

// Combinations that other software already uses, warned about when a shortcut takes one.
export const knownCombos = [
  ['CommandOrControl+Shift+S', 'in Word, Excel e molte altre app è «Salva con nome»'],
  ['CommandOrControl+Shift+R', 'nei browser è «Ricarica senza cache»'],
  ['CommandOrControl+Shift+P', 'in Firefox apre una finestra privata e in VS Code la tavolozza comandi'],
  ['CommandOrControl+Shift+N', 'nei browser apre una finestra in incognito'],
  ['CommandOrControl+Shift+T', 'nei browser riapre la scheda chiusa'],
  ['CommandOrControl+Shift+Z', 'in quasi tutte le app è «Ripeti»'],
  ['CommandOrControl+Shift+3', 'è lo screenshot di sistema di macOS'],
  ['CommandOrControl+Shift+4', 'è lo screenshot di sistema di macOS'],
  ['CommandOrControl+Shift+5', 'è lo screenshot di sistema di macOS'],
  ['CommandOrControl+Alt+I', 'nei browser apre gli strumenti per sviluppatori'],
];

// The same on Linux, where the applications' own combinations use Ctrl (the Command key of
// accelerators is Super) and the desktops keep some for themselves.
export const linuxKnownCombos = [
  ['Control+Shift+S', 'in LibreOffice e in molte altre app è «Salva con nome»'],
  ['Control+Shift+R', 'nei browser è «Ricarica senza cache»'],
  ['Control+Shift+P', 'in Firefox apre una finestra privata e in VS Code la tavolozza comandi'],
  ['Control+Shift+N', 'nei browser apre una finestra in incognito'],
  ['Control+Shift+T', 'nei browser riapre la scheda chiusa'],
  ['Control+Shift+Z', 'in molte app è «Ripeti»'],
  ['Control+Shift+I', 'nei browser apre gli strumenti per sviluppatori'],
  ['CommandOrControl+L', 'blocca lo schermo in GNOME e KDE'],
  ['Control+Alt+L', 'blocca lo schermo in XFCE e Cinnamon'],
  ['Control+Alt+T', 'in molti desktop apre il terminale'],
  ['CommandOrControl+A', 'in GNOME mostra le applicazioni'],
  ['CommandOrControl+Shift+S', 'in KDE Plasma cattura un’area dello schermo'],
  ['Alt+F2', 'in GNOME, KDE e XFCE apre «Esegui comando»'],
  ['Alt+F4', 'chiude la finestra attiva'],
];

// By permission id: the label, and the detail with {shortcut} for the screenshot shortcut.
export const permissionTexts = {
  screen_recording: {
    label: 'Registrazione schermo',
    detail: 'Serve per lo Screenshot protetto ({shortcut}).',
  },
};
