import { test } from 'node:test';
import assert from 'node:assert/strict';

import { composeToast } from '../../src/toast/compose.js';

const payload = (fields) => ({ action: 'protect', ok: true, code: null, count: 0, counts: {}, ...fields });

test('composeToast picks tone, title and body by the first rule that applies', () => {
  const cases = [
    [
      { ok: true, count: 3, counts: { PERSON: 2, IBAN: 1 } },
      ['ok', 'Testo protetto negli appunti', 'Protetti: 2 nomi, 1 IBAN.'],
    ],
    [
      { action: 'screenshot', count: 3, counts: {} },
      ['ok', 'Screenshot protetto negli appunti', 'Dati protetti: 3.'],
    ],
    [
      { action: 'screenshot', count: 3, counts: { FACE: 0 } },
      ['ok', 'Screenshot protetto negli appunti', 'Dati protetti: 3.'],
    ],
    [
      { action: 'file', count: 1, counts: { ZIP_CODE: 1 } },
      ['ok', 'File protetto e salvato accanto all’originale', 'Protetti: 1 zip code.'],
    ],
    [{ count: 0, counts: {} }, ['ok', 'Testo protetto negli appunti', 'Nessun dato personale trovato.']],
    [
      { action: 'restore', count: 0 },
      [
        'ok',
        'Dati originali ripristinati negli appunti',
        'Incolla pure: i segnaposto sono tornati dati reali.',
      ],
    ],
    [
      { ok: false, code: 'busy' },
      ['info', 'Copia protetto', 'Un’altra operazione è in corso: attendi.'],
    ],
    [
      { action: 'restore', ok: false, code: 'nothing_to_restore' },
      ['info', 'Ripristina', 'Nel testo non c’è nulla da ripristinare.'],
    ],
    [
      { ok: false, code: 'clipboard_empty' },
      ['info', 'Copia protetto', 'Negli appunti non c’è testo: copia prima qualcosa.'],
    ],
    [
      { action: 'screenshot', ok: false, code: 'timeout' },
      [
        'error',
        'Screenshot protetto',
        'Il servizio non ha risposto in tempo: gli appunti non sono stati modificati.',
      ],
    ],
    // A file that cannot be read is no screenshot; a screenshot keeps its own text.
    [
      { action: 'file', ok: false, code: 'capture_failed' },
      ['error', 'Proteggi con Velamark', 'Impossibile leggere o salvare il file.'],
    ],
    [
      { action: 'screenshot', ok: false, code: 'capture_failed' },
      ['error', 'Screenshot protetto', 'Screenshot non riuscito.'],
    ],
    [
      { ok: false, code: 'no_such_code' },
      ['error', 'Copia protetto', 'Operazione non riuscita: gli appunti non sono stati modificati.'],
    ],
    [
      { ok: false, code: null },
      ['error', 'Copia protetto', 'Operazione non riuscita: gli appunti non sono stati modificati.'],
    ],
    // The pointing toast is drawn the same whatever the action and outcome say.
    [
      { ok: false, code: 'timeout', here: 120 },
      ['here', 'Velamark è qui', 'Clicca l’icona per le azioni e le impostazioni.'],
    ],
    [{ here: 0 }, ['here', 'Velamark è qui', 'Clicca l’icona per le azioni e le impostazioni.']],
  ];
  for (const [fields, [tone, title, body]] of cases) {
    assert.deepEqual(composeToast(payload(fields)), { tone, title, body }, JSON.stringify(fields));
  }
});

test('a failure shows the code’s text, never one chosen by the detail', () => {
  // "browser" would pick a sign-in text if the detail were looked at.
  const toast = composeToast(payload({ ok: false, code: 'network', detail: 'browser' }));
  assert.equal(toast.body, 'Nessuna connessione con Velamark: gli appunti non sono stati modificati.');
});
