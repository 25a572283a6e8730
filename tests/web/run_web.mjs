#!/usr/bin/env node
// Builds the browser version of kestrin (the web preset), serves it from 127.0.0.1 and drives it
// in the system's headless Chromium or Firefox ESR as a user would:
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
//   node run_web.mjs --source DIR --snapshot PROGRAM [--browser chromium|firefox]
//                    [--artifacts DIR] [--screenshot FILE] [--measure SECONDS] [--json FILE]
//                    [--fps MIN:MAX] [--no-build] [--build-dir DIR] [--warnings-as-errors]
//                    [--measure-only] [--keep]
//
// --browser picks the browser (Chromium by default). The web preset is built in --build-dir
// (default: its own folder, <source>/build/web), with warnings as errors when
// --warnings-as-errors is given;
// --artifacts keeps screenshots of each step there when a check fails (removed after a pass,
// unless --keep);
// --screenshot saves the running page; --json writes the pacing figures; --measure-only checks the
// picture and measures, and leaves the rest out (for make bench).
//
// Exit status: 0 passed, 1 failed, 77 skipped (no emscripten or browser here; with CI=true that
// fails instead).
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Failure, browserTools, build, log, pageFiles, parseArguments, requireEmscripten, runTest,
         sha, sharpPicture, waitFor, withBrowser } from './browsers.mjs';
import { decodePng } from './png.mjs';

const WIDTH = 320, HEIGHT = 240, TURN_FRAMES = 90;
const ABOUT_TITLE = 'バージョン情報';
const FPS_TITLE = /^FPS:( {2}\d| \d{2}|\d{3,})$/;  // "FPS:%3d"
// The browser's processes while the program runs: about 13 % of one CPU when each 1 ms sleep
// really waits, a whole CPU or more (109 % seen) when a sleep returns at once and the frame loop
// spins. Half a CPU lies between with room on both sides, also on a busy machine.
const CPU_SHARE_LIMIT = 0.5;
// The About box's template (res/kestrin.rc), in dialog units: its size and its controls' places.
const ABOUT_TEMPLATE = { width: 230, height: 75, icon: [14, 9], text: [49, 10, 119, 8],
                         ok: [195, 6, 30, 11] };
const SURFACE_ERROR_CAPTION = 'レンダラーの初期化に失敗';
const SURFACE_ERROR_TEXT = 'オフスクリーン関連の生成に失敗しました。';
// The program's page and the test page, each as its .html, .js and .wasm; nothing else.
const SERVED = pageFiles('kestrin', 'test/failing-surface', 'test/input-probe');

// Its options beside those of every web test (browsers.mjs).
const OPTIONS = {
  '--measure': (o, next) => { o.measure = Number(next()); },
  '--json': (o, next) => { o.json = resolve(next()); },
  '--fps': (o, next) => { o.fps = next().split(':').map(Number); },
  '--measure-only': (o) => { o.measureOnly = true; },
  '--keep': (o) => { o.keep = true; },
};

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

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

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

