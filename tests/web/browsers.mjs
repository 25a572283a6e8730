// What the web tests (run_web.mjs, explorer_web.mjs) share: the two browsers they drive, the
// system's Chromium and Firefox ESR, both through puppeteer-core (Chromium over the DevTools
// protocol, Firefox over WebDriver BiDi); the static server the pages are loaded from; their
// common options, the build of the web preset, and the run of a test with a browser and a server
// that are gone after it, however it ends.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, createReadStream, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { skipOrFail } from '../ci/skip.mjs';

// A check that failed or a step that did not happen; runTest prints its message alone.
export class Failure extends Error {}
export const log = (text) => console.log(text);
export const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Missing tools: a skip with the reason, a failure in CI (tests/ci/skip.mjs).
export const missing = (what) => skipOrFail(`${what} (scripts/setup installs it)`);

export const BROWSERS = ['chromium', 'firefox'];

const PATHS = {
  chromium: () => [process.env.KESTRIN_CHROMIUM, '/usr/lib/chromium/chromium', '/usr/bin/chromium'],
  // firefox-esr in /usr/bin is a shell script that runs this binary.
  firefox: () => [process.env.KESTRIN_FIREFOX, '/usr/lib/firefox-esr/firefox-esr', '/usr/bin/firefox-esr'],
};
const PACKAGES = { chromium: 'chromium', firefox: 'firefox-esr' };

// The browser's program, or null when it is not installed.
export function findBrowser(kind) {
  for (const p of PATHS[kind]()) {
    if (p && existsSync(p)) return p;
  }
  return null;
}

export function packageOf(kind) {
  return PACKAGES[kind];
}

// A headless browser of `kind` with a fresh profile in `profile` (a folder of its own).
// Chromium as root needs --no-sandbox; Firefox runs as root with no option (its content
// sandbox does not refuse root), so it gets none.
export async function launch(puppeteer, kind, executablePath, profile, viewport) {
  if (kind === 'firefox') {
    return puppeteer.launch({
      browser: 'firefox', executablePath, headless: true, defaultViewport: viewport,
      userDataDir: profile,
      extraPrefsFirefox: {
        // No update checks, telemetry or first-run pages in a test run.
        'app.update.enabled': false, 'datareporting.policy.dataSubmissionEnabled': false,
        'browser.shell.checkDefaultBrowser': false, 'toolkit.telemetry.reportingpolicy.firstRun': false,
      },
    });
  }
  const args = ['--headless=new', '--disable-gpu', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath, headless: false, args, defaultViewport: viewport });
}

// Serves exactly the files named in `types` (path → content type) from `folder` on a free port of
// 127.0.0.1; anything else is 404. Cross-origin isolation gives performance.now() its fine
// resolution, so per-frame work can be measured.
export function serve(folder, types) {
  const server = createServer((request, response) => {
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://x').pathname.slice(1));
    } catch {
      response.writeHead(400).end();
      return;
    }
    if (!Object.hasOwn(types, name)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[name], 'Cache-Control': 'no-store',
                              'Cross-Origin-Opener-Policy': 'same-origin',
                              'Cross-Origin-Embedder-Policy': 'require-corp' });
    createReadStream(join(folder, name)).pipe(response);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// The content types of a page's .html, .js and .wasm, for serve().
export function pageFiles(...pages) {
  const types = { html: 'text/html; charset=utf-8', js: 'text/javascript; charset=utf-8',
                  wasm: 'application/wasm' };
  return Object.fromEntries(pages.flatMap(
      (page) => Object.entries(types).map(([ext, type]) => [`${page}.${ext}`, type])));
}

// The options both tests take, into `options` (which holds the defaults): --source, --snapshot,
// --browser, --artifacts, --screenshot, --no-build, --build-dir and --warnings-as-errors, and
// those of `more`, each a flag and what it does with (options, next), next() giving its value.
export function parseArguments(argv, options, more = {}) {
  Object.assign(options, { build: true, buildDir: null, warningsAsErrors: false });
  const common = {
    '--source': (o, next) => { o.source = resolve(next()); },
    '--snapshot': (o, next) => { o.snapshot = resolve(next()); },
    '--browser': (o, next) => { o.browser = next(); },
    '--artifacts': (o, next) => { o.artifacts = resolve(next()); },
    '--screenshot': (o, next) => { o.screenshot = resolve(next()); },
    '--no-build': (o) => { o.build = false; },
    '--build-dir': (o, next) => { o.buildDir = resolve(next()); },
    '--warnings-as-errors': (o) => { o.warningsAsErrors = true; },
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i], next = () => {
      if (i + 1 >= argv.length) throw new Failure(`${a} needs a value`);
      return argv[++i];
    };
    const handle = Object.hasOwn(common, a) ? common[a] : Object.hasOwn(more, a) ? more[a] : null;
    if (!handle) throw new Failure(`unknown argument ${a}`);
    handle(options, next);
  }
  if (!options.source || !options.snapshot) throw new Failure('--source and --snapshot are needed');
  options.buildDir ??= join(options.source, 'build', 'web');
  if (!BROWSERS.includes(options.browser)) throw new Failure(`--browser is one of ${BROWSERS.join(', ')}`);
  return options;
}

