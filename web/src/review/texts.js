// Texts of the review page.

export const reviewTexts = Object.freeze({
  reviewTitle: 'Immagine protetta',
  reviewCopied: 'La versione protetta è già negli appunti.',
  reviewFromFile: 'Protetta da {name}: copiala o salvala accanto all’originale.',
  reviewDeleted: 'L’originale non viene conservato e non è mai finito negli appunti.',
  reviewNone: 'Nessuna immagine da mostrare.',
  reviewHidden: 'Rilevati',
  reviewStatHidden: 'dati rilevati',
  reviewStatDoubtful: 'aree incerte',
  reviewStatDoubtfulOne: 'area incerta',
  reviewNothing: 'Nessun dato personale trovato: l’immagine è invariata.',
  reviewDoubtful: 'Aree incerte',
  reviewNoteVisible:
    'Le aree incerte sono visibili per impostazione predefinita: controllale e copri quelle con dati personali prima di condividere il file.',
  reviewNoteCovered: 'Le aree incerte sono state coperte per sicurezza.',
  reviewLocked:
    'I dati riconosciuti sono coperti. Puoi mostrarne uno alla volta: controlla sempre il risultato prima di condividerlo.',
  reviewConfirmed: 'Dati riconosciuti',
  reviewConfirmVisible: 'Mostrare quest’area può esporre dati personali. Continuare?',
  reviewConfirmCancel: 'Annulla',
  reviewConfirmShow: 'Mostra area',
  reviewCover: 'Copri',
  reviewShow: 'Mostra',
  reviewStateCovered: 'Coperta',
  reviewStateVisible: 'Visibile',
  reviewCoverAll: 'Copri tutte',
  reviewShowAll: 'Mostra tutte',
  reviewDraw: 'Disegna un’area da coprire',
  reviewDrawStop: 'Fine disegno',
  reviewAdd: 'Aggiungi area',
  reviewUserList: 'Aree aggiunte da te',
  reviewUserArea: 'Area aggiunta {n} (frecce: sposta, Maiusc+frecce: ridimensiona, Canc: rimuovi)',
  reviewRemove: 'Rimuovi',
  reviewCopy: 'Copia negli appunti',
  reviewInClipboard: 'Già negli appunti',
  reviewCopying: 'Copio…',
  reviewSave: 'Salva accanto all’originale',
  reviewSaved: 'Salvata come {name}.',
  reviewCloseFailed:
    'Impossibile chiudere la finestra. Riprova o usa il controllo della finestra.',
  close: 'Chiudi',
  again: 'Nuovo screenshot',
});

// Label and detail of a doubtful area, by the service's reason.
export const reviewReasonTexts = Object.freeze({
  low_confidence: {
    label: 'Area incerta: testo poco leggibile',
    detail: 'Testo letto con poca sicurezza',
  },
  unrecognized_ink: {
    label: 'Area incerta: segni o scritte non riconosciuti',
    detail: 'Scritta a mano, segno o immagine',
  },
  uncertain_mark: { label: 'Possibile firma o timbro', detail: 'Il riconoscimento non è sicuro' },
  uncertain_code: {
    label: 'Possibile codice a barre',
    detail: 'Verifica l’area prima di condividere',
  },
});

export const reasonTexts = (reason) =>
  Object.hasOwn(reviewReasonTexts, reason)
    ? reviewReasonTexts[reason]
    : reviewReasonTexts.unrecognized_ink;

// The status line after a copy, by the number of doubtful areas left visible.
export function copiedText(visible) {
  if (visible === 0) return 'Copiato negli appunti, nessuna area incerta visibile.';
  const noun = visible === 1 ? 'area incerta visibile' : 'aree incerte visibili';
  return `Copiato negli appunti, con ${visible} ${noun}.`;
}