// The open About box laid out from its template. A dialog unit is a quarter of the dialog font's
// average letter width (of the 52 letters, rounded as the desktop rounds it) and an eighth of its
// line height; the box's size and each control's place, from the box's top left corner, follow.
async function aboutGeometry(page) {
  const g = await page.$eval('dialog[open] .kestrin-dialog-body', (body) => {
    const font = getComputedStyle(body);
    const probe = document.createElement('span');
    probe.style.cssText = 'position: absolute; visibility: hidden; white-space: pre; line-height: normal';
    probe.style.fontFamily = font.fontFamily;
    probe.style.fontSize = font.fontSize;
    probe.style.fontWeight = font.fontWeight;
    probe.textContent = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
    document.body.appendChild(probe);
    const letters = probe.getBoundingClientRect();
    probe.remove();
    const origin = body.getBoundingClientRect();
    const place = (e) => {
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return [r.left - origin.left, r.top - origin.top, r.width, r.height];
    };
    const controls = [...body.querySelectorAll('.kestrin-control')];
    return { letters: letters.width, line: letters.height, size: [origin.width, origin.height],
             icon: place(controls.find((c) => c.tagName === 'CANVAS')),
             text: place(controls.find((c) => c.textContent === 'kestrin Version 1.0')),
             ok: place(controls.find((c) => c.tagName === 'BUTTON')) };
  });
  const unitX = Math.floor((g.letters / 26 + 1) / 2) / 4, unitY = Math.round(g.line) / 8;
  if (!(unitX > 0 && unitY > 0)) throw new Failure(`the About box's font measures ${JSON.stringify(g)}`);
  const t = ABOUT_TEMPLATE;
  const want = { size: [t.width * unitX, t.height * unitY], icon: [t.icon[0] * unitX, t.icon[1] * unitY],
                 text: [t.text[0] * unitX, t.text[1] * unitY, t.text[2] * unitX, t.text[3] * unitY],
                 ok: [t.ok[0] * unitX, t.ok[1] * unitY, t.ok[2] * unitX, t.ok[3] * unitY] };
  for (const [what, values] of Object.entries(want)) {
    const got = g[what];
    if (!got || values.some((v, i) => Math.abs(got[i] - Math.round(v)) > 0.5)) {
      throw new Failure(`the About box's ${what} is ${JSON.stringify(got)} CSS pixels, expected ` +
                        `${JSON.stringify(values.map(Math.round))} (dialog units ${unitX} × ${unitY} px)`);
    }
  }
  log(`about: ${g.size.map(Math.round).join(' × ')} CSS pixels from ${t.width} × ${t.height} dialog ` +
      `units of ${unitX} × ${unitY} px, the icon, text and OK where the template puts them`);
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
  if (!options.measureOnly && pacing.browserCpuShare !== null &&
      pacing.browserCpuShare > CPU_SHARE_LIMIT) {
    throw new Failure(`the browser's processes used ${(pacing.browserCpuShare * 100).toFixed(0)} % ` +
                      `of one CPU, more than ${CPU_SHARE_LIMIT * 100} %: the program's sleeps do not wait`);
  }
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
    if (index === 0) await aboutGeometry(page);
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
  // Left on the first menu goes round to the last, Right on the last back to the first.
  const openMenu = () => page.evaluate(() => {
    const bars = [...document.querySelectorAll('.kestrin-bar-item')];
    const popups = [...document.querySelectorAll('.kestrin-popup')];
    return [bars.length, popups.findIndex((p) => !p.hidden)];
  });
  const [menuCount] = await openMenu();
  for (const [key, want] of [['ArrowLeft', menuCount - 1], ['ArrowRight', 0]]) {
    await page.keyboard.press(key);
    const [, open] = await openMenu();
    if (open !== want) throw new Failure(`${key} opened menu ${open}, expected ${want} of ${menuCount}`);
  }
  log(`menus: Left on the first opened the last (${menuCount - 1}), Right on it the first again`);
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

// At `ratio` device pixels per CSS pixel the canvas takes the whole number of device pixels per
// pixel at or below the ratio (1 at 1.5, 2 at 2 and 2.5), so it stays within 320 × 240 CSS pixels,
// and every pixel of the picture covers a sharp square of that many device pixels: no smoothing,
// no blur. Read from a screenshot of the whole page, where the canvas sits on whole device pixels
// near its layout position (the browser snaps it there).
async function scaled(browser, url, frames, options, ratio) {
  const scale = Math.floor(ratio);
  const page = await browser.newPage();
  await page.setViewport({ width: 560, height: 420, deviceScaleFactor: ratio });
  await page.goto(url, { waitUntil: 'load' });
  await waitFor(page, `frames at ${ratio} device pixels per CSS pixel`, () => window.kestrin && window.kestrin.presents >= 3, 10000);
  const box = await page.$eval('canvas.kestrin-client', (c) => {
    const r = c.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  });
  const css = [WIDTH * scale / ratio, HEIGHT * scale / ratio];
  if (Math.abs(box[2] - css[0]) > 0.05 || Math.abs(box[3] - css[1]) > 0.05 || box[2] > WIDTH || box[3] > HEIGHT) {
    throw new Failure(`at ${ratio}× the canvas is ${box[2]} × ${box[3]} CSS pixels, expected ` +
                      `${css[0].toFixed(2)} × ${css[1].toFixed(2)} (${scale} device pixels a pixel)`);
  }
  const screen = decodePng(Buffer.from(await page.screenshot({ type: 'png' })));
  const found = sharpPicture(screen, [Math.round(box[0] * ratio), Math.round(box[1] * ratio)], scale,
                             WIDTH, HEIGHT, (hash) => frames.get(hash));
  if (found === null) {
    if (options.artifacts) writeFileSync(join(options.artifacts, `scaled-${ratio}.png`), Buffer.from(await page.screenshot()));
    throw new Failure(`at ${ratio}× the screen shows none of the 90 frames in sharp ${scale} × ${scale} blocks`);
  }
  log(`scaled: at ${ratio}× the canvas is ${box[2].toFixed(2)} × ${box[3].toFixed(2)} CSS pixels, ` +
      `frame ${found} in sharp ${scale} × ${scale} blocks`);
  if (ratio !== 2) {
    await page.close();
    return;
  }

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

// The function keys and what they become: F1 to F24 reach the program as virtual keys 0x70 to
// 0x87; all but F10 (the desktop's menu key, which comes as WM_SYSKEYDOWN) also do what the
// browser does with them. A letter, for contrast, is the program's alone.
const FUNCTION_KEYS = [
  ...Array.from({ length: 24 }, (_, i) => ({ code: `F${i + 1}`, key: `F${i + 1}`, vk: 0x70 + i,
                                            sys: i === 9 ? 1 : 0, browsers: i !== 9 })),
  { code: 'KeyA', key: 'a', vk: 0x41, sys: 0, browsers: false },
];

// The input probe page (tests/web/input_probe_main.cpp): the key messages the program gets, and
// what an OK-only and an OK/Cancel message box answer to each way of closing them.
async function inputProbe(browser, url, options) {
  const page = await browser.newPage();
  const lines = [], errors = [];
  page.on('console', (m) => { if (m.type() === 'log') lines.push(m.text()); else if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  const nextLine = async (what) => {
    const from = lines.length;
    const deadline = Date.now() + 3000;
    while (lines.length === from) {
      if (Date.now() > deadline) throw new Failure(`the input probe printed nothing after ${what}`);
      await sleep(10);
    }
    return lines[from];
  };
  await page.goto(url, { waitUntil: 'load' });
  await waitFor(page, 'the input probe', () => window.kestrin && window.kestrin.presents >= 0 &&
                document.querySelector('canvas.kestrin-client'), 10000);
  const deadline = Date.now() + 10000;
  while (!lines.includes('ready')) {
    if (Date.now() > deadline) throw new Failure(`the input probe did not start: ${JSON.stringify(lines)}`);
    await sleep(10);
  }
  // Each key as a keydown of the focused canvas. Made in the page, so the browser's own actions
  // (F5 reloads, F11 goes full screen) do not happen; whether the page left them to the browser
  // is what preventDefault says.
  for (const k of FUNCTION_KEYS) {
    const line = nextLine(k.code);
    const prevented = await page.evaluate(({ code, key }) => {
      const e = new KeyboardEvent('keydown', { code, key, bubbles: true, cancelable: true });
      document.querySelector('canvas.kestrin-client').dispatchEvent(e);
      return e.defaultPrevented;
    }, k);
    const got = await line;
    const want = `key 0x${k.vk.toString(16).toUpperCase().padStart(2, '0')} sys ${k.sys}`;
    if (got !== want) throw new Failure(`${k.code} reached the program as "${got}", expected "${want}"`);
    if (prevented === k.browsers) {
      throw new Failure(`${k.code} ${prevented ? 'was kept from' : 'was left to'} the browser`);
    }
  }
  log(`keys: F1 to F24 reach the program as 0x70 to 0x87 (F10 as a system key) and stay the browser's, but F10`);

  // Esc and the close button answer what the box's Cancel would, OK where there is none.
  const boxes = [
    { type: 'o', how: 'Esc', answer: 1 }, { type: 'o', how: 'close', answer: 1 },
    { type: 'o', how: 'Enter', answer: 1 }, { type: 'c', how: 'Esc', answer: 2 },
    { type: 'c', how: 'close', answer: 2 },
  ];
  for (const b of boxes) {
    await page.keyboard.press(b.type);
    await waitFor(page, 'the message box', () => document.querySelector('dialog.kestrin-message-box[open]'), 3000);
    const line = nextLine(`${b.how} on a message box`);
    if (b.how === 'Esc') await page.keyboard.press('Escape');
    else if (b.how === 'Enter') await page.keyboard.press('Enter');
    else await page.click('dialog.kestrin-message-box[open] .kestrin-close');
    const got = await line;
    if (got !== `answer ${b.answer}`) {
      throw new Failure(`${b.how} on an ${b.type === 'o' ? 'OK' : 'OK/Cancel'} box gave "${got}", ` +
                        `expected "answer ${b.answer}"`);
    }
    await waitFor(page, 'the message box to close', () => !document.querySelector('dialog.kestrin-message-box'), 3000);
  }
  log('message boxes: Esc and the close button answer IDOK on an OK box, IDCANCEL on OK/Cancel');
  await page.keyboard.press('q');
  await waitFor(page, 'the input probe to end', () => window.kestrin.exited !== null, 3000);
  if (errors.length) throw new Failure(`the input probe page reported errors:\n${errors.join('\n')}`);
  await page.close();
}

async function main() {
  const options = parseArguments(process.argv.slice(2),
                                 { measure: 3, fps: [45, 70], browser: 'chromium' }, OPTIONS);
  requireEmscripten();
  const tools = await browserTools(options.browser);
  const t0 = Date.now();
  if (options.build) build(options.source, options.buildDir, options.warningsAsErrors);
  log(`build: web preset ready in ${Date.now() - t0} ms`);
  const session = { folder: options.buildDir, files: SERVED, prefix: 'kestrin-web-',
                    viewport: { width: 560, height: 420, deviceScaleFactor: 1 } };
  await withBrowser(tools, options, session, async ({ browser, origin, work }) => {
    const frames = referenceFrames(options.snapshot, join(work, 'frames'));
    options.browserPid = browser.process()?.pid;
    const tab = await browser.newPage();
    const pacing = await scenario(tab, `${origin}/kestrin.html`, frames, options);
    if (!options.measureOnly) {
      for (const ratio of [2, 1.5, 2.5]) await scaled(browser, `${origin}/kestrin.html`, frames, options, ratio);
      await failingSurface(browser, `${origin}/test/failing-surface.html`, options);
      await inputProbe(browser, `${origin}/test/input-probe.html`, options);
    }
    if (options.json) {
      const figures = { ...pacing, browser: await browser.version(), seconds: options.measure };
      writeFileSync(options.json, JSON.stringify(figures, null, 1) + '\n');
    }
    log(`PASS in ${Date.now() - t0} ms`);
    if (options.artifacts && !options.keep) rmSync(options.artifacts, { recursive: true, force: true });
  });
}

runTest(main);
