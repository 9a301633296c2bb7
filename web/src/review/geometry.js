// Rectangles of the review page live in the unit square of the image (0 is the left or top edge,
// 1 the right or bottom edge). The native side refuses a user area narrower or lower than
// MIN_SIDE, measured as x1 - x0 in double precision, so every rectangle the page keeps is checked
// with exactly that subtraction.

export const MIN_SIDE = 0.01;
export const KEY_STEP = 0.01;
export const MAX_USER_AREAS = 200;
export const DEFAULT_USER_AREA = Object.freeze({ x0: 0.35, y0: 0.42, x1: 0.65, y1: 0.52 });

const clamp01 = (value) => Math.min(1, Math.max(0, value));

export const wideEnough = (low, high) => high - low >= MIN_SIDE;

const bits = new Float64Array(1);
const word = new BigInt64Array(bits.buffer);

// The next representable double above (direction 1) or below (direction -1) a positive value.
function nextDouble(value, direction) {
  bits[0] = value;
  word[0] += BigInt(direction);
  return bits[0];
}

// The smallest high edge at or after low + MIN_SIDE that the native check accepts.
function smallestHighEdge(low) {
  let high = low + MIN_SIDE;
  while (!wideEnough(low, high)) high = nextDouble(high, 1);
  return high;
}

// Shifting both edges by the same step can lose the last bit of the side; widen such a side
// again (towards the inside of the square) so that the native side still accepts the area.
function keepSide(low, high) {
  if (wideEnough(low, high)) return [low, high];
  let nextHigh = smallestHighEdge(low);
  if (nextHigh <= 1) return [low, nextHigh];
  let nextLow = 1 - MIN_SIDE;
  while (!wideEnough(nextLow, 1)) nextLow = nextDouble(nextLow, -1);
  return [nextLow, 1];
}

// Moves the span [low, high] by step, stopping at the edges of the square.
function shiftSpan(low, high, step) {
  if (step > 0) {
    if (high >= 1) return [low, high];
    if (high + step > 1) return keepSide(low + (1 - high), 1);
  } else if (step < 0) {
    if (low <= 0) return [low, high];
    if (low + step < 0) return keepSide(0, high - low);
  } else {
    return [low, high];
  }
  return keepSide(low + step, high + step);
}

// Moves the high edge of [low, high] by step, keeping the side and the edge at most 1.
function stretchSpan(low, high, step) {
  if (step > 0) return [low, Math.max(high, Math.min(1, high + step))];
  const target = high + step;
  if (wideEnough(low, target)) return [low, target];
  return [low, Math.min(high, smallestHighEdge(low))];
}

const arrowSteps = {
  ArrowLeft: [-KEY_STEP, 0],
  ArrowRight: [KEY_STEP, 0],
  ArrowUp: [0, -KEY_STEP],
  ArrowDown: [0, KEY_STEP],
};

export const isArrowKey = (key) => Object.hasOwn(arrowSteps, key);

// The area after an arrow key: without Shift it moves, with Shift its right or bottom edge
// moves. Returns a new rectangle (the same values when nothing could change).
export function applyArrowKey(area, key, shift) {
  const [dx, dy] = arrowSteps[key];
  const change = shift ? stretchSpan : shiftSpan;
  const [x0, x1] = change(area.x0, area.x1, dx);
  const [y0, y1] = change(area.y0, area.y1, dy);
  return { x0, y0, x1, y1 };
}

// A pointer position inside a box of the given size as a point of the unit square.
export function toUnitPoint(offsetX, offsetY, width, height) {
  return {
    x: width > 0 ? clamp01(offsetX / width) : 0,
    y: height > 0 ? clamp01(offsetY / height) : 0,
  };
}

// The rectangle between two points, or null when it is too small to keep.
export function rectBetween(start, end) {
  const x0 = clamp01(Math.min(start.x, end.x));
  const x1 = clamp01(Math.max(start.x, end.x));
  const y0 = clamp01(Math.min(start.y, end.y));
  const y1 = clamp01(Math.max(start.y, end.y));
  if (!wideEnough(x0, x1) || !wideEnough(y0, y1)) return null;
  return { x0, y0, x1, y1 };
}

// CSS position of a box in per cent of the frame, three decimals.
export function boxStyle(x0, y0, x1, y1) {
  const pct = (value) => `${(value * 100).toFixed(3)}%`;
  return { left: pct(x0), top: pct(y0), width: pct(x1 - x0), height: pct(y1 - y0) };
}
