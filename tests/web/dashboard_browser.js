// A real browser drives the dashboard: headless Chromium opens the page served by
// `kelvratools serve --simulate`, starts a full health test of the demo house with the
// page's button, sees the live progress and the final categories, and keeps its console
// clean. Chrome's remote debugging protocol over its websocket; no packages needed.
//   node --experimental-websocket dashboard_browser.js KELVRATOOLS [SCREENSHOT.png]
// Exit 0 pass, 1 fail, 77 skipped (no chromium).
'use strict';
const {spawn, execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [program, screenshot] = process.argv.slice(2);
const BOUND_MS = 90000;  // the whole run
let browserPath = '';
for (const name of ['chromium', 'chromium-browser']) {
  try { browserPath = execFileSync('sh', ['-c', 'command -v ' + name]).toString().trim(); } catch (e) { }
  if (browserPath) break;
}
if (!browserPath) { console.log('chromium not installed: skipped'); process.exit(77); }

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kt_dashboard_'));
const children = [];
// Ends the children, waits for their exit (bounded), removes the work folder; then exits.
async function finish(status) {
  const exits = children.filter((c) => c.exitCode === null && c.signalCode === null)
    .map((c) => new Promise((resolve) => { c.on('exit', resolve); c.kill('SIGKILL'); }));
  await Promise.race([Promise.all(exits), new Promise((resolve) => setTimeout(resolve, 5000))]);
  try { fs.rmSync(work, {recursive: true, force: true, maxRetries: 5}); } catch (e) { }
  process.exit(status);
}
function fail(message) { console.log('FAIL: ' + message); finish(1); }
setTimeout(() => fail('not done within ' + BOUND_MS / 1000 + ' s'), BOUND_MS).unref();

// Resolves with the first match of `pattern` in what the child writes on `stream`.
function waitForOutput(child, stream, pattern, what) {
  return new Promise((resolve, reject) => {
    let text = '';
    child[stream].on('data', (chunk) => {
      text += chunk.toString();
      const match = text.match(pattern);
      if (match) resolve(match);
    });
    child.on('exit', () => reject(new Error(what + ' ended early:\n' + text.slice(-2000))));
  });
}

class Cdp {
  constructor(url) {
    this.socket = new WebSocket(url);
    this.next = 1;
    this.pending = new Map();
    this.listeners = [];
    this.socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.id && this.pending.has(message.id)) {
        const {resolve, reject} = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error))); else resolve(message.result);
      } else if (message.method) {
        for (const listener of this.listeners) listener(message);
      }
    };
  }
  open() { return new Promise((resolve, reject) => { this.socket.onopen = resolve; this.socket.onerror = reject; }); }
  send(method, params = {}, sessionId) {
    const id = this.next++;
    const message = {id, method, params};
    if (sessionId) message.sessionId = sessionId;
    this.socket.send(JSON.stringify(message));
    return new Promise((resolve, reject) => this.pending.set(id, {resolve, reject}));
  }
}

