// The dashboard's node list at scale in headless Chromium: `kelvratools serve --simulate=FILE`
// (default lr-1000.json: 1051 rows with the controller), the page loaded N times; for each
// load the time from the page's load event until the node list holds every row
// (`rows_after_load_ms`, goal < 1000), from the navigation's start (`rows_ms`), and the time a
// filter takes to narrow and to restore the list (`filter_ms`, `unfilter_ms`). Best and median.
//   node --experimental-websocket bench/dashboard_rows.js KELVRATOOLS NETWORK.json [--repeat N]
'use strict';
const path = require('path');
const {findBrowser, BrowserRun} = require(path.join(__dirname, '..', 'tests', 'web', 'browser_cdp.js'));

const args = process.argv.slice(2);
const [program, network] = args;
const repeatAt = args.indexOf('--repeat');
const repeat = repeatAt >= 0 ? Math.max(1, Number(args[repeatAt + 1])) : 5;
const browserPath = findBrowser();
if (!browserPath || !program || !network) {
  console.log('usage: dashboard_rows.js KELVRATOOLS NETWORK.json [--repeat N] (needs chromium)');
  process.exit(2);
}
const run = new BrowserRun('kt_dashboard_rows_', 600000);

async function main() {
  const url = await run.serve(program, ['--simulate=' + path.resolve(network)]);
  const rows = Number((await (await fetch(url + 'api/nodes')).json()).nodes.length);
  const {page, problems, waitInPage, evaluate} = await run.openBrowser(browserPath, 1280, 1400);
  // Before the page's own script: note when the list first holds every row.
  await page('Page.addScriptToEvaluateOnNewDocument', {source: `
    new MutationObserver((changes, observer) => {
      const body = document.getElementById('nodes');
      if (body && body.rows.length >= ${rows}) { window.ktRowsAt = performance.now(); observer.disconnect(); }
    }).observe(document, {subtree: true, childList: true});`});
  const samples = {rows_ms: [], rows_after_load_ms: [], filter_ms: [], unfilter_ms: []};
  for (let i = 0; i < repeat; ++i) {
    await page('Page.navigate', {url: url + '?' + i});
    await waitInPage(`() => window.ktRowsAt && performance.getEntriesByType('navigation')[0].loadEventEnd > 0`,
      'every row', 60000);
    const [rowsAt, loadEnd] = await evaluate(`[window.ktRowsAt, performance.getEntriesByType('navigation')[0].loadEventEnd]`);
    samples.rows_ms.push(rowsAt);
    samples.rows_after_load_ms.push(rowsAt - loadEnd);
    const narrow = (text, count) => evaluate(`new Promise((resolve) => {
      const body = document.getElementById('nodes'), start = performance.now();
      const observer = new MutationObserver(() => {
        if (body.rows.length === ${count}) { observer.disconnect(); resolve(performance.now() - start); } });
      observer.observe(body, {childList: true});
      const f = document.getElementById('nodeFilter'); f.value = ${JSON.stringify(text)}; f.dispatchEvent(new Event('input'));
    })`);
    samples.filter_ms.push(await narrow('0260', 1));
    samples.unfilter_ms.push(await narrow('', rows));
  }
  if (problems.length) throw new Error('the page reported problems:\n' + problems.join('\n'));
  console.log('rows ' + rows);
  for (const [name, values] of Object.entries(samples)) {
    const sorted = values.slice().sort((a, b) => a - b);
    console.log(name + ' best ' + sorted[0].toFixed(0) + ' median ' + sorted[Math.floor(sorted.length / 2)].toFixed(0));
  }
  run.finish(0);
}

main().catch((e) => run.fail(e.stack || String(e)));
