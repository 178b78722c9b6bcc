// The mmi-sim page in headless Chromium, as the operator of the demo host:
// the page must show the screen the host built (with its texts translated),
// a click there must make the host's ServerWaitForUserAction return the
// item, the text typed there must come back through ClientGetItemInfo, and
// a host text holding markup must be shown as text; a change elsewhere
// must leave what a person typed, chose or folded; a closed message box
// must say so.
//
//   node page_test.mjs BUILD_DIR SCREENSHOT.png
//
// Runs examples/demo.sh --interactive (mmi-sim without a script, the demo
// host) and plays the person at the page. Everything is bounded by one
// limit; on failure or at the limit the demo's processes are killed.
import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const LIMIT_MS = 60000;
const STEP_MS = 15000;
const here = path.dirname(fileURLToPath(import.meta.url));
const [buildDir, screenshotPath] = process.argv.slice(2);
if (!buildDir || !screenshotPath) {
  console.error('usage: node page_test.mjs BUILD_DIR SCREENSHOT.png');
  process.exit(2);
}

// Debian's chromium, or whatever CHROMIUM names; never a browser of
// Playwright's own (this machine may not download one).
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error('no chromium on PATH (./run.sh deps installs it)');
}

class Demo {
  constructor() {
    this.output = '';
    this.waiters = [];
    // A process group of its own, so that mmi-sim and the host go with it.
    this.child = spawn(path.join(here, '..', '..', 'examples', 'demo.sh'),
      ['--build', buildDir, '--folder', path.join(buildDir, 'browser-demo'), '--interactive', '--port', '0',
        '--wait', '40'],
      { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    const take = (chunk) => {
      this.output += chunk.toString();
      this.waiters = this.waiters.filter((w) => !w());
    };
    this.child.stdout.on('data', take);
    this.child.stderr.on('data', take);
    this.exit = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve(code ?? signal)));
    this.child.on('exit', () => this.waiters.forEach((w) => w()));
  }

