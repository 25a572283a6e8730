#!/usr/bin/env node
// The renderer explorer (build/web/explorer.html) in one browser, as a reader uses it:
//   - for every row of a table of settings, the page opened with them in its URL shows a canvas
//     equal, byte for byte, to kestrin-snapshot's PNG for the same options;
//   - bad values and hostile text in the URL give a message, shown as text, and the nearest valid
//     setting's picture; no markup from the URL reaches the page, no script runs, nothing is
//     left in the console;
//   - the controls change the picture to the snapshot of the new settings and write the URL;
//     a bad value typed in gets the nearest valid one; pause holds the picture, step moves one
//     frame, and running goes at the demo's pace;
//   - at 2, 1.5 and 2.5 device pixels per CSS pixel each picture pixel is a sharp square of a
//     whole number of device pixels.
//
//   node explorer_web.mjs --source DIR --snapshot PROGRAM --browser chromium|firefox
//                         [--artifacts DIR] [--screenshot FILE] [--no-build] [--build-only]
//                         [--build-dir DIR] [--warnings-as-errors] [--bench FILE]
//
// The web preset is built in --build-dir (default: its own folder, <source>/build/web), with
// warnings as errors when --warnings-as-errors is given; --build-only builds it and stops; --artifacts keeps a screenshot of a failing step
// (the folder is removed after a pass); --screenshot saves the page showing the torus; --bench
// writes the work per frame of the torus in Gouraud at 1920 × 1080 (for make bench) and
// checks nothing else.
//
// Exit status: 0 passed, 1 failed, 77 skipped (no emscripten or browser here; with CI=true that
// fails instead).
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { Failure, browserTools, build, log, pageFiles, parseArguments, requireEmscripten, runTest,
         sha, sharpPicture, waitFor, withBrowser } from './browsers.mjs';
import { decodePng } from './png.mjs';

const PERIOD_MS = 16;  // the demo's frame period

// The settings of each row, as URL values; kestrin-snapshot gets the same as options. Every mesh
// and mode, alpha 0, 64 and 255, additive, backdrop, two lights, three sizes, the depth view and
// frames from the first to the last number.
const TABLE = [
  { frame: 0 },
  { frame: 10 },
  { mode: 'gouraud', frame: 30 },
  { mode: 'wireframe', frame: 45 },
  { mesh: 'torus', frame: 5 },
  { mesh: 'torus', segments: 24, mode: 'gouraud', frame: 20 },
  { mesh: 'torus', segments: 3, mode: 'wireframe', frame: 77 },
  { alpha: 0, backdrop: 1, frame: 10 },
  { alpha: 64, backdrop: 1, frame: 10 },
  { alpha: 255, backdrop: 1, frame: 10 },
  { additive: 1, backdrop: 1, frame: 60 },
  { mesh: 'torus', alpha: 64, additive: 1, backdrop: 1, frame: 15 },
  { light: 'ffffff', frame: 10 },
  { mesh: 'torus', mode: 'gouraud', light: 'ff8000', frame: 40 },
  { mesh: 'torus', mode: 'gouraud', size: '640x480', frame: 12 },
  { backdrop: 1, size: '1920x1080', frame: 33 },
  { mode: 'wireframe', size: '800x600', frame: 2 },
  { show: 'depth', backdrop: 1, frame: 10 },
  { mesh: 'torus', mode: 'gouraud', show: 'depth', size: '640x480', frame: 25 },
  { show: 'depth', mode: 'wireframe', frame: 3 },
  { frame: 89 },
  { mesh: 'torus', mode: 'gouraud', frame: 99999 },
];

