#!/usr/bin/env node
// Builds the browser version of kestrin (the web preset), serves it from 127.0.0.1 and drives it
// in the system's headless Chromium as a user would:
//   - the canvas holds exactly one of the 90 frames kestrin-snapshot renders, byte for byte;
//   - the title reaches "FPS: nn" with nn in range;
//   - Alt+"?" opens the About dialog "バージョン情報", picture and title stand still, Esc closes
//     it and the animation goes on; Alt+"/" and Enter, the mouse on Help and OK, the same;
//   - File ▸ Exit through Alt+F, X ends the program (exit code 0, the page says so) and no frame
//     follows.
//   - on a display of two device pixels per CSS pixel, each pixel shows as a sharp 2 × 2 block;
//     Alt+H, Enter opens About there too, and the caption's close button ends the program;
//   - when the offscreen surface cannot be made, the error box shows its Japanese text, and
//     answering it ends the program.
// It also measures the page's frame pacing and the program's work per frame.
//
//   node run_web.mjs --source DIR --snapshot PROGRAM [--artifacts DIR] [--screenshot FILE]
//                    [--measure SECONDS] [--json FILE] [--fps MIN:MAX] [--no-build]
//                    [--measure-only] [--keep]
//
// --artifacts keeps screenshots of each step there when a check fails (removed after a pass,
// unless --keep);
// --screenshot saves the running page; --json writes the pacing figures; --measure-only checks the
// picture and measures, and leaves the rest out (for make bench).
//
// Exit status: 0 passed, 1 failed, 77 skipped (no emscripten or Chromium here; with CI=true that
// fails instead).
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync,
         mkdirSync, createReadStream } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { decodePng } from './png.mjs';
import { skipOrFail } from '../ci/skip.mjs';

const WIDTH = 320, HEIGHT = 240, TURN_FRAMES = 90;
const ABOUT_TITLE = 'バージョン情報';
const FPS_TITLE = /^FPS:( {2}\d| \d{2}|\d{3,})$/;  // "FPS:%3d"
const SURFACE_ERROR_CAPTION = 'レンダラーの初期化に失敗';
const SURFACE_ERROR_TEXT = 'オフスクリーン関連の生成に失敗しました。';
const TYPES = { html: 'text/html; charset=utf-8', js: 'text/javascript; charset=utf-8',
                wasm: 'application/wasm' };
// The program's page and the test page, each as its .html, .js and .wasm; nothing else.
const SERVED = Object.fromEntries(['kestrin', 'test/failing-surface'].flatMap(
    (page) => Object.entries(TYPES).map(([ext, type]) => [`${page}.${ext}`, type])));

class Failure extends Error {}
const log = (text) => console.log(text);