  // Until the output matches `pattern`; the match.
  waitFor(pattern, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the demo never printed ' + what)), STEP_MS);
      const check = () => {
        const match = this.output.match(pattern);
        if (match || this.child.exitCode !== null) {
          clearTimeout(timer);
          if (match) resolve(match);
          else reject(new Error('the demo ended before it printed ' + what));
          return true;
        }
        return false;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  kill() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    try {
      process.kill(-this.child.pid, 'SIGTERM');
      setTimeout(() => { try { process.kill(-this.child.pid, 'SIGKILL'); } catch { /* gone */ } }, 3000).unref();
    } catch {
      // already gone
    }
  }
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function waitForState(base, predicate, what) {
  const end = Date.now() + STEP_MS;
  while (Date.now() < end) {
    const state = await (await fetch(base + '/state')).json();
    if (predicate(state)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('mmi-sim never had ' + what);
}

// An operator command, posted from the page as the page's own origin.
async function control(page, command) {
  const answer = await page.evaluate(async (body) => {
    const response = await fetch('/control', { method: 'POST', body });
    return response.text();
  }, JSON.stringify(command));
  check(answer.includes('"ok":true'), 'the command ' + JSON.stringify(command) + ' got ' + answer);
}

async function main() {
  const demo = new Demo();
  let browser;
  const limit = setTimeout(() => {
    console.error('browser test: over ' + LIMIT_MS / 1000 + ' s, giving up');
    demo.kill();
    process.exit(1);
  }, LIMIT_MS);
  try {
    const [, pageUrl] = await demo.waitFor(/Open (http:\/\/127\.0\.0\.1:\d+\/page\/)/, 'the page address');
    const base = new URL(pageUrl).origin;
    browser = await chromium.launch({
      executablePath: findChromium(),
      timeout: STEP_MS,
      // This machine's network is closed: no background connections.
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    const page = await browser.newPage({ viewport: { width: 1280, height: 760 } });
    page.setDefaultTimeout(STEP_MS);
    await page.goto(pageUrl);

    // The screen the host built, its keys translated by the dictionary.
    const app = page.locator('article.app', { has: page.locator('.name', { hasText: /^Demo$/ }) });
    const win = app.locator('.window', { hasText: 'Who are you?' });
    const ok = win.getByRole('button', { name: 'OK', exact: true });
    await ok.waitFor();
    await win.getByRole('button', { name: 'Cancel', exact: true }).waitFor();
    await win.getByText('Your name:', { exact: true }).waitFor();
    check(await app.locator('.head .title').textContent() === 'QVZIZUdad demo', 'the application title is not translated');

    const edit = win.locator('input[placeholder="Name"]');
    await edit.evaluate((node) => { node.dataset.mark = 'before'; });
    await edit.fill('Ann');
    await edit.press('Tab');
    await waitForState(base, (state) => JSON.stringify(state).includes('"Ann"'), 'the typed text');
    // The screen that changed is drawn again.
    await win.locator('input[placeholder="Name"]:not([data-mark])').waitFor();

    // A change elsewhere in the application leaves what a person typed in
    // the fault panel, the event type chosen and the panel folded.
    const faults = app.locator('details.faults');
    const method = faults.locator('input[aria-label="request the fault waits for"]');
    await method.fill('typed, not sent');
    const pick = win.locator('.with-events select');
    await pick.selectOption('Changed');
    await pick.evaluate((node) => { node.dataset.mark = 'kept'; });
    await faults.locator('summary').click();
    await faults.getByRole('button', { name: 'Drop next answer' }).waitFor({ state: 'hidden' });
    await control(page, { op: 'fault', app: 'Demo', kind: 'delay', method: 'NoSuchRequest', delayMs: '1' });
    await faults.locator('.badge', { hasText: 'NoSuchRequest' }).waitFor({ state: 'attached' });
    check(await method.inputValue() === 'typed, not sent', 'a change reset the text typed in the fault panel');
    check(await pick.inputValue() === 'Changed' && await pick.evaluate((node) => node.dataset.mark) === 'kept',
      'a change drew the event type choice again');
    check(await faults.evaluate((node) => !node.open), 'a change unfolded the fault panel');
    await control(page, { op: 'clearFaults', app: 'Demo' });
    await faults.locator('.badge', { hasText: 'NoSuchRequest' }).waitFor({ state: 'detached' });
    await faults.locator('summary').click();
    await faults.getByRole('button', { name: 'Drop next answer' }).waitFor();

    // The freeze shows beside the application's name until it is thawed.
    await faults.getByRole('button', { name: 'Freeze connection' }).click();
    await app.locator('.head .badge.frozen').waitFor();
    await waitForState(base, (state) => state.connections.some((c) => c.app === 'Demo' && c.frozen), 'the frozen connection');
    await faults.getByRole('button', { name: 'Thaw connection' }).click();
    await app.locator('.head .badge.frozen').waitFor({ state: 'detached' });
    await faults.getByRole('button', { name: 'Freeze connection' }).waitFor();

    await ok.click();
    await demo.waitFor(/^ {2}clicked: Ok$/m, 'the click on OK');

    // The host's message holds "<Ok>": text, not an element.
    const box = app.locator('.messages .box', { hasText: 'You clicked' });
    await box.waitFor();
    const message = await box.locator('.text').textContent();
    check(message === 'You clicked <Ok>.', 'the message box shows "' + message + '"');
    check(await page.locator('ok').count() === 0, 'the host text became markup');
    await page.screenshot({ path: screenshotPath });

    // A web page cannot pose as an application: the browser sends an Origin.
    const opened = await page.evaluate((url) => new Promise((resolve) => {
      const socket = new WebSocket(url);
      socket.onopen = () => { socket.close(); resolve(true); };
      socket.onerror = () => resolve(false);
      socket.onclose = () => resolve(false);
    }), base.replace('http', 'ws') + '/ws');
    check(!opened, 'mmi-sim accepted a library connection from a web page');

    await box.getByRole('button', { name: 'Close' }).click();
    await box.locator('.badge', { hasText: /^closed$/ }).waitFor();
    check(await box.getByRole('button', { name: 'Close' }).count() === 0, 'a closed box still offers Close');
    await win.locator('.with-events').getByRole('button', { name: 'Event' }).click();
    await demo.waitFor(/^ {2}event Changed on Name \(edit\)$/m, 'the event');
    await demo.waitFor(/== Demo passed/, 'its end');
    const code = await demo.exit;
    check(code === 0, 'the demo exited with ' + code);
    check(/^ {2}<edit maxLength="20" name="Name" text="Ann"\/>$/m.test(demo.output),
      'the typed text did not come back through ClientGetItemInfo');
    console.log('browser test: passed; screenshot ' + screenshotPath);
  } catch (error) {
    console.error('browser test: ' + error.message);
    console.error('--- the demo printed:\n' + demo.output);
    process.exitCode = 1;
  } finally {
    clearTimeout(limit);
    if (browser) await browser.close().catch(() => {});
    demo.kill();
  }
}

await main();