// Hostile or bad URL text: each gives a message saying `says`, changes nothing else, and shows
// the snapshot of `nearest`. The page's URL query is given raw (percent-encoded by the browser).
const HOSTILE = '<img src=x onerror="window.pwned=1">';
const BAD_URLS = [
  { query: 'mode=<script>window.pwned=1</script>', says: "bad mode '<script>window.pwned=1</script>'", nearest: {} },
  { query: `size=${encodeURIComponent(HOSTILE)}`, says: `bad size '${HOSTILE}'`, nearest: {} },
  { query: 'light=javascript:window.pwned=1', says: "bad light 'javascript:window.pwned=1'", nearest: {} },
  { query: `${encodeURIComponent(HOSTILE)}=1&frame=10`, says: `unknown setting '${HOSTILE}': ignored`, nearest: { frame: 10 } },
  { query: 'mesh=torus&segments=5000', says: "bad segment count '5000'", nearest: { mesh: 'torus', segments: 1000 } },
  { query: 'alpha=300&backdrop=1', says: "bad alpha '300'", nearest: { alpha: 255, backdrop: 1 } },
  { query: 'size=5000x5000&mode=gouraud', says: 'using 1920x1080', nearest: { size: '1920x1080', mode: 'gouraud' } },
  { query: 'frame=-3', says: "bad frame '-3'", nearest: { frame: 0 } },
  { query: 'frame=1e9', says: "bad frame '1e9'", nearest: { frame: 0 } },
  { query: 'mode=gouraud&alpha=64', says: 'blend flat triangles only', nearest: { mode: 'gouraud' } },
];

// Its options beside those of every web test (browsers.mjs).
const OPTIONS = {
  '--bench': (o, next) => { o.bench = resolve(next()); },
  '--build-only': (o) => { o.buildOnly = true; },
};

// The URL query of a row, and the paused page on the row's frame.
function queryOf(row) {
  const params = new URLSearchParams({ paused: '1' });
  for (const [name, value] of Object.entries(row)) params.set(name, String(value));
  return params.toString();
}

// kestrin-snapshot's options for the same settings.
function snapshotArgs(row) {
  const args = [];
  for (const [name, value] of Object.entries(row)) {
    if (name === 'frame') args.push('-s', String(value));
    else if (name === 'additive' || name === 'backdrop') { if (value) args.push(`--${name}`); }
    else args.push(`--${name}=${value}`);
  }
  return args;
}

// The RGBA bytes kestrin-snapshot writes for the row, with its size.
const references = new Map();
function reference(snapshot, work, row) {
  const key = JSON.stringify(row);
  if (references.has(key)) return references.get(key);
  const folder = join(work, `ref-${references.size}`);
  const args = snapshotArgs(row);
  execFileSync(snapshot, [...args, '--force', folder], { stdio: 'pipe' });
  const png = decodePng(readFileSync(join(folder, `frame-${String(row.frame ?? 0).padStart(5, '0')}.png`)));
  const picture = { width: png.width, height: png.height, hash: sha(png.rgba), rgba: png.rgba, args };
  references.set(key, picture);
  return picture;
}

