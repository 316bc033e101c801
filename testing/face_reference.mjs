#!/usr/bin/env node
// A reference face detector for the tests of the real detection model,
// written apart from the program's own: ImageMagick decodes, turns upright
// and resizes each photo, onnxruntime-node (the npm package scripts/setup.sh
// installs) runs the model, and the outputs are decoded and suppressed here.
// Its answers for the photos of testing/photos are kept in
// testing/photos/faces.json, which the tests compare with the program's.
//
// The photo is searched at two sizes: its longer side fitted to at most 1280
// pixels, and, when that is larger, a copy with its longer side at 320, where
// a face that fills a close-up becomes as small as the model finds faces.
// Candidates of both sizes are suppressed together.
//
// Usage: face_reference.mjs MODEL PHOTO... > faces.json
//   (boxes in the upright photo's pixels: left, top, width, height, score;
//   "or": the same face's box at the other size, when it scored all but
//   the same)
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const ort = require(path.join(here, '../third_party/npm/node_modules/onnxruntime-node'));

const SIZES = [1280, 320];
const SCORE = 0.8;
const IOU = 0.3;
const TIE = 0.005;

function magick(args) {
  return execFileSync('convert', args, { maxBuffer: 1 << 30 });
}

function uprightSize(photo) {
  const out = execFileSync('convert', [photo, '-auto-orient', '-format', '%w %h', 'info:']).toString();
  const [w, h] = out.trim().split(' ').map(Number);
  return { w, h };
}

// RGB bytes of the upright photo at w x h.
function pixels(photo, w, h, resize) {
  const args = [photo, '-auto-orient', '-colorspace', 'sRGB', '-alpha', 'off'];
  if (resize) args.push('-filter', 'Triangle', '-resize', `${w}x${h}!`);
  args.push('-depth', '8', 'rgb:-');
  const buf = magick(args);
  if (buf.length !== w * h * 3) throw new Error(`${photo}: ${buf.length} bytes for ${w}x${h}`);
  return buf;
}

async function searchAt(session, photo, size, side) {
  const s = Math.min(1, side / Math.max(size.w, size.h));
  const w = s === 1 ? size.w : Math.max(1, Math.round(size.w * s));
  const h = s === 1 ? size.h : Math.max(1, Math.round(size.h * s));
  const rgb = pixels(photo, w, h, s !== 1);
  const pw = Math.ceil(w / 32) * 32, ph = Math.ceil(h / 32) * 32;
  const data = new Float32Array(3 * pw * ph);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = 3 * (y * w + x), o = y * pw + x;
      data[o] = rgb[i + 2];                 // blue
      data[pw * ph + o] = rgb[i + 1];       // green
      data[2 * pw * ph + o] = rgb[i];       // red
    }
  }
  const out = await session.run({ input: new ort.Tensor('float32', data, [1, 3, ph, pw]) });
  const found = [];
  for (const stride of [8, 16, 32]) {
    const cls = out[`cls_${stride}`].data, obj = out[`obj_${stride}`].data;
    const box = out[`bbox_${stride}`].data, kps = out[`kps_${stride}`].data;
    const cols = pw / stride;
    for (let k = 0; k < cls.length; k++) {
      const c = Math.min(1, Math.max(0, cls[k])), b = Math.min(1, Math.max(0, obj[k]));
      const score = Math.fround(Math.sqrt(Math.fround(c * b)));
      if (score < SCORE) continue;
      const col = k % cols, row = Math.floor(k / cols);
      const cx = (box[4 * k] + col) * stride, cy = (box[4 * k + 1] + row) * stride;
      const bw = Math.exp(box[4 * k + 2]) * stride, bh = Math.exp(box[4 * k + 3]) * stride;
      const marks = [];
      for (let i = 0; i < 5; i++) {
        marks.push([(kps[10 * k + 2 * i] + col) * stride / s, (kps[10 * k + 2 * i + 1] + row) * stride / s]);
      }
      found.push({ box: [(cx - bw / 2) / s, (cy - bh / 2) / s, bw / s, bh / s], score, marks, side });
    }
  }
  return { found, fitted: Math.max(w, h) };
}

function iou(a, b) {
  const iw = Math.max(0, Math.min(a[0] + a[2], b[0] + b[2]) - Math.max(a[0], b[0]));
  const ih = Math.max(0, Math.min(a[1] + a[3], b[1] + b[3]) - Math.max(a[1], b[1]));
  const inter = iw * ih, union = a[2] * a[3] + b[2] * b[3] - inter;
  return union <= 0 ? 0 : inter / union;
}

async function main() {
  const [model, ...photos] = process.argv.slice(2);
  const session = await ort.InferenceSession.create(model, { intraOpNumThreads: 2 });
  const result = {};
  for (const photo of photos) {
    const size = uprightSize(photo);
    let all = [];
    let fitted = Infinity;
    for (const side of SIZES) {
      if (side >= fitted) continue;
      const at = await searchAt(session, photo, size, side);
      fitted = at.fitted;
      all = all.concat(at.found);
    }
    all.sort((a, b) => b.score - a.score);
    const kept = [];
    for (const c of all) {
      const over = kept.find((k) => iou(k.box, c.box) > IOU);
      if (!over) {
        kept.push({ ...c, alternatives: [] });
      } else if (c.side !== over.side && over.score - c.score < TIE) {
        // The same face at the other size, scored all but equal: which of
        // the two wins is down to rounding, so either box is the answer.
        over.alternatives.push(c.box.map((v) => +v.toFixed(2)));
      }
    }
    result[path.basename(photo)] = {
      width: size.w,
      height: size.h,
      faces: kept.map((c) => ({
        box: c.box.map((v) => +v.toFixed(2)),
        score: +c.score.toFixed(4),
        side: c.side,
        ...(c.alternatives.length ? { or: c.alternatives } : {}),
      })),
    };
  }
  // One photo a line, so that a change to one shows as one line.
  const lines = Object.entries(result).map(([name, r]) => `  ${JSON.stringify(name)}: ${JSON.stringify(r)}`);
  process.stdout.write('{\n' + lines.join(',\n') + '\n}\n');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