function parseArguments(argv) {
  const options = { artifacts: null, screenshot: null, measure: 3, json: null, fps: [45, 70],
                    build: true, measureOnly: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i], next = () => {
      if (i + 1 >= argv.length) throw new Failure(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--source') options.source = resolve(next());
    else if (a === '--snapshot') options.snapshot = resolve(next());
    else if (a === '--artifacts') options.artifacts = resolve(next());
    else if (a === '--screenshot') options.screenshot = resolve(next());
    else if (a === '--measure') options.measure = Number(next());
    else if (a === '--json') options.json = resolve(next());
    else if (a === '--fps') options.fps = next().split(':').map(Number);
    else if (a === '--no-build') options.build = false;
    else if (a === '--measure-only') options.measureOnly = true;
    else if (a === '--keep') options.keep = true;
    else throw new Failure(`unknown argument ${a}`);
  }
  if (!options.source || !options.snapshot) throw new Failure('--source and --snapshot are needed');
  return options;
}

// Missing tools: a skip with the reason, a failure in CI (tests/ci/skip.mjs).
const missing = (what) => skipOrFail(`${what} (scripts/setup installs it)`);

function findChromium() {
  for (const p of [process.env.KESTRIN_CHROMIUM, '/usr/lib/chromium/chromium', '/usr/bin/chromium']) {
    if (p && existsSync(p)) return p;
  }
  return null;
}

function build(source) {
  const env = { ...process.env, NODE_PATH: '/usr/share/nodejs' };
  for (const args of [['--preset', 'web'], ['--build', '--preset', 'web']]) {
    const r = spawnSync('cmake', args, { cwd: source, env, encoding: 'utf8' });
    if (r.status !== 0) {
      throw new Failure(`cmake ${args.join(' ')} failed:\n${r.stdout}${r.stderr}`);
    }
  }
}

function sha(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// The 90 frames of one turn as kestrin-snapshot renders them: hash → frame number.
function referenceFrames(snapshot, folder) {
  execFileSync(snapshot, ['--frames', String(TURN_FRAMES), '--force', folder], { stdio: 'pipe' });
  const frames = new Map();
  for (const name of readdirSync(folder).filter((n) => /^frame-\d+\.png$/.test(n)).sort()) {
    const png = decodePng(readFileSync(join(folder, name)));
    if (png.width !== WIDTH || png.height !== HEIGHT) {
      throw new Failure(`${name} is ${png.width} × ${png.height}, not ${WIDTH} × ${HEIGHT}`);
    }
    frames.set(sha(png.rgba), Number(/\d+/.exec(name)[0]));
  }
  if (frames.size !== TURN_FRAMES) throw new Failure(`kestrin-snapshot gave ${frames.size} distinct frames`);
  return frames;
}

// Serves the three files of the page, nothing else, on a free port of 127.0.0.1.
function serve(folder) {
  const server = createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname.slice(1));
    if (!Object.hasOwn(SERVED, name)) {
      response.writeHead(404).end();
      return;
    }
    // Cross-origin isolation gives performance.now() its fine resolution (5 µs, not 100 µs), so
    // the per-frame work can be measured.
    response.writeHead(200, { 'Content-Type': SERVED[name], 'Cache-Control': 'no-store',
                              'Cross-Origin-Opener-Policy': 'same-origin',
                              'Cross-Origin-Embedder-Policy': 'require-corp' });
    createReadStream(join(folder, name)).pipe(response);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function waitFor(page, what, predicate, timeoutMs, ...args) {
  try {
    return await page.waitForFunction(predicate, { timeout: timeoutMs, polling: 20 }, ...args);
  } catch (e) {
    throw new Failure(`${what} did not happen within ${timeoutMs} ms`);
  }
}

const state = (page) => page.evaluate(() => ({
  presents: window.kestrin.presents, title: document.title, exited: window.kestrin.exited,
  titleUpdates: window.kestrin.titleUpdates,
  dialog: document.querySelector('dialog[open] .kestrin-dialog-caption span')?.textContent ?? null,
}));

async function canvasPixels(page) {
  const base64 = await page.evaluate(() => {
    const c = document.querySelector('canvas.kestrin-client');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return [c.width, c.height, btoa(s)];
  });
  const [w, h, b] = base64;
  if (w !== WIDTH || h !== HEIGHT) throw new Failure(`the canvas is ${w} × ${h}, not ${WIDTH} × ${HEIGHT}`);
  return Buffer.from(b, 'base64');
}

// Saves a picture of the page into the artifacts folder, when there is one.
async function shot(page, options, name) {
  if (options.artifacts) await page.screenshot({ path: join(options.artifacts, `${name}.png`) });
}

async function altKey(page, key) {
  await page.keyboard.down('Alt');
  await page.keyboard.press(key);
  await page.keyboard.up('Alt');
}

// CPU seconds used so far by the browser's processes (it and all its descendants), from /proc;
// null where there is no /proc.
function browserCpuSeconds(rootPid) {
  if (!rootPid || !existsSync('/proc/self/stat')) return null;
  const parents = new Map(), used = new Map();
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const fields = readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ');
      parents.set(Number(name), Number(fields[1]));
      used.set(Number(name), Number(fields[11]) + Number(fields[12]));  // utime + stime
    } catch { /* gone meanwhile */ }
  }
  const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
  let ticks = 0;
  for (const [pid, t] of used) {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) {
      if (p === rootPid) { ticks += t; break; }
    }
  }
  return ticks / ticksPerSecond;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

// Frame intervals and the program's work per frame over the last `seconds` of frames.
async function measure(page, seconds, browserPid) {
  await page.evaluate(() => { window.kestrin.frameTimes.length = 0; window.kestrin.frameWork.length = 0; });
  const cpuBefore = browserCpuSeconds(browserPid), wallBefore = Date.now();
  await sleep(seconds * 1000);
  const cpuAfter = browserCpuSeconds(browserPid), wall = (Date.now() - wallBefore) / 1000;
  const { times, work, copy } = await page.evaluate(() => ({
    times: window.kestrin.frameTimes.slice(), work: window.kestrin.frameWork.slice(),
    copy: window.kestrin.frameCopy.slice() }));
  const copies = copy.slice(1).sort((a, b) => a - b);
  const intervals = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
  const works = work.slice(1).filter((w) => w >= 0).sort((a, b) => a - b);
  if (intervals.length < 10) throw new Failure(`only ${times.length} frames in ${seconds} s`);
  const median = percentile(intervals, 0.5);
  return {
    frames: times.length, intervalMedianMs: median, intervalP99Ms: percentile(intervals, 0.99),
    intervalMaxMs: intervals[intervals.length - 1], fps: 1000 / median,
    workMedianMs: percentile(works, 0.5), workP99Ms: percentile(works, 0.99),
    workMeanMs: works.reduce((a, b) => a + b, 0) / Math.max(1, works.length),
    workShare: percentile(works, 0.5) / median,
    copyMedianMs: percentile(copies, 0.5), copyP99Ms: percentile(copies, 0.99),
    copyShare: percentile(copies, 0.5) / median,
    browserCpuShare: cpuBefore === null || cpuAfter === null ? null : (cpuAfter - cpuBefore) / wall,
  };
}

