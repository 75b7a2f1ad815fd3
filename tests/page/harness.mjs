// Shared fixture of the page tests: the page served by talusctl serve-page on
// a free loopback port, Debian's Chromium driven by playwright-core, the
// native side played by the test (states pushed through launcher.state,
// messages captured from window.ipc.postMessage).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const shots = path.join(here, 'screenshots');

export const siteUrl = process.env.TALUS_SITE_URL ?? 'https://crumbleton.example/';
export const telegramUrl = process.env.TALUS_TELEGRAM_URL ?? 'https://t.me/crumbleton_example';

// talusctl serve-page on a port the system picks; it prints the page's
// address as its first line. Bounded: it gets ten seconds to do so.
const startServer = () => new Promise((resolve, reject) => {
  const talusctl = process.env.TALUSCTL;
  if (!talusctl) {
    reject(new Error('TALUSCTL names no talusctl to serve the page'));
    return;
  }
  const server = spawn(talusctl, ['serve-page', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const timer = setTimeout(() => reject(new Error('serve-page printed no address')), 10000);
  let printed = '';
  server.stdout.setEncoding('utf8');
  server.stdout.on('data', (chunk) => {
    printed += chunk;
    const line = printed.split('\n');
    if (line.length > 1) {
      clearTimeout(timer);
      resolve({ server, page: line[0].trim() });
    }
  });
  server.once('exit', (code) => {
    clearTimeout(timer);
    reject(new Error(`serve-page exited with ${code}`));
  });
});

const chromiumPath = () => process.env.CHROMIUM
  ?? execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();

let server;
let browser;
let address;

before(async () => {
  ({ server, page: address } = await startServer());
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true });
  fs.mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server.once('exit', resolve));
    server.kill('SIGTERM');
    await exited;
  }
});

// Runs in the page before its own script: plays the web view host's part and
// records what the test needs to see.
function instrument() {
  window.__sent = [];
  window.ipc = { postMessage: (text) => { window.__sent.push(text); } };
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  // The page's intent for every video: the last of play() and pause() it called.
  const wanted = new Set();
  const { play, pause } = HTMLMediaElement.prototype;
  HTMLMediaElement.prototype.play = function playRecorded() {
    wanted.add(this);
    return play.call(this);
  };
  HTMLMediaElement.prototype.pause = function pauseRecorded() {
    wanted.delete(this);
    return pause.call(this);
  };
  window.__playing = () => [...wanted].map((video) => video.getAttribute('src')).sort();
  // A minimised window hides the document; headless Chromium never does.
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true, get: () => (hidden ? 'hidden' : 'visible'),
  });
  window.__setHidden = (value) => {
    hidden = value;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

// A state as publish_state writes it, with the given members replaced
// (account members are merged one level down).
export const state = (changes = {}) => {
  const { account, ...rest } = changes;
  return {
    account: { answers: 0, busy: false, codes: [], error: '', nick: null, note: '', on: true, ...account },
    done: 0,
    installed: null,
    latest: null,
    launcher: '0.1.0',
    message: '',
    online: null,
    path: '/home/player/.local/share/TALUS/game',
    phase: 'checking',
    speed: 0.0,
    total: 0,
    verify: '',
    ...rest,
  };
};

export const release = (version, notes = [], size = 1234567) => ({ notes, sha256: 'ab'.repeat(32), size, version });

// The account of a signed-in player: the overlay stays closed.
export const signedIn = { nick: 'Иван_99' };

class Launcher {
  constructor(page, account) {
    this.page = page;
    this.account = account;
  }

  // Pushes a state; the test's default account lies under the given one.
  push(changes) {
    const account = { ...this.account, ...changes.account };
    return this.page.evaluate((s) => window.launcher.state(s), state({ ...changes, account }));
  }

  sent() {
    return this.page.evaluate(() => window.__sent.slice());
  }

  forget() {
    return this.page.evaluate(() => { window.__sent.length = 0; });
  }

  playing() {
    return this.page.evaluate(() => window.__playing());
  }

  setHidden(hidden) {
    return this.page.evaluate((value) => window.__setHidden(value), hidden);
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  // The focused element by its id, accessible name or text.
  focused() {
    return this.page.evaluate(() => {
      const element = document.activeElement;
      return element?.id || element?.getAttribute('aria-label') || element?.textContent.trim() || '';
    });
  }

  shot(name) {
    return this.page.screenshot({ path: path.join(shots, `${name}.png`), animations: 'disabled' });
  }
}

// One test with a fresh browser context. It fails on any console error,
// uncaught exception or security-policy violation of the page.
// Options: reducedMotion as the system asks for it, clock to install a fake
// clock before the page loads, account for the default account of its states.
export function pageTest(name, body, { reducedMotion = 'no-preference', clock = false, account = {} } = {}) {
  test(name, async () => {
    const context = await browser.newContext({ viewport: { width: 1180, height: 720 }, reducedMotion });
    const problems = [];
    try {
      await context.addInitScript(instrument);
      if (clock) {
        await context.clock.install();
      }
      const page = await context.newPage();
      page.on('console', (message) => {
        if (message.type() === 'error') {
          problems.push(`console error: ${message.text()} ${message.location().url ?? ''}`.trim());
        }
      });
      page.on('pageerror', (error) => problems.push(`exception: ${error.message}`));
      const launcher = new Launcher(page, account);
      await page.goto(address);
      await page.waitForFunction(() => window.__sent.includes('ready'));
      await body(launcher, page);
      if (!page.isClosed()) {
        problems.push(...(await page.evaluate(() => window.__violations ?? [])).map((v) => `policy: ${v}`));
        await page.evaluate(() => document.fonts.ready);
      }
    } finally {
      await context.close();
    }
    assert.deepEqual(problems, []);
  });
}
