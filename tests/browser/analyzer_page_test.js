// Drives headless Chromium over an analyser page: it loads without console
// errors, the timeline has a bar per frame, clicking a bar opens the frame,
// an overlay changes the canvas, hovering a block shows the record the
// decoder API reports for it (dump_block_info's lines). Screenshots go to
// the artefact directory.
// usage: node analyzer_page_test.js page.html blocks.txt artefact_dir
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [page_file, dump_file, out_dir] = process.argv.slice(2);
const MODES = ['skip', 'intra', 'inter', 'bi-predicted', 'merge'];
const PARTS = ['none', 'horizontal', 'vertical', 'quad'];
const INTRA = ['DC', 'planar', 'horizontal', 'vertical', 'up-left', 'up-right', 'up-up-right', 'up-up-left', 'up-left-left', 'down-left-left'];

function readDump(file) {
  const frames = new Map();
  let cur = null;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (!line) continue;
    const v = line.split(' ');
    if (v[0] === 'frame') {
      cur = {coding: +v[1], display: +v[2], type: +v[3], qp: +v[4], bits: +v[5], blocks: []};
      frames.set(cur.display, cur);
    } else {
      const n = v.map(Number);
      cur.blocks.push({x: n[1], y: n[2], size: n[3], mode: n[4], part: n[5], tb: n[6], cbp: n[7], qp: n[8],
                       intra: n[9], skip: n[10], nv: n[11], ref0: n[12], ref1: n[13], mv: n.slice(14, 22),
                       bmv: n.slice(22, 24), side: n[24], coeff: n[25]});
    }
  }
  return frames;
}

function fail(msg) {
  console.error('FAIL: ' + msg);
  process.exitCode = 1;
  throw new Error(msg);
}
function expectEq(a, b, what) {
  if (String(a) !== String(b)) fail(what + ': page shows ' + a + ', the API reports ' + b);
}