// The canvas: its size and the SHA-256 of its RGBA bytes, hashed in the page (a full-HD canvas
// is 8 MB); the bytes themselves only when asked, to say where a picture differs.
async function canvasOf(page, withBytes = false) {
  const [width, height, hash, base64] = await page.evaluate(async (bytes) => {
    const c = document.getElementById('picture');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
    const hex = [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
    let s = '';
    if (bytes) {
      for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return [c.width, c.height, hex, bytes ? btoa(s) : ''];
  }, withBytes);
  return { width, height, hash, rgba: withBytes ? Buffer.from(base64, 'base64') : null };
}

// Fails unless the canvas equals the reference, saying where it first differs.
async function expectPicture(page, want, what, options) {
  const got = await canvasOf(page);
  if (got.width !== want.width || got.height !== want.height) {
    throw new Failure(`${what}: the canvas is ${got.width} × ${got.height}, kestrin-snapshot's ${want.width} × ${want.height}`);
  }
  if (got.hash === want.hash) return;
  const bytes = (await canvasOf(page, true)).rgba;
  let at = 0;
  while (at < bytes.length && bytes[at] === want.rgba[at]) at++;
  const pixel = at >> 2;
  if (options.artifacts) await page.screenshot({ path: join(options.artifacts, 'mismatch.png') });
  throw new Failure(`${what}: pixel (${pixel % want.width}, ${Math.floor(pixel / want.width)}) is ` +
                    `${[...bytes.subarray(pixel * 4, pixel * 4 + 4)]}, kestrin-snapshot ` +
                    `${want.args.join(' ')} has ${[...want.rgba.subarray(pixel * 4, pixel * 4 + 4)]}`);
}

// Opens the explorer at `query` and waits for its first frame; errors collects what the page
// reported.
async function open(page, origin, query, errors) {
  errors.length = 0;
  await page.goto(`${origin}/explorer.html?${query}`, { waitUntil: 'load' });
  await waitFor(page, `the explorer's first frame (?${query})`,
                () => window.explorer && window.explorer.ready && window.explorer.drawn >= 1, 15000);
}

const messages = (page) => page.$$eval('#messages li', (items) => items.map((i) => i.textContent));

async function table(page, origin, options, work, errors) {
  for (const [index, row] of TABLE.entries()) {
    const query = queryOf(row);
    await open(page, origin, query, errors);
    const what = `row ${index + 1} (?${query})`;
    await expectPicture(page, reference(options.snapshot, work, row), what, options);
    const said = await messages(page);
    if (said.length) throw new Failure(`${what}: the page says ${JSON.stringify(said)}`);
    const frame = await page.evaluate(() => window.explorer.frame);
    if (frame !== (row.frame ?? 0)) throw new Failure(`${what}: the page shows frame ${frame}`);
    if (errors.length) throw new Failure(`${what}: the page reported ${errors.join('\n')}`);
  }
  log(`table: ${TABLE.length} rows, each canvas equal to kestrin-snapshot's PNG byte for byte`);
}

async function badUrls(page, origin, options, work, errors) {
  for (const bad of BAD_URLS) {
    await open(page, origin, `paused=1&${bad.query}`, errors);
    const what = `?${bad.query}`;
    const said = await messages(page);
    if (!said.some((m) => m.includes(bad.says))) {
      throw new Failure(`${what}: the page says ${JSON.stringify(said)}, not "${bad.says}"`);
    }
    const leaked = await page.evaluate(() => ({
      pwned: window.pwned !== undefined, images: document.images.length,
      scripts: document.querySelectorAll('script').length,
      markup: document.querySelectorAll('#messages *:not(li)').length,
      links: [...document.querySelectorAll('[href], [src]')].map((e) => e.getAttribute('href') ?? e.getAttribute('src'))
          .filter((v) => /javascript:/i.test(v)).length }));
    if (leaked.pwned || leaked.images || leaked.markup || leaked.links || leaked.scripts !== 2) {
      throw new Failure(`${what}: the URL's text reached the page as markup: ${JSON.stringify(leaked)}`);
    }
    await expectPicture(page, reference(options.snapshot, work, { frame: 0, ...bad.nearest }), what, options);
    if (errors.length) throw new Failure(`${what}: the page reported ${errors.join('\n')}`);
  }
  log(`bad URLs: ${BAD_URLS.length} each gave its message as text and the nearest valid picture; no markup, no script ran`);
}

// The controls as a reader uses them, on a paused page.
async function controls(page, origin, options, work, errors) {
  await open(page, origin, 'paused=1&frame=7', errors);
  const settle = (n) => waitFor(page, 'the next frame', (m) => window.explorer.drawn > m, 3000, n);
  const drawn = () => page.evaluate(() => window.explorer.drawn);
  const steps = [
    { do: () => page.select('select[name=mesh]', 'torus'), want: { mesh: 'torus', frame: 7 } },
    { do: () => page.select('select[name=mode]', 'gouraud'), want: { mesh: 'torus', mode: 'gouraud', frame: 7 } },
    { do: () => page.click('input[name=backdrop]'), want: { mesh: 'torus', mode: 'gouraud', backdrop: 1, frame: 7 } },
    { do: () => page.select('select[name=show]', 'depth'),
      want: { mesh: 'torus', mode: 'gouraud', backdrop: 1, show: 'depth', frame: 7 } },
    { do: () => page.select('select[name=show]', 'colour'), want: { mesh: 'torus', mode: 'gouraud', backdrop: 1, frame: 7 } },
    { do: () => page.click('#step'), want: { mesh: 'torus', mode: 'gouraud', backdrop: 1, frame: 8 } },
    { do: () => page.select('select[name=size]', '640x480'),
      want: { mesh: 'torus', mode: 'gouraud', backdrop: 1, size: '640x480', frame: 8 } },
    { do: async () => {  // a bad value typed in
        await page.$eval('input[name=segments]', (e) => { e.focus(); e.select(); });
        await page.keyboard.type('0');
        await page.keyboard.press('Tab');
      }, want: { mesh: 'torus', segments: 1, mode: 'gouraud', backdrop: 1, size: '640x480', frame: 8 },
      says: "bad segment count '0'" },
    { do: () => page.select('select[name=mode]', 'flat'),
      want: { mesh: 'torus', segments: 1, backdrop: 1, size: '640x480', frame: 8 } },
    { do: () => page.click('input[name=additive]'),
      want: { mesh: 'torus', segments: 1, additive: 1, backdrop: 1, size: '640x480', frame: 8 } },
  ];
  for (const [index, step] of steps.entries()) {
    const before = await drawn();
    await step.do();
    await settle(before);
    await expectPicture(page, reference(options.snapshot, work, step.want), `control step ${index + 1}`, options);
    if (step.says) {
      const said = await messages(page);
      if (!said.some((m) => m.includes(step.says))) throw new Failure(`control step ${index + 1}: the page says ${JSON.stringify(said)}`);
    }
  }
  // The URL follows (written a moment after the last change) and opens the same view.
  await waitFor(page, 'the URL to follow the controls', () => location.search.slice(1) === window.explorer.query, 3000);
  const url = page.url();
  await page.goto(url, { waitUntil: 'load' });
  await waitFor(page, 'the linked view', () => window.explorer && window.explorer.drawn >= 1, 15000);
  await expectPicture(page, reference(options.snapshot, work, steps.at(-1).want), 'the linked view', options);
  if (errors.length) throw new Failure(`controls: the page reported ${errors.join('\n')}`);
  log(`controls: ${steps.length} changes each gave kestrin-snapshot's picture; the URL ${new URL(url).search} opens the same view`);
}

// Running goes at the demo's pace (a frame every period, never sooner: the display's 60 Hz
// gives one every 16.7 ms), pause holds the picture.
async function pace(page, origin, errors) {
  await open(page, origin, 'mesh=torus&mode=gouraud', errors);
  const from = await page.evaluate(() => window.explorer.starts.length);
  await new Promise((ok) => setTimeout(ok, 1000));
  const starts = await page.evaluate((n) => window.explorer.starts.slice(n), from);
  const gaps = starts.slice(1).map((t, i) => t - starts[i]).sort((a, b) => a - b);
  if (gaps.length < 10) throw new Failure(`running: only ${starts.length} frames in a second`);
  const median = gaps[gaps.length >> 1];
  if (median < PERIOD_MS - 1 || median > 2.5 * PERIOD_MS) {
    throw new Failure(`running: a frame every ${median.toFixed(1)} ms (median), not every ${PERIOD_MS} ms or so`);
  }
  await page.click('#pause');
  const held = await page.evaluate(() => window.explorer.drawn);
  const picture = (await canvasOf(page)).hash;
  await new Promise((ok) => setTimeout(ok, 300));
  if (await page.evaluate(() => window.explorer.drawn) !== held || (await canvasOf(page)).hash !== picture) {
    throw new Failure('paused: the picture went on');
  }
  if (errors.length) throw new Failure(`pace: the page reported ${errors.join('\n')}`);
  log(`pace: ${starts.length} frames in a second, a frame every ${median.toFixed(1)} ms (median); pause holds the picture`);
}

// At 2, 1.5 and 2.5 device pixels per CSS pixel each picture pixel covers a sharp square of a
// whole number of device pixels, as many as fit. Read from a shot of the whole page, where the
// canvas sits on whole device pixels next to its layout position (the browser snaps it there).
async function scaled(browser, origin, work, options, ratio) {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 700, deviceScaleFactor: ratio });
  await page.goto(`${origin}/explorer.html?paused=1&frame=10`, { waitUntil: 'load' });
  await waitFor(page, `the explorer at ${ratio}×`, () => window.explorer && window.explorer.drawn >= 1, 15000);
  // After a frame of layout, so the canvas has its final size.
  const box = await page.$eval('#picture', (c) => new Promise((ok) => requestAnimationFrame(() => {
    const r = c.getBoundingClientRect();
    ok([r.left, r.top, r.width, r.height]);
  })));
  const k = Math.round(box[2] * ratio / 320);
  if (k < 1 || Math.abs(box[2] * ratio - 320 * k) > 0.05 || Math.abs(box[3] * ratio - 240 * k) > 0.05) {
    throw new Failure(`at ${ratio}× the canvas is ${box[2]} × ${box[3]} CSS pixels, not a whole number of device pixels a pixel`);
  }
  const screen = decodePng(Buffer.from(await page.screenshot({ type: 'png' })));
  const want = reference(options.snapshot, work, { frame: 10 });
  const found = sharpPicture(screen, [Math.round(box[0] * ratio), Math.round(box[1] * ratio)], k, 320, 240,
                             (hash) => hash === want.hash);
  if (!found) {
    if (options.artifacts) writeFileSync(join(options.artifacts, `scaled-${ratio}.png`), Buffer.from(await page.screenshot()));
    throw new Failure(`at ${ratio}× the screen does not show frame 10 in sharp ${k} × ${k} blocks`);
  }
  await page.close();
  log(`scaled: at ${ratio}× each picture pixel is a sharp ${k} × ${k} block of device pixels, the frame exact`);
}

