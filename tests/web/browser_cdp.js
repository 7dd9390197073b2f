// Headless Chromium driven over its remote debugging protocol (its websocket; no packages
// needed), for the browser tests and benchmarks: start the program and the browser, open a
// page, wait in it for a condition, collect what its console and log report.
'use strict';
const {spawn, execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

function findBrowser() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const found = execFileSync('sh', ['-c', 'command -v ' + name]).toString().trim();
      if (found) return found;
    } catch (e) { }
  }
  return '';
}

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

// A session of work: children it started (ended by finish), a work folder, a bound on the run.
class BrowserRun {
  constructor(prefix, boundMs) {
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    this.children = [];
    setTimeout(() => this.fail('not done within ' + boundMs / 1000 + ' s'), boundMs).unref();
  }
  spawn(program, args) {
    const child = spawn(program, args);
    this.children.push(child);
    return child;
  }
  // Ends the children, waits for their exit (bounded), removes the work folder; then exits.
  async finish(status) {
    const exits = this.children.filter((c) => c.exitCode === null && c.signalCode === null)
      .map((c) => new Promise((resolve) => { c.on('exit', resolve); c.kill('SIGKILL'); }));
    await Promise.race([Promise.all(exits), new Promise((resolve) => setTimeout(resolve, 5000))]);
    try { fs.rmSync(this.work, {recursive: true, force: true, maxRetries: 5}); } catch (e) { }
    process.exit(status);
  }
  fail(message) { console.log('FAIL: ' + message); this.finish(1); }

  // `kelvratools serve` on a free loopback port; resolves with its URL.
  async serve(program, args) {
    const server = this.spawn(program, ['serve', ...args, '--listen', '127.0.0.1:0', '--log-dir', this.work]);
    server.stderr.on('data', () => {});
    const [, port] = await waitForOutput(server, 'stdout', /Serving on http:\/\/127\.0\.0\.1:(\d+)\//, 'kelvratools serve');
    return 'http://127.0.0.1:' + port + '/';
  }

  // The browser with one page; `page(method, params)` talks to it, `problems` collects its
  // exceptions, console errors and warnings, and error log entries.
  async openBrowser(browserPath, width, height) {
    const browser = this.spawn(browserPath, ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
      '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--remote-debugging-port=0', '--user-data-dir=' + path.join(this.work, 'profile'), 'about:blank']);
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
    await page('Emulation.setDeviceMetricsOverride', {width, height, deviceScaleFactor: 1, mobile: false});
    // Resolves (in the page) once `condition` holds, re-checked at every change of the page and
    // at every load.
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
    const evaluate = async (expression) => {
      const result = await page('Runtime.evaluate', {expression, returnByValue: true, awaitPromise: true});
      if (result.exceptionDetails) throw new Error('in the page: ' + JSON.stringify(result.exceptionDetails));
      return result.result.value;
    };
    return {page, problems, waitInPage, evaluate};
  }
}

module.exports = {findBrowser, waitForOutput, Cdp, BrowserRun};