async function scenario(page, url, frames, options) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const started = Date.now();
  await page.goto(url, { waitUntil: 'load' });
  await waitFor(page, 'the first frames', () => window.kestrin && window.kestrin.presents >= 3, 10000);
  log(`page: first frames ${Date.now() - started} ms after loading began`);

  // The picture: one of the turn's frames, to the byte; a few reads, so the animation shows too.
  const seen = new Set();
  for (let i = 0; i < 3; i++) {
    const pixels = await canvasPixels(page);
    const frame = frames.get(sha(pixels));
    if (frame === undefined) {
      if (options.artifacts) writeFileSync(join(options.artifacts, 'canvas.rgba'), pixels);
      throw new Failure('the canvas is none of the 90 frames kestrin-snapshot renders');
    }
    seen.add(frame);
    await sleep(120);
  }
  if (seen.size < 2) throw new Failure(`the picture did not move: frame ${[...seen]} three times`);
  log(`picture: frames ${[...seen].join(', ')} of the turn, byte for byte`);

  // The frame-rate title: the second one, the first second includes the start.
  await waitFor(page, 'a frame-rate title', (re) => new RegExp(re).test(document.title), 5000, FPS_TITLE.source);
  const first = (await state(page)).title;
  const updates = await page.evaluate(() => window.kestrin.titleUpdates);
  await waitFor(page, 'a second frame-rate title', (n) => window.kestrin.titleUpdates > n, 3000, updates);
  const title = (await state(page)).title;
  if (!FPS_TITLE.test(title)) throw new Failure(`the title became ${JSON.stringify(title)}`);
  const fps = Number(title.slice(4));
  if (fps < options.fps[0] || fps > options.fps[1]) {
    throw new Failure(`the title says ${fps} frames a second, outside ${options.fps.join(' to ')}`);
  }
  log(`title: "${first}" then "${title}"`);

  const pacing = await measure(page, options.measure, options.browserPid);
  log(`pacing: ${pacing.frames} frames, interval median ${pacing.intervalMedianMs.toFixed(2)} ms, ` +
      `p99 ${pacing.intervalP99Ms.toFixed(2)} ms, max ${pacing.intervalMaxMs.toFixed(2)} ms; ` +
      `work per frame median ${pacing.workMedianMs.toFixed(3)} ms ` +
      `(${(pacing.workShare * 100).toFixed(1)} % of the interval), copy to the canvas median ` +
      `${pacing.copyMedianMs.toFixed(3)} ms; the browser's processes used ` +
      `${pacing.browserCpuShare === null ? '(unknown)' : (pacing.browserCpuShare * 100).toFixed(0) + ' %'} of one CPU`);
  if (options.screenshot) {
    await page.screenshot({ path: options.screenshot });
    log(`screenshot: ${options.screenshot}`);
  }
  if (options.measureOnly) return pacing;

  // About through both accelerators and the mouse; each freezes picture and title.
  const openings = [
    { how: 'Alt+?', open: () => altKey(page, '?'), close: () => page.keyboard.press('Escape') },
    { how: 'Alt+/', open: () => altKey(page, '/'), close: () => page.keyboard.press('Enter') },
    { how: 'Help menu', open: async () => {
        await page.click('.kestrin-bar-item:nth-of-type(2)');
        await page.click('.kestrin-popup:not([hidden]) .kestrin-menu-item');
      }, close: () => page.click('dialog[open] button.default') },
  ];
  for (const [index, o] of openings.entries()) {
    await o.open();
    await waitFor(page, `the About dialog after ${o.how}`, () => document.querySelector('dialog[open]'), 3000);
    const during = await state(page);
    if (during.dialog !== ABOUT_TITLE) {
      throw new Failure(`${o.how} opened a dialog titled ${JSON.stringify(during.dialog)}`);
    }
    const text = await page.$eval('dialog[open]', (d) => d.innerText);
    if (!text.includes('kestrin Version 1.0') || !text.includes('OK')) {
      throw new Failure(`the About dialog reads ${JSON.stringify(text)}`);
    }
    await shot(page, options, `about-${index + 1}`);
    const picture = sha(await canvasPixels(page));
    // Longer than the title's one-second refresh the first time, so a running loop would show.
    await sleep(index === 0 ? 1300 : 300);
    const later = await state(page);
    if (later.presents !== during.presents || later.titleUpdates !== during.titleUpdates ||
        sha(await canvasPixels(page)) !== picture) {
      throw new Failure(`the animation went on under the About dialog (${o.how}): ` +
                        `${later.presents - during.presents} frames, title "${during.title}" → "${later.title}"`);
    }
    await o.close();
    await waitFor(page, `the About dialog to close (${o.how})`, () => !document.querySelector('dialog[open]'), 3000);
    await waitFor(page, `frames after the About dialog closed (${o.how})`,
                  (n) => window.kestrin.presents >= n + 5, 2000, later.presents);
    log(`about: ${o.how} opened "${ABOUT_TITLE}", no frame for ${index === 0 ? 1300 : 300} ms, closed, frames again`);
  }

  // File ▸ Exit through the mnemonics.
  await altKey(page, 'f');
  await waitFor(page, 'the File menu', () => document.querySelector('.kestrin-popup:not([hidden])'), 2000);
  await shot(page, options, 'file-menu');
  const item = await page.$eval('.kestrin-popup:not([hidden]) .kestrin-menu-item', (e) => e.innerText);
  if (item !== 'アプリケーションの終了(X)') throw new Failure(`the File menu shows ${JSON.stringify(item)}`);
  await page.keyboard.press('x');
  await waitFor(page, 'the program to end', () => window.kestrin.exited !== null, 3000);
  const ended = await state(page);
  await sleep(500);
  const after = await state(page);
  if (ended.exited !== 0) throw new Failure(`the program ended with exit code ${ended.exited}`);
  if (after.presents !== ended.presents) throw new Failure(`${after.presents - ended.presents} frames after the end`);
  await shot(page, options, 'ended');
  const status = await page.$eval('#kestrin-status', (e) => e.textContent);
  if (!/ended/.test(status)) throw new Failure(`the page says ${JSON.stringify(status)} after the end`);
  log(`exit: Alt+F, X ended the program with code 0; the page says "${status}"; no frame after it`);
  if (errors.length) throw new Failure(`the page reported errors:\n${errors.join('\n')}`);
  return pacing;
}