export function requireEmscripten() {
  if (spawnSync('emcc', ['--version']).status !== 0) missing('emscripten (emcc) is not installed');
}

// The web preset, configured and built in `folder`.
export function build(source, folder, warningsAsErrors) {
  const env = { ...process.env, NODE_PATH: '/usr/share/nodejs' };
  const werror = `-DKESTRIN_WARNINGS_AS_ERRORS=${warningsAsErrors ? 'ON' : 'OFF'}`;
  for (const args of [['--preset', 'web', '-B', folder, werror], ['--build', folder]]) {
    const r = spawnSync('cmake', args, { cwd: source, env, encoding: 'utf8' });
    if (r.status !== 0) throw new Failure(`cmake ${args.join(' ')} failed:\n${r.stdout}${r.stderr}`);
  }
}

// The browser of `kind` and puppeteer-core to drive it; a skip (a failure in CI) without the
// browser, a failure without puppeteer-core.
export async function browserTools(kind) {
  const executable = findBrowser(kind);
  if (!executable) missing(`${kind} is not installed (Debian package ${packageOf(kind)})`);
  try {
    return { executable, puppeteer: (await import('puppeteer-core')).default };
  } catch (e) {
    throw new Failure(`puppeteer-core is missing under tests/web (scripts/setup runs npm ci there): ${e.message}`);
  }
}

export async function waitFor(page, what, predicate, timeoutMs, ...args) {
  try {
    return await page.waitForFunction(predicate, { timeout: timeoutMs, polling: 20 }, ...args);
  } catch {
    throw new Failure(`${what} did not happen within ${timeoutMs} ms`);
  }
}

// Runs body({ browser, origin, work }) with `files` of `folder` served and options.browser
// launched with a fresh profile; work is a temporary folder for the run. The browser, the server
// and the folder are gone afterwards, however body ends; the artifacts folder is made first.
export async function withBrowser(tools, options, { folder, files, viewport, prefix }, body) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  let server, browser;
  try {
    if (options.artifacts) mkdirSync(options.artifacts, { recursive: true });
    server = await serve(folder, files);
    browser = await launch(tools.puppeteer, options.browser, tools.executable, join(work, 'profile'),
                           viewport);
    log(`browser: ${await browser.version()}`);
    await body({ browser, origin: `http://127.0.0.1:${server.address().port}`, work });
  } finally {
    if (browser) await browser.close();
    if (server) server.close();
    rmSync(work, { recursive: true, force: true });
  }
}

// The width × height picture a screenshot (decodePng's) shows in sharp k × k blocks of device
// pixels, looked for within a device pixel of `at`, where the canvas's layout puts it: for each
// place whose blocks are each one colour, accept(the SHA-256 of its RGBA bytes) says whether it is
// the one; returns accept's first answer other than null, undefined or false, or null.
export function sharpPicture(screen, at, k, width, height, accept) {
  const pixel = (x, y) => screen.rgba.readUInt32LE((y * screen.width + x) * 4);
  const picture = (x0, y0) => {
    if (x0 < 0 || y0 < 0 || x0 + width * k > screen.width || y0 + height * k > screen.height) return null;
    const small = Buffer.alloc(width * height * 4);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const p = pixel(x0 + k * x, y0 + k * y);
        for (let j = 0; j < k; j++) {
          for (let i = 0; i < k; i++) {
            if (pixel(x0 + k * x + i, y0 + k * y + j) !== p) return null;
          }
        }
        small.writeUInt32LE(p, (y * width + x) * 4);
      }
    }
    return small;
  };
  for (let dy = -1; dy <= 1; dy++) {
    for (let dx = -1; dx <= 1; dx++) {
      const small = picture(at[0] + dx, at[1] + dy);
      const answer = small && accept(sha(small));
      if (answer !== null && answer !== undefined && answer !== false) return answer;
    }
  }
  return null;
}

// Runs the test's main: exit status 0 when it returns, 1 with the failure's message (a stack for
// anything else) when it throws.
export function runTest(main) {
  main().then(() => process.exit(0), (e) => {
    console.log(`FAIL: ${e instanceof Failure ? e.message : e.stack}`);
    process.exit(1);
  });
}
