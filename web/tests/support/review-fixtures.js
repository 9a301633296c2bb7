// Review fixtures for the browser tests: small PNG images made here and ReviewView replies.
import { deflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An RGB PNG of width x height whose pixel colour is paint(x, y) -> [r, g, b].
export function makePng(width, height, paint) {
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x += 1) row.set(paint(x, y), 1 + x * 3);
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const dataUrl = (png) => `data:image/png;base64,${png.toString('base64')}`;

// A light "document" with a few grey text lines; `tint` tells previews apart.
export function documentImage(width = 640, height = 240, tint = [255, 255, 255]) {
  return dataUrl(
    makePng(width, height, (x, y) => {
      const line = y % 40 > 14 && y % 40 < 24 && x > 40 && x < width - 40 - ((y * 7) % 120);
      return line ? [120, 126, 136] : tint;
    }),
  );
}

export const IMAGE = documentImage();
export const PREVIEW_A = documentImage(640, 240, [255, 240, 240]);
export const PREVIEW_B = documentImage(640, 240, [240, 255, 240]);

// A ReviewView as get_review answers it.
export function reviewReply(overrides = {}) {
  return {
    image: IMAGE,
    entity_count: 3,
    review_count: 2,
    type_counts: { PERSON: 2, IBAN: 1 },
    areas_visible: true,
    areas: [
      { id: 7, reason: 'low_confidence', bbox: [0.1, 0.1, 0.3, 0.2] },
      { id: 3, reason: 'uncertain_code', bbox: [0.6, 0.55, 0.85, 0.7] },
    ],
    protected_areas: [
      { id: 'p1', pii_type: 'PERSON', bbox: [0.1, 0.35, 0.4, 0.45] },
      { id: 'p0', pii_type: 'IBAN', bbox: [0.5, 0.8, 0.9, 0.9] },
    ],
    source_name: null,
    ...overrides,
  };
}