// At two device pixels per CSS pixel the canvas stays 320 × 240 CSS pixels and every pixel of
// the picture covers a sharp 2 × 2 block of the screen: no smoothing, no blur.
async function hiDpi(browser, url, frames, options) {
  const page = await browser.newPage();
  await page.setViewport({ width: 560, height: 420, deviceScaleFactor: 2 });
  await page.goto(url, { waitUntil: 'load' });
  await waitFor(page, 'frames at 2 device pixels per CSS pixel', () => window.kestrin && window.kestrin.presents >= 3, 10000);
  const css = await page.$eval('canvas.kestrin-client', (c) => [c.getBoundingClientRect().width, c.getBoundingClientRect().height]);
  if (css[0] !== WIDTH || css[1] !== HEIGHT) throw new Failure(`at 2× the canvas is ${css.join(' × ')} CSS pixels`);
  const shot = decodePng(Buffer.from(await (await page.$('canvas.kestrin-client')).screenshot({ type: 'png' })));
  if (shot.width !== 2 * WIDTH || shot.height !== 2 * HEIGHT) {
    throw new Failure(`at 2× the canvas shows as ${shot.width} × ${shot.height} device pixels`);
  }
  const pixel = (x, y) => shot.rgba.readUInt32LE((y * shot.width + x) * 4);
  const small = Buffer.alloc(WIDTH * HEIGHT * 4);
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const p = pixel(2 * x, 2 * y);
      if (pixel(2 * x + 1, 2 * y) !== p || pixel(2 * x, 2 * y + 1) !== p || pixel(2 * x + 1, 2 * y + 1) !== p) {
        if (options.artifacts) writeFileSync(join(options.artifacts, 'hidpi.png'), Buffer.from(await page.screenshot()));
        throw new Failure(`at 2× pixel (${x}, ${y}) is not one sharp 2 × 2 block`);
      }
      small.writeUInt32LE(p, (y * WIDTH + x) * 4);
    }
  }
  const frame = frames.get(sha(small));
  if (frame === undefined) throw new Failure('at 2× the screen shows none of the 90 frames');
  log(`hidpi: at 2× the canvas is ${WIDTH} × ${HEIGHT} CSS pixels, frame ${frame} in sharp 2 × 2 blocks`);

  // The same page by keyboard alone, then the caption's close button.
  await altKey(page, 'h');
  await waitFor(page, 'the Help menu', () => document.activeElement?.classList.contains('kestrin-menu-item'), 2000);
  await page.keyboard.press('Enter');
  await waitFor(page, 'About from the Help menu by Enter', () => document.querySelector('dialog[open]'), 3000);
  await page.keyboard.press('Escape');
  await waitFor(page, 'the About dialog to close', () => !document.querySelector('dialog[open]'), 3000);
  await page.click('.kestrin-caption .kestrin-close');
  await waitFor(page, 'the end after the close button', () => window.kestrin.exited !== null, 3000);
  const code = await page.evaluate(() => window.kestrin.exited);
  if (code !== 0) throw new Failure(`after the close button the program ended with ${code}`);
  await page.close();
  log('keyboard and close: Alt+H, Enter opened About, Esc closed it; the close button ended the program with 0');
}

