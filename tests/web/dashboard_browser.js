// A real browser drives the dashboard: headless Chromium opens the page served by
// `kelvratools serve --simulate`, starts a full health test of the demo house with the
// page's button, sees the live progress and the final categories, and keeps its console
// clean. Then, at phone width (400 x 900), after a ping sweep and a second test, every view
// fits the screen: no element reaches past the viewport's edges (content inside a box that
// scrolls, such as the map at its own size, is judged by that box) and the page does not
// scroll sideways. Chrome's remote debugging protocol over its websocket; no packages needed.
//   node --experimental-websocket dashboard_browser.js KELVRATOOLS [SCREENSHOT.png [SHOTS_DIR]]
// SHOTS_DIR: a full-page picture of each view at 400 and 1280 pixels.
// Exit 0 pass, 1 fail, 77 skipped (no chromium).
'use strict';
const {spawn, execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [program, screenshot, shotsDir] = process.argv.slice(2);
const BOUND_MS = 200000;  // the whole run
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

  const browser = spawn(browserPath, ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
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

  // Resolves (in the page) once `condition` holds, re-checked at every change of the page and at
  // every load (an image's or a frame's load changes no node).
  const waitInPage = async (condition, what, ms = 60000) => {
    const expression = `new Promise((resolve, reject) => {
      const stop = () => { observer.disconnect(); document.removeEventListener('load', check, true); };
      const check = () => { try { const v = (${condition})(); if (v) { stop(); resolve(v); } } catch (e) { } };
      const observer = new MutationObserver(check);
      observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
      document.addEventListener('load', check, true);
      setTimeout(() => { stop(); reject(new Error('timed out')); }, ${ms});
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
  // What needs attention, grouped as the report groups it: the three nodes below GREEN.
  const attention = await waitInPage(`() => { const items = document.querySelectorAll('#attention li');
      return items.length && [...items].map((li) => li.dataset.nodes).join('|'); }`, 'what needs attention');
  for (const node of ['005', '006', '007'])
    if (!attention.includes(node)) throw new Error('node ' + node + ' missing from what needs attention: ' + attention);

  // A ping sweep and a second test: the runs show the sweep's own counts, compare has two tests.
  const runCommand = async (name) => {
    await page('Runtime.evaluate', {expression: `document.querySelector('button[data-cmd="${name}"]').click()`});
    await waitInPage(`() => document.body.dataset.lastDone === '${name}' && !document.body.dataset.running`, name + ' done');
  };
  await runCommand('ping-all');
  await runCommand('health-full');

  const views = [
    ['', '() => true'],
    ['map', `() => { const i = document.querySelector('#mapBox img'); return i && i.complete && i.naturalWidth > 0; }`],
    ['report', `() => document.querySelector('#view iframe')`],
    ['runs', `() => /answered/.test(document.getElementById('view').textContent) && /GREEN \\d/.test(document.getElementById('view').textContent)`],
    ['history', `() => document.querySelectorAll('#view tbody tr').length >= 2`],
    ['compare', `() => document.querySelectorAll('#view tbody tr').length >= 10`],
  ];
  // Elements that reach past the viewport, outside any box that scrolls; and a page that scrolls sideways.
  const measure = `(() => {
    const width = document.documentElement.clientWidth;
    const out = [];
    if (document.documentElement.scrollWidth > width) out.push('the page scrolls sideways: ' + document.documentElement.scrollWidth + ' px');
    const scrolls = (e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowX);
    for (const e of document.body.querySelectorAll('*')) {
      let inScroller = false;
      for (let a = e.parentElement; a && a !== document.body && !inScroller; a = a.parentElement) inScroller = scrolls(a);
      if (inScroller) continue;
      const r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.left < -0.5 || r.right > width + 0.5)
        out.push(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className ? '.' + String(e.className).split(' ')[0] : '') +
          ' "' + (e.textContent || '').trim().slice(0, 30) + '" spans ' + Math.round(r.left) + '..' + Math.round(r.right) + ' of ' + width);
    }
    return out;
  })()`;
  const shoot = async (name) => {
    if (!shotsDir) return;
    const size = await page('Runtime.evaluate', {returnByValue: true,
      expression: '[window.innerWidth, document.documentElement.scrollHeight]'});
    const [w, h] = size.result.value;
    const shot = await page('Page.captureScreenshot', {format: 'png', captureBeyondViewport: true,
      clip: {x: 0, y: 0, width: w, height: Math.min(h, 6000), scale: 1}});
    fs.writeFileSync(path.join(shotsDir, name + '.png'), Buffer.from(shot.data, 'base64'));
  };
  const phone = [];
  for (const width of [400, 1280]) {
    await page('Emulation.setDeviceMetricsOverride', {width, height: 900, deviceScaleFactor: 1, mobile: width < 760});
    for (const [view, ready] of views) {
      if (view) await page('Runtime.evaluate', {expression: `document.querySelector('nav button[data-view="${view}"]').click()`});
      await waitInPage(ready, 'the ' + (view || 'main') + ' view at ' + width + ' px', 20000);
      if (width === 400) {
        if (view === 'map') {  // at a phone's width the map keeps its own size (readable labels), panned in its box
          const scale = await page('Runtime.evaluate', {returnByValue: true,
            expression: `(() => { const i = document.querySelector('#mapBox img'); return i.getBoundingClientRect().width / i.naturalWidth; })()`});
          if (scale.result.value < 0.99) phone.push('map: drawn at ' + scale.result.value.toFixed(2) + ' of its size');
        }
      }
      const found = await page('Runtime.evaluate', {expression: measure, returnByValue: true});
      for (const problem of found.result.value) phone.push((view || 'main') + ' view at ' + width + ' px: ' + problem);
      await shoot('dashboard-' + (view || 'main') + '-' + width);
    }
  }
  if (phone.length) throw new Error('off the screen:\n' + phone.join('\n'));
  if (problems.length) throw new Error('the page reported problems:\n' + problems.join('\n'));
  console.log('PASS: live progress, categories ' + JSON.stringify(counts) + ', no console problems, every view fits 400 and 1280 px');
  await finish(0);
}

main().catch((error) => fail(error.stack || String(error)));