(async () => {
  const dump = readDump(dump_file);
  fs.mkdirSync(out_dir, {recursive: true});
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vuro-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
                                          headless: true, args: args, userDataDir: profile});
  const errors = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 1600, height: 1000});
    page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', e => errors.push(String(e)));
    page.on('request', r => { if (!/^(file|data|blob):/.test(r.url())) errors.push('network request ' + r.url()); });
    await page.goto('file://' + path.resolve(page_file), {waitUntil: 'load'});
    await page.waitForFunction('window.vuro && window.vuro.ready', {timeout: 30000});

    const bars = await page.$$eval('#timeline .tl-frame', e => e.length);
    expectEq(bars, dump.size, 'timeline bars');
    await page.screenshot({path: path.join(out_dir, 'overview.png')});

    // Open a P frame by clicking its bar.
    const target = [...dump.values()].filter(f => f.type === 1).sort((a, b) => a.display - b.display)[1] ||
                   [...dump.values()][0];
    await page.click('#timeline .tl-frame[data-d="' + target.display + '"] rect.hit');
    await page.waitForFunction(d => document.body.dataset.frame === String(d), {timeout: 10000}, target.display);
    const title = await page.$eval('#ftitle', e => e.textContent);
    if (!title.startsWith('Frame ' + target.display + ' ')) fail('frame title "' + title + '"');
    const frameBits = await page.evaluate(d => window.vuro.frames.find(f => f.d === d).bits, target.display);
    expectEq(frameBits, target.bits, 'frame bits');

    // An overlay changes the picture.
    const snap = () => page.$eval('#view', c => c.toDataURL());
    const before = await snap();
    await page.click('#ov-mode');
    const after = await snap();
    if (before === after) fail('switching the mode overlay left the canvas unchanged');
    await page.click('#ov-mv');
    if ((await snap()) === after) fail('switching the vector overlay left the canvas unchanged');

    // Hover blocks of each mode the frame has and compare their records.
    const seen = new Set();
    let checked = 0;
    for (const b of target.blocks) {
      const key = b.mode + '/' + b.part + '/' + b.nv;
      if (seen.has(key)) continue;
      seen.add(key);
      const w = Math.min(b.size, 8);
      const [cx, cy] = await page.evaluate((x, y) => window.vuro.clientPoint(x, y), b.x + w / 2, b.y + w / 2);
      await page.mouse.move(cx, cy);
      const rec = await page.$$eval('#record td[data-field]', tds => Object.fromEntries(tds.map(t => [t.dataset.field, t.textContent])));
      const what = 'block at ' + b.x + ',' + b.y + ' of frame ' + target.display;
      expectEq(rec.x, b.x, what + ' x');
      expectEq(rec.y, b.y, what + ' y');
      expectEq(rec.size, b.size, what + ' size');
      expectEq(rec.mode, MODES[b.mode], what + ' mode');
      expectEq(rec.qp, b.qp, what + ' QP');
      expectEq(rec.side_bits, b.side, what + ' side bits');
      expectEq(rec.coeff_bits, b.coeff, what + ' coefficient bits');
      expectEq(rec.tb_split, b.tb ? 'yes' : 'no', what + ' transform split');
      expectEq(rec.cbp, ((b.cbp & 1 ? 'Y' : '') + (b.cbp & 2 ? 'U' : '') + (b.cbp & 4 ? 'V' : '')) || 'none', what + ' coded planes');
      if (b.mode === 2) expectEq(rec.partition, PARTS[b.part], what + ' partition');
      if (b.mode === 1) expectEq(rec.intra_mode, INTRA[b.intra], what + ' intra mode');
      if (b.mode === 0 || b.mode === 4) expectEq(rec.candidate, b.skip, what + ' candidate');
      if (b.nv >= 1) {
        const q = b.part ? [0, 1, 2, 3] : [0];
        expectEq(rec.mv0, q.map(k => '(' + b.mv[2 * k] + ',' + b.mv[2 * k + 1] + ')').join(' ') + ' -> ' + b.ref0, what + ' vector');
      }
      if (b.nv === 2) expectEq(rec.mv1, '(' + b.bmv[0] + ',' + b.bmv[1] + ') -> ' + b.ref1, what + ' second vector');
      checked++;
    }
    const frameEl = await page.$('#frame');
    await frameEl.screenshot({path: path.join(out_dir, 'frame.png')});
    for (const kind of ['src', 'diff']) {
      if (!(await page.$('#picsel option[value="' + kind + '"]'))) continue;
      const c0 = await snap();
      await page.select('#picsel', kind);
      await page.waitForFunction(c0 => document.getElementById('view').toDataURL() !== c0, {timeout: 10000}, c0);
      await frameEl.screenshot({path: path.join(out_dir, 'frame_' + kind + '.png')});
    }
    await page.select('#picsel', 'pic');
    // The README's picture: the frame view, zoomed on the first superblocks,
    // with the modes, vectors and a block record.
    await page.setViewport({width: 900, height: 760});
    await new Promise(r => setTimeout(r, 300));  // the page refits on resize
    await page.evaluate(() => document.getElementById('frame').scrollIntoView());
    await page.click('#zin');
    const W = Math.max(...target.blocks.map(b => b.x + b.size)), H = Math.max(...target.blocks.map(b => b.y + b.size));
    const central = b => Math.abs(b.x - W / 2) < W / 5 && Math.abs(b.y - H / 2) < H / 5;
    const pick = target.blocks.find(b => b.nv === 2 && central(b)) || target.blocks.find(central) || target.blocks[0];
    const [px, py] = await page.evaluate((x, y) => window.vuro.clientPoint(x, y), pick.x + 4, pick.y + 4);
    await page.mouse.move(px, py);
    await frameEl.screenshot({path: path.join(out_dir, 'readme.png'), captureBeyondViewport: false});
    await page.setViewport({width: 1600, height: 1000});
    await (await page.$('#summary')).screenshot({path: path.join(out_dir, 'summary.png')});
    const metrics = await page.metrics();
    if (errors.length) fail('console errors: ' + errors.join('; '));
    console.log('ok: ' + bars + ' frames, ' + checked + ' block records checked on frame ' + target.display +
                ', JS heap ' + (metrics.JSHeapUsedSize / 1048576).toFixed(1) + ' MB');
  } finally {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
})().catch(e => {
  if (!process.exitCode) console.error('FAIL: ' + (e && e.stack || e));
  process.exitCode = 1;
});