// The work per frame of the torus in Gouraud at 1920 × 1080 over one turn (90 frames, after 5
// to warm up), stepped one after another: the program's drawing alone, and with the copy onto
// the canvas.
async function bench(page, origin, errors, file) {
  await open(page, origin, 'mesh=torus&mode=gouraud&size=1920x1080&paused=1', errors);
  const { drawing, work } = await page.evaluate(async () => {
    const step = document.getElementById('step');
    const from = window.explorer.work.length;
    for (let i = 0; i < 95; i++) {
      step.click();
      await new Promise((ok) => setTimeout(ok, 0));
    }
    return { drawing: window.explorer.drawing.slice(from + 5), work: window.explorer.work.slice(from + 5) };
  });
  if (drawing.length !== 90) throw new Failure(`bench: ${drawing.length} frames drawn of 90`);
  const summary = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return { meanMs: values.reduce((a, b) => a + b, 0) / values.length, medianMs: sorted[45],
             p10Ms: sorted[9], p90Ms: sorted[80] };
  };
  const figures = { frames: drawing.length, drawing: summary(drawing), work: summary(work),
                    browser: await page.browser().version() };
  if (errors.length) throw new Failure(`bench: the page reported ${errors.join('\n')}`);
  writeFileSync(file, JSON.stringify(figures, null, 1) + '\n');
  log(`bench: torus Gouraud 1920x1080 over a turn, drawing mean ${figures.drawing.meanMs.toFixed(2)} ms, ` +
      `with the canvas ${figures.work.meanMs.toFixed(2)} ms, in ${figures.browser}`);
}

