// The two browsers the web tests drive, the system's Chromium and Firefox ESR, both through
// puppeteer-core (Chromium over the DevTools protocol, Firefox over WebDriver BiDi), and the
// static server the pages are loaded from.
import { existsSync, createReadStream } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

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
