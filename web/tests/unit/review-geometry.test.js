import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  applyArrowKey,
  boxStyle,
  rectBetween,
  toUnitPoint,
  wideEnough,
} from '../../src/review/geometry.js';

const area = (x0, y0, x1, y1) => ({ x0, y0, x1, y1 });
// The smallest high edge that the native check accepts for a side starting at low.
const minimalHigh = (low) => {
  let high = low + 0.01;
  const bits = new Float64Array([high]);
  const word = new BigInt64Array(bits.buffer);
  while (!wideEnough(low, bits[0])) word[0] += 1n;
  return bits[0];
};
const accepted = (r) =>
  [r.x0, r.y0, r.x1, r.y1].every((v) => v >= 0 && v <= 1) &&
  wideEnough(r.x0, r.x1) &&
  wideEnough(r.y0, r.y1);

test('arrow keys move by 0.01 and stop at the edges', () => {
  const cases = [
    // [start, key, shift, expected]
    [area(0.5, 0.5, 0.6, 0.6), 'ArrowRight', false, area(0.51, 0.5, 0.61, 0.6)],
    [area(0.9, 0.2, 1, 0.3), 'ArrowRight', false, area(0.9, 0.2, 1, 0.3)],
    [area(0.895, 0.2, 0.995, 0.3), 'ArrowRight', false, area(0.9, 0.2, 1, 0.3)],
    [area(0, 0.2, 0.1, 0.3), 'ArrowLeft', false, area(0, 0.2, 0.1, 0.3)],
    [area(0.004, 0.2, 0.104, 0.3), 'ArrowLeft', false, area(0, 0.2, 0.1, 0.3)],
    [area(0.2, 0, 0.3, 0.1), 'ArrowUp', false, area(0.2, 0, 0.3, 0.1)],
    [area(0.2, 0.9, 0.3, 1), 'ArrowDown', false, area(0.2, 0.9, 0.3, 1)],
  ];
  for (const [start, key, shift, expected] of cases) {
    const moved = applyArrowKey(start, key, shift);
    for (const k of ['x0', 'y0', 'x1', 'y1'])
      assert.ok(Math.abs(moved[k] - expected[k]) < 1e-12, `${key} ${JSON.stringify(moved)}`);
    assert.ok(accepted(moved), JSON.stringify(moved));
  }
  const atEdge = area(0.9, 0.2, 1, 0.3);
  assert.deepEqual(applyArrowKey(atEdge, 'ArrowRight', false), atEdge);
});

test('Shift+arrows move the right or bottom edge and keep the side at least 0.01', () => {
  const thin = area(0.1, 0.1, minimalHigh(0.1), 0.3);
  assert.deepEqual(applyArrowKey(thin, 'ArrowLeft', true), thin);
  const r = applyArrowKey(area(0.2, 0.2, 0.215, 0.3), 'ArrowLeft', true);
  assert.equal(r.x0, 0.2);
  assert.ok(accepted(r) && r.x1 < 0.2101, JSON.stringify(r));
  assert.deepEqual(applyArrowKey(area(0.2, 0.2, 0.995, 0.3), 'ArrowRight', true), area(0.2, 0.2, 1, 0.3));
  assert.deepEqual(applyArrowKey(area(0.2, 0.2, 0.3, 1), 'ArrowDown', true), area(0.2, 0.2, 0.3, 1));
  const taller = applyArrowKey(area(0.2, 0.2, 0.3, 0.3), 'ArrowDown', true);
  assert.ok(Math.abs(taller.y1 - 0.31) < 1e-12);
});

test('moves and resizes never produce an area that the native side refuses', () => {
  // Sides exactly at the minimum lose bits when both edges shift: walk such areas all the way
  // across the square and back, then shrink them, and check each step.
  const keys = ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp'];
  for (const start of [0.1, 0.123, 0.3, 0.7]) {
    let r = area(start, start, minimalHigh(start), minimalHigh(start));
    for (const key of keys) {
      for (let i = 0; i < 120; i += 1) {
        r = applyArrowKey(r, key, false);
        assert.ok(accepted(r), `${key} ${JSON.stringify(r)}`);
        r = applyArrowKey(r, key, true);
        assert.ok(accepted(r), `shift ${key} ${JSON.stringify(r)}`);
      }
    }
  }
});

test('a drag becomes a rectangle only when it is at least 0.01 in both directions', () => {
  const p = (x, y) => ({ x, y });
  assert.deepEqual(rectBetween(p(0.6, 0.7), p(0.2, 0.1)), area(0.2, 0.1, 0.6, 0.7));
  assert.equal(rectBetween(p(0.1, 0.1), p(0.105, 0.5)), null);
  assert.equal(rectBetween(p(0.1, 0.1), p(0.5, 0.109)), null);
  // In double precision 0.11 - 0.1 falls just short of 0.01, as on the native side.
  assert.equal(rectBetween(p(0.1, 0.1), p(0.11, 0.5)), null);
  assert.deepEqual(rectBetween(p(0.1, 0.1), p(0.12, 0.5)), area(0.1, 0.1, 0.12, 0.5));
  assert.deepEqual(toUnitPoint(-5, 250, 200, 100), { x: 0, y: 1 });
  assert.deepEqual(toUnitPoint(50, 25, 200, 100), { x: 0.25, y: 0.25 });
});

test('markers are placed in per cent with three decimals', () => {
  assert.deepEqual(boxStyle(0.12345, 0, 0.5, 1), {
    left: '12.345%',
    top: '0.000%',
    width: '37.655%',
    height: '100.000%',
  });
});
