/*
 * Wraps the analyser's JSON in a fixed HTML page that needs no other file. The data goes between
 * two constant strings, so it lands inside a script element that the browser does not run. The
 * script in the second string parses it, draws the timeline and the summary charts as SVG, and
 * opens the first frame that has block data. A frame's table is inflated and its image decoded
 * only when that frame is opened, and both go into small caches. One draw function then paints the
 * picture, the chosen overlays and the hovered block on a canvas.
 */
#include "apps/analyze_page.h"

namespace vuro {

namespace {

// Everything before the data, ending with an opened script element of type application/json. The
// browser does not run that type, and the page's script finds it by the id vuro-data. The ids in
// the style rules belong to elements that kTail creates, so the two strings have to change
// together. The canvas has max-width 100%, so it can be shown smaller than its pixel size; that is
// why the mouse code scales by canvas.width over the width on screen.
const char* const kHead = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>vuro stream analysis</title>
<style>
body{margin:0;font:13px/1.4 system-ui,sans-serif;background:#1d2026;color:#dde1e7}
header{padding:8px 14px;background:#262a32;border-bottom:1px solid #3a3f4a}
header h1{font-size:16px;margin:0 12px 0 0;display:inline}
section{padding:8px 14px;border-bottom:1px solid #3a3f4a}
h2{font-size:14px;margin:4px 0 6px}
.bar{display:flex;flex-wrap:wrap;gap:10px;align-items:center;margin-bottom:6px}
.bar label{white-space:nowrap;cursor:pointer}
button,select{background:#333945;color:#dde1e7;border:1px solid #4a5160;border-radius:3px;padding:2px 8px;font:inherit}
#tlwrap{overflow-x:auto;background:#15171b;border:1px solid #3a3f4a}
#timeline .tl-frame{cursor:pointer}
#timeline .tl-frame:hover rect.hit{fill:#ffffff14}
#timeline .sel rect.hit{fill:#ffffff22}
#fv{display:flex;gap:12px;align-items:flex-start}
#viewwrap{flex:1;min-width:0}
#view{display:block;background:#000;cursor:crosshair;border:1px solid #3a3f4a;max-width:100%}
#side{width:330px;flex:none}
#record table,#finfo table{border-collapse:collapse;width:100%}
#record td,#finfo td{padding:1px 4px;border-bottom:1px solid #30343d;vertical-align:top}
#record td:first-child,#finfo td:first-child{color:#9aa3b2;width:42%}
.legend span{display:inline-block;width:10px;height:10px;margin:0 3px 0 8px;border:1px solid #000}
#charts{display:flex;flex-wrap:wrap;gap:18px;align-items:flex-start}
.chart{background:#15171b;border:1px solid #3a3f4a;padding:6px}
.muted{color:#8a93a3}
#err{color:#ff8080}
</style></head><body>
<script id="vuro-data" type="application/json">)PAGE";

// Starts by closing the data element, so nothing may come between it and the data. openFrame waits
// for the table and the image together; if another frame was chosen meanwhile, V.shown no longer
// equals d and the late result is dropped, which keeps an old picture from replacing a newer one.
// body.dataset.frame is emptied at the start and set after drawing, so it tells when a frame is
// complete. Up to six tables and four bitmaps stay cached, and a bitmap that leaves the cache is
// closed unless it is still on display.
const char* const kTail = R"PAGE(</script>
<header><h1>vuro stream analysis</h1><span id="hdr"></span> <span id="err"></span></header>
<section id="tl"><h2>Timeline</h2>
<div class="bar"><label>order <select id="order"><option value="display">display</option><option value="coding">coding</option></select></label>
<label><input type="checkbox" id="tlarcs" checked> references</label>
<label><input type="checkbox" id="tlsqrt"> square-root scale</label>
<span class="legend"><span style="background:#e0584f"></span>I<span style="background:#4f8fe0"></span>P (earlier references)<span style="background:#54c27a"></span>P (a later reference)<span style="background:#ffffff55"></span>side information (light) / coefficients (full)<span style="background:#f2c14e"></span>QP<span style="background:#c77dff"></span>PSNR Y</span></div>
<div id="tlwrap"><svg id="timeline" xmlns="http://www.w3.org/2000/svg"></svg></div></section>
<section id="frame"><h2 id="ftitle">Frame</h2>
<div class="bar"><label>picture <select id="picsel"><option value="pic">decoded</option></select></label>
<span id="ovl"></span>
<span class="legend" id="modelegend"></span>
<span id="refsel"></span>
<button id="zin">+</button><button id="zout">&minus;</button><button id="zfit">fit</button><button id="z1">1:1</button>
<span class="muted">wheel: zoom, drag: pan, arrow keys: previous/next frame</span></div>
<div id="fv"><div id="viewwrap"><canvas id="view" width="960" height="540"></canvas></div>
<div id="side"><div id="finfo"></div><h2>Block</h2><div id="record" class="muted">hover a block</div></div></div></section>
<section id="summary"><h2>Summary</h2><div id="charts"></div></section>
<script>
"use strict";
(function(){
const V = window.vuro = {ready:false, errors:[], shown:-1};
window.addEventListener('error', e => V.errors.push(String(e.message)));
const D = JSON.parse(document.getElementById('vuro-data').textContent);
// The parsed copy is all the page needs; the text would hold the file's size twice.
document.getElementById('vuro-data').textContent = '';
const FLD = {}; D.fields.forEach((n, i) => FLD[n] = i);
const NF = D.fields.length;
const W = D.seq.width, H = D.seq.height;
const frames = D.frames;
const byD = new Map(frames.map(f => [f.d, f]));
const display = frames.slice().sort((a, b) => a.d - b.d);
const MODES = ['skip', 'intra', 'inter', 'bi-predicted', 'merge'];
const MODE_COL = ['#3c8d5a', '#d9534f', '#4f8fe0', '#c77dff', '#f0ad4e'];
const PARTS = ['none', 'horizontal', 'vertical', 'quad'];
const INTRA = ['DC', 'planar', 'horizontal', 'vertical', 'up-left', 'up-right', 'up-up-right', 'up-up-left', 'up-left-left', 'down-left-left'];
const REF_COL = ['#ffe14d', '#4dd9ff', '#ff6bd5', '#8cff66'];
const NS = 'http://www.w3.org/2000/svg';
const $ = id => document.getElementById(id);
const el = (tag, attrs, parent) => {
  const e = document.createElementNS(NS, tag);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (parent) parent.appendChild(e);
  return e;
};
const later = f => f.refs.some(r => r > f.d);
const typeName = f => f.type === 0 ? 'I' : (later(f) ? 'P (a later reference)' : 'P');
const typeCol = f => f.type === 0 ? '#e0584f' : (later(f) ? '#54c27a' : '#4f8fe0');
const bitsSum = frames.reduce((s, f) => s + f.bits, 0);
$('hdr').textContent = D.stream + ': ' + W + 'x' + H + ', ' + frames.length + ' frames, ' + bitsSum + ' frame bits (+' + D.seq.header_bits + ' header), max ' + D.seq.max_num_ref + ' references, reorder ' + D.seq.num_reorder_pics + (D.source ? '' : ', no source');
if (D.error) $('err').textContent = 'decoding stopped: ' + D.error;

// ---- timeline
let order = 'display';
function drawTimeline() {
  const svg = $('timeline');
  svg.textContent = '';
  const list = order === 'display' ? display : frames;
  const bw = Math.max(8, Math.min(28, Math.floor(1400 / Math.max(1, list.length))));
  const top = 70, bh = 150, w = list.length * bw + 100, h = top + bh + 36;
  svg.setAttribute('width', w); svg.setAttribute('height', h);
  const maxBits = Math.max(1, ...list.map(f => f.bits));
  // Square-root scale: the P frames stay readable next to a large I frame.
  const sq = $('tlsqrt').checked, scale = v => (sq ? Math.sqrt(v / maxBits) : v / maxBits) * bh;
  const pos = new Map(list.map((f, i) => [f.d, 40 + i * bw + bw / 2]));
  el('text', {x: 2, y: top + 10, fill: '#8a93a3', 'font-size': 10}, svg).textContent = maxBits;
  el('text', {x: 2, y: top + bh, fill: '#8a93a3', 'font-size': 10}, svg).textContent = '0';
  list.forEach((f, i) => {
    const g = el('g', {'class': 'tl-frame', 'data-d': f.d}, svg);
    if (f.d === V.shown) g.classList.add('sel');
    const x = 40 + i * bw;
    el('rect', {'class': 'hit', x: x, y: top - 4, width: bw, height: bh + 30, fill: 'transparent'}, g);
    const total = scale(f.bits), coeff = scale(f.coeff);
    el('rect', {x: x + 1, y: top + bh - total, width: bw - 2, height: total, fill: typeCol(f), opacity: 0.45}, g);
    el('rect', {x: x + 1, y: top + bh - coeff, width: bw - 2, height: coeff, fill: typeCol(f)}, g);
    const t = el('text', {x: x + bw / 2, y: top + bh + 12, fill: f.data ? '#dde1e7' : '#666', 'font-size': 9, 'text-anchor': 'middle'}, g);
    t.textContent = order === 'display' ? f.d : f.c;
    el('title', {}, g).textContent = 'display ' + f.d + ', coding ' + f.c + ', ' + typeName(f) + ', QP ' + f.qp + ', ' + f.bits + ' bits (' + f.coeff + ' coefficients)' + (f.psnr ? ', PSNR Y ' + f.psnr[0] : '') + (f.refs.length ? ', references ' + f.refs.join(' ') : '');
    g.addEventListener('click', () => openFrame(f.d));
  });
  const line = (vals, lo, hi, col) => {
    const pts = list.map((f, i) => vals(f) == null ? null : [40 + i * bw + bw / 2, top + bh - (vals(f) - lo) / Math.max(1e-9, hi - lo) * bh]).filter(p => p);
    if (pts.length) el('polyline', {points: pts.map(p => p.join(',')).join(' '), fill: 'none', stroke: col, 'stroke-width': 1.5, 'pointer-events': 'none'}, svg);
  };
  const axis = (text, y, col) => { el('text', {x: w - 56, y: y, fill: col, 'font-size': 10}, svg).textContent = text; };
  line(f => f.qp, 0, 51, '#f2c14e');
  axis('QP 51', top + 10, '#f2c14e');
  axis('QP 0', top + bh, '#f2c14e');
  const ps = list.filter(f => f.psnr).map(f => f.psnr[0]);
  if (ps.length) {
    const lo = Math.min(...ps) - 1, hi = Math.max(...ps) + 1;
    line(f => f.psnr ? f.psnr[0] : null, lo, hi, '#c77dff');
    axis(hi.toFixed(1) + ' dB', top + 22, '#c77dff');
    axis(lo.toFixed(1) + ' dB', top + bh - 12, '#c77dff');
  }
  if ($('tlarcs').checked) {
    list.forEach(f => f.refs.forEach(r => {
      if (!pos.has(r)) return;
      const x0 = pos.get(f.d), x1 = pos.get(r), hgt = Math.min(top - 6, 10 + Math.abs(x1 - x0) / 3);
      const sel = f.d === V.shown;
      el('path', {d: 'M' + x0 + ',' + top + ' Q' + (x0 + x1) / 2 + ',' + (top - 2 * hgt) + ' ' + x1 + ',' + top, fill: 'none', stroke: sel ? '#ffffff' : typeCol(f), 'stroke-width': sel ? 2 : 1, opacity: sel ? 1 : 0.35, 'class': 'arc', 'pointer-events': 'none'}, svg);
    }));
  }
}
$('order').addEventListener('change', e => { order = e.target.value; drawTimeline(); });
$('tlarcs').addEventListener('change', drawTimeline);
$('tlsqrt').addEventListener('change', drawTimeline);

// ---- frame view
const OVERLAYS = [['grid', 'superblocks', 1], ['part', 'partition', 1], ['mode', 'modes', 0], ['mv', 'vectors', 0], ['tb', 'transform split', 0], ['qp', 'QP', 0], ['clpf', 'filter flags', 0], ['heat', 'bits heat map', 0]];
const ov = {};
OVERLAYS.forEach(([k, label, on]) => {
  const l = document.createElement('label');
  l.innerHTML = '<input type="checkbox" id="ov-' + k + '"' + (on ? ' checked' : '') + '> ' + label;
  $('ovl').appendChild(l);
  ov[k] = !!on;
  l.firstChild.addEventListener('change', e => { ov[k] = e.target.checked; draw(); });
});
$('modelegend').innerHTML = MODES.map((m, i) => '<span style="background:' + MODE_COL[i] + '"></span>' + m).join('');
if (D.source) {
  for (const [v, t] of [['src', 'source'], ['diff', 'difference (x4)']]) {
    const o = document.createElement('option'); o.value = v; o.textContent = t; $('picsel').appendChild(o);
  }
}
let picKind = 'pic';
$('picsel').addEventListener('change', e => { picKind = e.target.value; showPicture(); });
const canvas = $('view'), ctx = canvas.getContext('2d');
const view = {z: 1, ox: 0, oy: 0};
let cur = null;       // frame being shown, with its blocks
let hoverIdx = -1;
const refOn = {};
const cache = [];     // decoded block tables, most recent last

function b64bytes(s) {
  const bin = atob(s), out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
async function blocksOf(f) {
  let c = cache.find(e => e.f === f);
  if (!c) {
    const stream = new Blob([b64bytes(f.data)]).stream().pipeThrough(new DecompressionStream('deflate'));
    const t = new Int32Array(await new Response(stream).arrayBuffer());
    // Block index of every 8x8 unit, for hovering.
    const cols = Math.ceil(W / 8), rows = Math.ceil(H / 8), map = new Int32Array(cols * rows).fill(-1);
    for (let i = 0; i * NF < t.length; i++) {
      const b = i * NF, x = t[b], y = t[b + 1];
      for (let r = y >> 3; r < (y + t[b + 4] + 7) >> 3; r++)
        for (let q = x >> 3; q < (x + t[b + 3] + 7) >> 3; q++) map[r * cols + q] = i;
    }
    c = {f: f, t: t, map: map, cols: cols, n: t.length / NF};
    cache.push(c);
    if (cache.length > 6) cache.shift();
  }
  return c;
}
const images = new Map();
function imageOf(f, kind) {
  const key = f.d + kind;
  if (!images.has(key)) {
    // Bitmaps rather than images, so that the pixels are freed when a
    // picture leaves the cache (a 1080p picture takes 8 MB decoded).
    const entry = {bitmap: null};
    entry.ready = fetch(f[kind]).then(r => r.blob()).then(b => createImageBitmap(b)).then(bm => { entry.bitmap = bm; return bm; });
    images.set(key, entry);
    if (images.size > 4) {
      const [k, old] = images.entries().next().value;
      images.delete(k);
      old.ready.then(bm => { if (!cur || cur.img !== bm) bm.close(); });
    }
  }
  return images.get(key).ready;
}
function fit() {
  const avail = Math.max(320, $('viewwrap').clientWidth - 2);
  const ch = Math.round(Math.min(window.innerHeight * 0.75, avail * H / W));
  const cw = Math.round(Math.min(avail, ch * W / H));
  canvas.width = cw; canvas.height = Math.max(200, ch);
  view.z = Math.min(canvas.width / W, canvas.height / H);
  view.ox = (canvas.width - W * view.z) / 2; view.oy = (canvas.height - H * view.z) / 2;
}
async function openFrame(d) {
  const f = byD.get(d);
  if (!f) return;
  V.shown = d;
  document.body.dataset.frame = '';
  drawTimeline();
  $('ftitle').textContent = 'Frame ' + d + ' (coding ' + f.c + ')';
  const info = [['type', typeName(f)], ['QP', f.qp], ['bits', f.bits], ['header', f.header], ['side information', f.side], ['coefficients', f.coeff], ['filter flags', f.clpf_bits + ' bits, ' + f.clpf.filter(x => x === 1).length + ' on / ' + f.clpf.filter(x => x >= 0).length], ['references', f.refs.length ? f.refs.join(', ') : 'none'], ['blocks', f.blocks + ' (' + MODES.map((m, i) => m + ' ' + f.modes[i]).join(', ') + ')']];
  if (f.psnr) info.push(['PSNR Y U V', f.psnr.join(' ')]);
  $('finfo').innerHTML = '<table>' + info.map(r => '<tr><td>' + r[0] + '</td><td>' + r[1] + '</td></tr>').join('') + '</table>';
  const rs = $('refsel');
  rs.textContent = '';
  f.refs.forEach((r, i) => {
    if (!(r in refOn)) refOn[r] = true;
    const l = document.createElement('label');
    l.innerHTML = '<input type="checkbox" class="refbox" data-ref="' + r + '"' + (refOn[r] ? ' checked' : '') + '> <span style="color:' + REF_COL[i % 4] + '">vectors to ' + r + '</span>';
    l.firstChild.addEventListener('change', e => { refOn[r] = e.target.checked; draw(); });
    rs.appendChild(l);
  });
  hoverIdx = -1;
  $('record').textContent = f.data ? 'hover a block' : 'this frame is outside --frames';
  $('record').className = 'muted';
  if (!f.data) { cur = {f: f, img: null, b: null}; draw(); document.body.dataset.frame = d; return; }
  const [b, img] = await Promise.all([blocksOf(f), imageOf(f, f[picKind] ? picKind : 'pic')]);
  if (V.shown !== d) return;
  cur = {f: f, img: img, b: b};
  draw();
  document.body.dataset.frame = d;
}
async function showPicture() {
  if (!cur || !cur.f.data) return;
  const f = cur.f;
  cur.img = await imageOf(f, f[picKind] ? picKind : 'pic');
  draw();
}
function fld(t, i, name) { return t[i * NF + FLD[name]]; }
function arrow(x0, y0, x1, y1, z) {
  ctx.beginPath(); ctx.moveTo(x0, y0); ctx.lineTo(x1, y1);
  const a = Math.atan2(y1 - y0, x1 - x0), h = 4 / z;
  if (Math.hypot(x1 - x0, y1 - y0) > h) {
    ctx.lineTo(x1 - h * Math.cos(a - 0.5), y1 - h * Math.sin(a - 0.5));
    ctx.moveTo(x1, y1); ctx.lineTo(x1 - h * Math.cos(a + 0.5), y1 - h * Math.sin(a + 0.5));
  }
  ctx.stroke();
}
function draw() {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = '#000'; ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!cur) return;
  const z = view.z;
  ctx.setTransform(z, 0, 0, z, view.ox, view.oy);
  ctx.imageSmoothingEnabled = z < 2;
  if (cur.img) ctx.drawImage(cur.img, 0, 0);
  else { ctx.fillStyle = '#333'; ctx.fillRect(0, 0, W, H); }
  const f = cur.f, lw = 1 / z;
  if (cur.b) {
    const t = cur.b.t, n = cur.b.n;
    let maxBpp = 1e-9;
    for (let i = 0; i < n; i++) maxBpp = Math.max(maxBpp, (fld(t, i, 'side') + fld(t, i, 'coeff')) / (fld(t, i, 'w') * fld(t, i, 'h')));
    for (let i = 0; i < n; i++) {
      const x = fld(t, i, 'x'), y = fld(t, i, 'y'), s = fld(t, i, 'size'), w = fld(t, i, 'w'), h = fld(t, i, 'h'), m = fld(t, i, 'mode');
      if (ov.mode) { ctx.globalAlpha = 0.4; ctx.fillStyle = MODE_COL[m]; ctx.fillRect(x, y, w, h); ctx.globalAlpha = 1; }
      if (ov.heat) {
        const v = (fld(t, i, 'side') + fld(t, i, 'coeff')) / (w * h) / maxBpp;
        ctx.fillStyle = 'rgba(255,' + Math.round(200 * (1 - v)) + ',0,' + (0.1 + 0.6 * v).toFixed(3) + ')';
        ctx.fillRect(x, y, w, h);
      }
      if (ov.part) {
        ctx.strokeStyle = 'rgba(255,255,255,0.7)'; ctx.lineWidth = lw; ctx.strokeRect(x + lw / 2, y + lw / 2, w - lw, h - lw);
        const p = fld(t, i, 'part');
        if (p) {
          ctx.strokeStyle = '#ffe14d'; ctx.setLineDash([3 * lw, 2 * lw]); ctx.beginPath();
          if (p === 1 || p === 3) { ctx.moveTo(x, y + s / 2); ctx.lineTo(x + w, y + s / 2); }
          if (p === 2 || p === 3) { ctx.moveTo(x + s / 2, y); ctx.lineTo(x + s / 2, y + h); }
          ctx.stroke(); ctx.setLineDash([]);
        }
      }
      if (ov.tb && fld(t, i, 'tb')) {
        ctx.strokeStyle = '#4dd9ff'; ctx.lineWidth = lw; ctx.beginPath();
        ctx.moveTo(x, y + s / 2); ctx.lineTo(x + w, y + s / 2); ctx.moveTo(x + s / 2, y); ctx.lineTo(x + s / 2, y + h); ctx.stroke();
      }
    }
    if (ov.mv) {
      ctx.lineWidth = 1.5 * lw;
      for (let i = 0; i < n; i++) {
        const nv = fld(t, i, 'nv');
        if (!nv) continue;
        const x = fld(t, i, 'x'), y = fld(t, i, 'y'), s = fld(t, i, 'size'), p = fld(t, i, 'part');
        const vec = (ref, vx, vy, cx, cy) => {
          const ri = f.refs.indexOf(ref);
          if (ri < 0 || !refOn[ref]) return;
          ctx.strokeStyle = REF_COL[ri % 4];
          arrow(cx, cy, cx + vx / 4, cy + vy / 4, z);
        };
        const r0 = fld(t, i, 'ref0');
        if (p) {
          for (let q = 0; q < 4; q++) vec(r0, fld(t, i, 'mv' + q + 'x'), fld(t, i, 'mv' + q + 'y'), x + s / 4 + (q & 1) * s / 2, y + s / 4 + (q >> 1) * s / 2);
        } else {
          vec(r0, fld(t, i, 'mv0x'), fld(t, i, 'mv0y'), x + s / 2, y + s / 2);
        }
        if (nv === 2) vec(fld(t, i, 'ref1'), fld(t, i, 'bmvx'), fld(t, i, 'bmvy'), x + s / 2, y + s / 2);
      }
    }
    if (ov.qp) {
      ctx.font = (12 / z) + 'px sans-serif'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle';
      for (let i = 0; i < n; i++) {
        const x = fld(t, i, 'x'), y = fld(t, i, 'y');
        if (x % 64 || y % 64) continue;
        const tx = x + Math.min(32, (W - x) / 2), ty = y + Math.min(32, (H - y) / 2);
        ctx.fillStyle = 'rgba(0,0,0,0.6)'; ctx.fillRect(tx - 12 / z, ty - 8 / z, 24 / z, 16 / z);
        ctx.fillStyle = '#f2c14e'; ctx.fillText(fld(t, i, 'qp'), tx, ty);
      }
    }
  }
  if (ov.clpf) {
    for (let r = 0; r < f.sb_rows; r++) for (let c = 0; c < f.sb_cols; c++) {
      const v = f.clpf[r * f.sb_cols + c];
      if (v < 0) continue;
      ctx.fillStyle = v ? 'rgba(84,194,122,0.35)' : 'rgba(224,88,79,0.25)';
      ctx.fillRect(c * 64, r * 64, Math.min(64, W - c * 64), Math.min(64, H - r * 64));
    }
  }
  if (ov.grid) {
    ctx.strokeStyle = '#ff9f1c'; ctx.lineWidth = 2 * lw; ctx.beginPath();
    for (let x = 0; x <= W; x += 64) { ctx.moveTo(x, 0); ctx.lineTo(x, H); }
    for (let y = 0; y <= H; y += 64) { ctx.moveTo(0, y); ctx.lineTo(W, y); }
    ctx.stroke();
  }
  if (cur.b && hoverIdx >= 0) {
    const t = cur.b.t;
    ctx.strokeStyle = '#fff'; ctx.lineWidth = 2.5 * lw;
    ctx.strokeRect(fld(t, hoverIdx, 'x'), fld(t, hoverIdx, 'y'), fld(t, hoverIdx, 'w'), fld(t, hoverIdx, 'h'));
  }
}
// The record of block i of the frame shown, as the page lists it.
function record(i) {
  const t = cur.b.t, g = name => fld(t, i, name), m = g('mode');
  const r = {x: g('x'), y: g('y'), size: g('size'), visible: g('w') + 'x' + g('h'), mode: MODES[m], qp: g('qp'), cbp: (g('cbp') & 1 ? 'Y' : '') + (g('cbp') & 2 ? 'U' : '') + (g('cbp') & 4 ? 'V' : '') || 'none', tb_split: g('tb') ? 'yes' : 'no', side_bits: g('side'), coeff_bits: g('coeff')};
  if (m === 2) r.partition = PARTS[g('part')];
  if (m === 1) r.intra_mode = INTRA[g('intra')] || g('intra');
  if (m === 0 || m === 4) r.candidate = g('skip');
  if (g('nv') >= 1) {
    const q = g('part') ? [0, 1, 2, 3] : [0];
    r.mv0 = q.map(k => '(' + g('mv' + k + 'x') + ',' + g('mv' + k + 'y') + ')').join(' ') + ' -> ' + g('ref0');
  }
  if (g('nv') === 2) r.mv1 = '(' + g('bmvx') + ',' + g('bmvy') + ') -> ' + g('ref1');
  if (g('sse') >= 0) {
    const sse = g('sse'), np = g('w') * g('h');
    r.psnr_y = sse ? (10 * Math.log10(65025 * np / sse)).toFixed(2) : 'inf';
  }
  return r;
}
function showRecord(i) {
  const r = record(i), e = $('record');
  e.className = '';
  e.innerHTML = '<table>' + Object.keys(r).map(k => '<tr><td>' + k.replace('_', ' ') + '</td><td data-field="' + k + '">' + r[k] + '</td></tr>').join('') + '</table>';
}
function toPicture(ev) {
  const rc = canvas.getBoundingClientRect();
  const sx = canvas.width / rc.width, sy = canvas.height / rc.height;
  return [((ev.clientX - rc.left) * sx - view.ox) / view.z, ((ev.clientY - rc.top) * sy - view.oy) / view.z];
}
let drag = null;
canvas.addEventListener('mousedown', ev => { drag = [ev.clientX, ev.clientY, view.ox, view.oy]; });
window.addEventListener('mouseup', () => { drag = null; });
canvas.addEventListener('mousemove', ev => {
  if (drag) {
    const rc = canvas.getBoundingClientRect(), s = canvas.width / rc.width;
    view.ox = drag[2] + (ev.clientX - drag[0]) * s; view.oy = drag[3] + (ev.clientY - drag[1]) * s;
    draw(); return;
  }
  if (!cur || !cur.b) return;
  const [px, py] = toPicture(ev);
  let i = -1;
  if (px >= 0 && py >= 0 && px < W && py < H) i = cur.b.map[(py >> 3) * cur.b.cols + (px >> 3)];
  if (i !== hoverIdx) { hoverIdx = i; if (i >= 0) showRecord(i); draw(); }
});
function zoomAt(k, cx, cy) {
  const nz = Math.min(32, Math.max(0.05, view.z * k));
  view.ox = cx - (cx - view.ox) * nz / view.z; view.oy = cy - (cy - view.oy) * nz / view.z; view.z = nz; draw();
}
canvas.addEventListener('wheel', ev => {
  ev.preventDefault();
  const rc = canvas.getBoundingClientRect(), s = canvas.width / rc.width;
  zoomAt(ev.deltaY < 0 ? 1.25 : 0.8, (ev.clientX - rc.left) * s, (ev.clientY - rc.top) * s);
}, {passive: false});
$('zin').onclick = () => zoomAt(1.5, canvas.width / 2, canvas.height / 2);
$('zout').onclick = () => zoomAt(1 / 1.5, canvas.width / 2, canvas.height / 2);
$('zfit').onclick = () => { fit(); draw(); };
$('z1').onclick = () => { view.z = 1; view.ox = 0; view.oy = 0; draw(); };
window.addEventListener('keydown', ev => {
  if (ev.target.tagName === 'SELECT') return;
  const i = display.findIndex(f => f.d === V.shown);
  if (ev.key === 'ArrowRight' && i + 1 < display.length) openFrame(display[i + 1].d);
  if (ev.key === 'ArrowLeft' && i > 0) openFrame(display[i - 1].d);
});

// ---- summary
// Stacked horizontal bars; with share, each row spans the width and shows
// its parts as shares of its own total.
function barChart(title, cats, series, cols, labels, share) {
  const box = document.createElement('div'); box.className = 'chart';
  const hd = document.createElement('h2'); hd.textContent = title; box.appendChild(hd);
  const rowH = 18, lw = 110, cw = 300;
  const svg = el('svg', {width: lw + cw + 70, height: cats.length * rowH + 26}, box);
  const totals = cats.map((_, i) => series.reduce((s, v) => s + v[i], 0));
  const max = Math.max(1, ...totals);
  cats.forEach((c, i) => {
    el('text', {x: 0, y: i * rowH + 13, fill: '#dde1e7', 'font-size': 11}, svg).textContent = c;
    let x = lw;
    series.forEach((v, k) => {
      const w = v[i] / (share ? Math.max(1, totals[i]) : max) * cw;
      const r = el('rect', {x: x, y: i * rowH + 3, width: w, height: rowH - 5, fill: cols[k]}, svg);
      el('title', {}, r).textContent = c + ', ' + labels[k] + ': ' + v[i];
      x += w;
    });
    el('text', {x: x + 4, y: i * rowH + 13, fill: '#8a93a3', 'font-size': 10}, svg).textContent = totals[i];
  });
  let lx = 0;
  labels.forEach((l, k) => {
    el('rect', {x: lx, y: cats.length * rowH + 10, width: 9, height: 9, fill: cols[k]}, svg);
    el('text', {x: lx + 12, y: cats.length * rowH + 19, fill: '#dde1e7', 'font-size': 10}, svg).textContent = l;
    lx += 14 + l.length * 6;
  });
  $('charts').appendChild(box);
}
const S = D.stats, sizes = ['8x8', '16x16', '32x32', '64x64'];
barChart('Modes by block size (shares of the 8x8 units, all frames)', sizes, MODES.map((_, m) => sizes.map((_, c) => D.mode_by_size[c][m])), MODE_COL, MODES, true);
const elems = [['frame header', 'frame_header'], ['super mode', 'super_mode'], ['intra mode', 'intra_mode'], ['vectors', 'mv'], ['skip index', 'skip_idx'], ['coeff Y', 'coeff_y'], ['coeff U', 'coeff_u'], ['coeff V', 'coeff_v'], ['CBP, split', 'cbp'], ['filter flags', 'clpf']];
barChart('Bits by syntax element', elems.map(e => e[0]), [elems.map(e => S[e[1]][0]), elems.map(e => S[e[1]][1])], ['#e0584f', '#4f8fe0'], ['I frames', 'P frames']);
const deltas = Object.keys(D.ref_use).map(Number).sort((a, b) => a - b);
barChart('Reference use (vectors by display distance of the reference)', deltas.map(d => (d > 0 ? '+' : '') + d), [deltas.map(d => D.ref_use[d])], ['#54c27a'], ['vectors']);
barChart('Inter blocks by reference index (P frames)', sizes, [0, 1, 2, 3].map(r => sizes.map((_, c) => S.size_and_ref_idx[c][r])), REF_COL, ['index 0', 'index 1', 'index 2', 'index 3']);

// Refit only when the room for the picture changes, not on every resize
// (screenshots and scroll bars resize the window too).
let fitWidth = -1;
window.addEventListener('resize', () => {
  const w = $('viewwrap').clientWidth;
  if (w !== fitWidth) { fitWidth = w; fit(); draw(); }
});
drawTimeline();
fit();
const firstShown = display.find(f => f.data);
V.open = openFrame;
V.frames = frames;
V.view = view;
V.record = record;
// Where picture position (x, y) is on the screen, for the browser test.
V.clientPoint = (x, y) => {
  const rc = canvas.getBoundingClientRect(), s = rc.width / canvas.width;
  return [rc.left + (view.ox + x * view.z) * s, rc.top + (view.oy + y * view.z) * s];
};
V.blocks = () => cur && cur.b ? Array.from(cur.b.t) : [];
(firstShown ? openFrame(firstShown.d) : Promise.resolve()).then(() => { V.ready = true; });
})();
</script></body></html>
)PAGE";

}  // namespace

// data must be one complete JSON object and must not contain "</script", as it is inserted without
// a check or escaping. The caller sees to this: json_string escapes the < character, and base64
// text has none. The script reads keys such as seq, fields, frames, mode_by_size, ref_use and
// stats without testing for them, so a missing one stops it with an error before the page is
// usable.
std::string analyze_page_html(const std::string& data) {
  // Starts from a copy of the first part and grows by appending. The caller still holds data while
  // this happens, so for a while the pictures of the whole report are in memory twice.
  std::string s = kHead;
  // In the browser a frame's table becomes a flat Int32Array in which value k of block i is at i *
  // fields.length + k. blocksOf also builds a map with one entry for each 8x8 unit, holding the
  // index of the block that covers it, or -1. Hovering is then a single lookup: in a picture 1920
  // wide the map has 240 columns, so position (70, 20) is column 8 of row 2, entry 2 * 240 + 8 =
  // 488.
  s += data;
  // The script here draws in picture coordinates and leaves zoom and pan to the canvas transform,
  // so line widths are divided by the zoom to look the same at each scale. Vectors are divided by
  // 4 before drawing: (8, -4) becomes an arrow 2 pixels right and 1 up. Zooming keeps the point
  // under the pointer in place: from zoom 1 and offset 0, a factor of 1.25 at x = 400 gives offset
  // -100, and -100 + 400 * 1.25 is 400 again.
  s += kTail;
  return s;
}

}  // namespace vuro