async function main() {
  const options = parseArguments(process.argv.slice(2), {}, OPTIONS);
  requireEmscripten();
  const t0 = Date.now();
  if (options.buildOnly) {
    build(options.source, options.buildDir, options.warningsAsErrors);
    log(`build: web preset ready in ${Date.now() - t0} ms`);
    return;
  }
  const tools = await browserTools(options.browser);
  if (options.build) build(options.source, options.buildDir, options.warningsAsErrors);
  const session = { folder: options.buildDir, files: pageFiles('explorer'), prefix: 'kestrin-explorer-',
                    viewport: { width: 1280, height: 900, deviceScaleFactor: 1 } };
  await withBrowser(tools, options, session, async ({ browser, origin, work }) => {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warn') errors.push(m.text()); });
    if (options.bench) {
      await bench(page, origin, errors, options.bench);
      return;
    }
    await table(page, origin, options, work, errors);
    await badUrls(page, origin, options, work, errors);
    await controls(page, origin, options, work, errors);
    await pace(page, origin, errors);
    for (const ratio of [2, 1.5, 2.5]) await scaled(browser, origin, work, options, ratio);
    if (options.screenshot) {
      await open(page, origin, 'mesh=torus&segments=24&mode=gouraud&backdrop=1&frame=20&paused=1', errors);
      await page.screenshot({ path: options.screenshot });
      log(`screenshot: ${options.screenshot}`);
    }
    log(`PASS in ${Date.now() - t0} ms`);
    if (options.artifacts) rmSync(options.artifacts, { recursive: true, force: true });
  });
}

runTest(main);
