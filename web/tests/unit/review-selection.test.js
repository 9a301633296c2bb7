import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  addUserArea,
  areasSummary,
  argsAreEmpty,
  confirmReveal,
  createSelection,
  removeUserArea,
  selectionArgs,
  selectionKey,
  toggleCovered,
  toggleReveal,
} from '../../src/review/selection.js';
import { copiedText } from '../../src/review/texts.js';

const areas = [
  { id: 4, reason: 'low_confidence', bbox: [0.1, 0.1, 0.2, 0.2] },
  { id: 10, reason: 'uncertain_code', bbox: [0.3, 0.3, 0.4, 0.4] },
  { id: 2, reason: 'uncertain_mark', bbox: [0.5, 0.5, 0.6, 0.6] },
];
const review = (overrides = {}) => ({
  areas_visible: true,
  areas,
  protected_areas: [],
  source_name: null,
  ...overrides,
});

test('selectionKey lists covered ids numerically, user areas in order, shown ids as text', () => {
  const selection = createSelection(review({ source_name: 'a.png' }));
  assert.equal(selectionKey(selection), '||');
  for (const id of [10, 4, 2]) toggleCovered(selection, id);
  selection.drawn.push({ x0: 0.35, y0: 0.42, x1: 0.65, y1: 0.52 });
  selection.drawn.push({ x0: 0, y0: 0.5, x1: 1, y1: 0.625 });
  selection.shown.push('p10', 'p2', 'P1');
  assert.equal(selectionKey(selection), '2,4,10|0.35:0.42:0.65:0.52,0:0.5:1:0.625|P1,p10,p2');
});

test('covered ids stay covered and unsent when the service covered them already', () => {
  const selection = createSelection(review({ areas_visible: false }));
  assert.deepEqual([...selection.covered].sort(), [10, 2, 4].sort());
  assert.equal(toggleCovered(selection, 4), false);
  assert.deepEqual(selectionArgs(selection), { covered: [], drawn: [], shown: [] });
  // The screenshot's copied key is the key of this initial selection.
  assert.equal(selection.copiedKey, '2,4,10||');
  assert.equal(areasSummary(selection, areas), '0 visibili · 3 coperte');
});

test('arguments keep the reveal order and copy the user areas', () => {
  const selection = createSelection(review());
  assert.equal(selection.copiedKey, '||');
  toggleCovered(selection, 10);
  toggleCovered(selection, 2);
  assert.equal(toggleReveal(selection, 'b'), 'confirm');
  assert.deepEqual(selection.shown, []);
  assert.equal(confirmReveal(selection), true);
  toggleReveal(selection, 'a');
  confirmReveal(selection);
  addUserArea(selection);
  const args = selectionArgs(selection);
  assert.deepEqual(args, { covered: [2, 10], drawn: [[0.35, 0.42, 0.65, 0.52]], shown: ['b', 'a'] });
  args.drawn[0][0] = 0.9;
  assert.equal(selection.drawn[0].x0, 0.35);
  assert.equal(argsAreEmpty(args), false);
  assert.equal(toggleReveal(selection, 'b'), 'hidden');
  assert.deepEqual(selection.shown, ['a']);
  assert.equal(areasSummary(selection, areas), '1 visibile · 3 coperte');
});

test('at most 200 user areas; removal hands the focus to the neighbour', () => {
  const selection = createSelection(review());
  for (let i = 0; i < 200; i += 1) assert.equal(addUserArea(selection), i);
  assert.equal(addUserArea(selection), -1);
  assert.equal(selection.drawn.length, 200);
  assert.equal(removeUserArea(selection, 5), 5);
  assert.equal(removeUserArea(selection, 198), 197);
  selection.drawn.length = 1;
  assert.equal(removeUserArea(selection, 0), -1);
});

test('status after a copy counts the visible doubtful areas', () => {
  assert.equal(copiedText(0), 'Copiato negli appunti, nessuna area incerta visibile.');
  assert.equal(copiedText(1), 'Copiato negli appunti, con 1 area incerta visibile.');
  assert.equal(copiedText(3), 'Copiato negli appunti, con 3 aree incerte visibili.');
});