async function main() {
  const server = spawn(program, ['serve', '--simulate', '--listen', '127.0.0.1:0', '--log-dir', work]);
  children.push(server);
  server.stderr.on('data', () => {});
  const [, port] = await waitForOutput(server, 'stdout', /Serving on http:\/\/127\.0\.0\.1:(\d+)\//, 'kelvratools serve');
  const url = 'http://127.0.0.1:' + port + '/';

  const browser = spawn(browserPath, ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--remote-debugging-port=0', '--user-data-dir=' + path.join(work, 'profile'), 'about:blank']);
  children.push(browser);
  browser.stdout.on('data', () => {});
  const [, wsUrl] = await waitForOutput(browser, 'stderr', /DevTools listening on (ws:\/\/\S+)/, 'chromium');
  const cdp = new Cdp(wsUrl);
  await cdp.open();
  const {targetId} = await cdp.send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await cdp.send('Target.attachToTarget', {targetId, flatten: true});
  const page = (method, params) => cdp.send(method, params, sessionId);

  const problems = [];
  cdp.listeners.push((message) => {
    if (message.sessionId !== sessionId) return;
    if (message.method === 'Runtime.exceptionThrown') problems.push(message.params.exceptionDetails.text + ' ' +
      JSON.stringify(message.params.exceptionDetails.exception || {}));
    if (message.method === 'Runtime.consoleAPICalled' && ['error', 'warning'].includes(message.params.type))
      problems.push('console ' + message.params.type + ': ' + JSON.stringify(message.params.args));
    if (message.method === 'Log.entryAdded' && message.params.entry.level === 'error')
      problems.push('log: ' + message.params.entry.text + ' ' + (message.params.entry.url || ''));
  });
  await page('Runtime.enable');
  await page('Log.enable');
  await page('Page.enable');
  await page('Emulation.setDeviceMetricsOverride', {width: 1280, height: 1500, deviceScaleFactor: 1, mobile: false});
  await page('Page.navigate', {url});

  // Resolves (in the page) once `condition` holds, re-checked at every change of the page.
  const waitInPage = async (condition, what, ms = 60000) => {
    const expression = `new Promise((resolve, reject) => {
      const check = () => { try { const v = (${condition})(); if (v) { observer.disconnect(); resolve(v); } } catch (e) { } };
      const observer = new MutationObserver(check);
      observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
      setTimeout(() => { observer.disconnect(); reject(new Error('timed out')); }, ${ms});
      check();
    })`;
    const result = await page('Runtime.evaluate', {expression, awaitPromise: true, returnByValue: true});
    if (result.exceptionDetails) throw new Error(what + ': not seen');
    return result.result.value;
  };

  await waitInPage(`() => document.getElementById('conn') && document.getElementById('conn').textContent === 'live' &&
                    document.querySelectorAll('#nodes tr').length >= 12`, 'the live connection and the node list');
  await page('Runtime.evaluate', {expression: `document.querySelector('button[data-cmd="health-full"]').click()`});
  const progress = await waitInPage(`() => document.body.dataset.progress &&
      /^Node \\d+ of 10 /.test(document.getElementById('progressText').textContent) &&
      document.getElementById('progressText').textContent`, 'live progress (node k of n)');
  console.log('progress seen: ' + progress);
  await waitInPage(`() => document.body.dataset.lastDone === 'health-full'`, 'the end of the test');
  const counts = await waitInPage(`() => {
      const c = {};
      for (const e of document.querySelectorAll('[data-count]')) c[e.dataset.count] = Number(e.textContent.split(' ').pop());
      return c.GREEN + c.YELLOW + c.RED + c.FAILED === 10 && c; }`, 'ten rated nodes');
  const expected = {GREEN: 7, YELLOW: 1, RED: 1, FAILED: 1};
  for (const [category, count] of Object.entries(expected))
    if (counts[category] !== count) throw new Error('categories ' + JSON.stringify(counts) + ', expected ' + JSON.stringify(expected));
  const rows = await page('Runtime.evaluate', {returnByValue: true, expression:
    `[...document.querySelectorAll('#nodes tr')].map((r) => r.className + ':' + r.cells[0].textContent)`});
  for (const row of [':001', 'GREEN:002', 'YELLOW:005', 'RED:006', 'FAILED:007', ':009'])
    if (!rows.result.value.includes(row)) throw new Error('row ' + row + ' missing in ' + rows.result.value.join(' '));
  // The map view of the report that was just written.
  await page('Runtime.evaluate', {expression: `document.querySelector('nav button[data-view="map"]').click()`});
  await waitInPage(`() => { const i = document.querySelector('#view img'); return i && i.complete && i.naturalWidth > 0; }`,
    'the network map');
  if (problems.length) throw new Error('the page reported problems:\n' + problems.join('\n'));
  if (screenshot) {
    await page('Runtime.evaluate', {expression: 'window.scrollTo(0, 0)'});
    const shot = await page('Page.captureScreenshot', {format: 'png'});
    fs.writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
  }
  console.log('PASS: live progress, categories ' + JSON.stringify(counts) + ', no console problems');
  await finish(0);
}

main().catch((error) => fail(error.stack || String(error)));