// The program whose surface fails: its error box, answered with Enter, and the end.
async function failingSurface(browser, url, options) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url, { waitUntil: 'load' });
  await waitFor(page, 'the error box', () => document.querySelector('dialog.kestrin-message-box[open]'), 10000);
  const box = await page.$eval('dialog.kestrin-message-box[open]', (d) => ({
    caption: d.querySelector('.kestrin-dialog-caption span').textContent,
    text: d.querySelector('p').textContent, buttons: [...d.querySelectorAll('button:not(.kestrin-close)')].map((b) => b.textContent),
    presents: window.kestrin.presents }));
  if (box.caption !== SURFACE_ERROR_CAPTION || !box.text.startsWith(SURFACE_ERROR_TEXT) || box.buttons.join() !== 'OK') {
    throw new Failure(`the error box reads ${JSON.stringify(box)}`);
  }
  await shot(page, options, 'error-box');
  await page.keyboard.press('Enter');
  await waitFor(page, 'the end after the error box', () => window.kestrin.exited !== null, 3000);
  const code = await page.evaluate(() => window.kestrin.exited);
  if (code !== 0) throw new Failure(`after the error box the program ended with ${code}`);
  if (errors.length) throw new Failure(`the failing-surface page reported errors:\n${errors.join('\n')}`);
  await page.close();
  log(`error box: "${box.caption}" with "${SURFACE_ERROR_TEXT}…" and OK; Enter ended the program with code 0`);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (spawnSync('emcc', ['--version']).status !== 0) missing('emscripten (emcc) is not installed');
  const chromium = findChromium();
  if (!chromium) missing('Chromium is not installed');
  let puppeteer;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch (e) {
    throw new Failure(`puppeteer-core is missing under tests/web (scripts/setup runs npm ci there): ${e.message}`);
  }
  const t0 = Date.now();
  if (options.build) build(options.source);
  const page = join(options.source, 'build', 'web');
  log(`build: web preset ready in ${Date.now() - t0} ms`);
  const work = mkdtempSync(join(tmpdir(), 'kestrin-web-'));
  let server, browser;
  try {
    if (options.artifacts) mkdirSync(options.artifacts, { recursive: true });
    const frames = referenceFrames(options.snapshot, join(work, 'frames'));
    server = await serve(page);
    const args = ['--headless=new', '--disable-gpu', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update', '--disable-sync',
                  `--user-data-dir=${join(work, 'profile')}`];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: chromium, headless: false, args,
                                       defaultViewport: { width: 560, height: 420, deviceScaleFactor: 1 } });
    options.browserPid = browser.process()?.pid;
    const tab = await browser.newPage();
    const origin = `http://127.0.0.1:${server.address().port}`;
    const pacing = await scenario(tab, `${origin}/kestrin.html`, frames, options);
    if (!options.measureOnly) {
      await hiDpi(browser, `${origin}/kestrin.html`, frames, options);
      await failingSurface(browser, `${origin}/test/failing-surface.html`, options);
    }
    if (options.json) {
      const figures = { ...pacing, browser: await browser.version(), seconds: options.measure };
      writeFileSync(options.json, JSON.stringify(figures, null, 1) + '\n');
    }
    log(`PASS in ${Date.now() - t0} ms`);
    if (options.artifacts && !options.keep) rmSync(options.artifacts, { recursive: true, force: true });
  } finally {
    if (browser) await browser.close();
    if (server) server.close();
    rmSync(work, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (e) => {
  console.log(`FAIL: ${e instanceof Failure ? e.message : e.stack}`);
  process.exit(1);
});
