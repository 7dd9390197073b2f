// The Long Range farm in a real browser: `kelvratools serve --simulate=lr-farm.json`. The
// dashboard lists the classic and the LR nodes, its filter box narrows the list, a full test
// runs from its button, what needs attention lists the LR nodes below GREEN after the classic
// ones, its map switches between the mesh, the star and both; the HTML report
// of that test sorts its "Long Range nodes" table by a click on a header (again: the other way)
// and switches its map without script. No console errors or exceptions anywhere.
//   node --experimental-websocket lr_browser.js KELVRATOOLS NETWORKS_DIR [SCREENSHOT.png]
// SCREENSHOT: the dashboard with the map of both after the test (docs/lr-dashboard.png).
// Exit 0 pass, 1 fail, 77 skipped (no chromium).
'use strict';
const fs = require('fs');
const path = require('path');
const {findBrowser, BrowserRun} = require('./browser_cdp.js');

const [program, networks, screenshot] = process.argv.slice(2);
const browserPath = findBrowser();
if (!browserPath) { console.log('chromium not installed: skipped'); process.exit(77); }
const run = new BrowserRun('kt_lr_browser_', 200000);

async function main() {
  const url = await run.serve(program, ['--simulate=' + path.join(networks, 'lr-farm.json')]);
  const {page, problems, waitInPage, evaluate} = await run.openBrowser(browserPath, 1280, 1400);
  await page('Page.navigate', {url});
  await waitInPage(`() => document.getElementById('conn').textContent === 'live' &&
    document.querySelectorAll('#nodes tr').length >= 24`, 'the node list with the LR nodes');

  // The filter box: every word must match (ID, type, category, "LR").
  const total = await evaluate(`document.querySelectorAll('#nodes tr').length`);
  const filter = async (text, count) => {
    await evaluate(`(() => { const f = document.getElementById('nodeFilter'); f.value = ${JSON.stringify(text)};
      f.dispatchEvent(new Event('input')); })()`);
    const said = text === '' ? '' : count + ' of ' + total + ' shown';
    return waitInPage(`() => document.getElementById('nodeShown').textContent === ${JSON.stringify(said)} &&
        [...document.querySelectorAll('#nodes tr')].map((r) => r.cells[0].textContent).join(' ')`, 'filter ' + text);
  };
  const lrOnly = (await filter('lr', 12)).split(' ');
  if (lrOnly.length !== 12 || lrOnly[0] !== '0256' || lrOnly[11] !== '0267') throw new Error('filter "lr": ' + lrOnly);
  const one = await filter('0260', 1);
  if (one !== '0260') throw new Error('filter "0260": ' + one);
  const all = (await filter('', total)).split(' ');
  if (all.length !== total) throw new Error('cleared filter shows ' + all.length + ' rows');

  await evaluate(`document.querySelector('button[data-cmd="health-full"]').click()`);
  await waitInPage(`() => document.body.dataset.lastDone === 'health-full'`, 'the end of the test', 120000);
  // What needs attention: the LR nodes below GREEN after the classic entries, the unplugged one first.
  const attention = await waitInPage(`() => { const items = document.querySelectorAll('#attention li');
      return items.length && [...items].map((li) => li.dataset.nodes).join('|'); }`, 'what needs attention');
  const entries = attention.split('|');
  const firstLr = entries.findIndex((n) => n.length === 4);
  if (firstLr < 1 || entries[firstLr] !== '0258' || !entries.includes('0260') ||
      entries.slice(firstLr).some((n) => n.length !== 4)) throw new Error('what needs attention: ' + attention);

  // The map: both by default, then the star alone.
  await evaluate(`document.querySelector('nav button[data-view="map"]').click()`);
  const mapLoaded = (view) => `() => { const i = document.querySelector('#mapBox img');
    return i && i.src.includes('view=${view}') && i.complete && i.naturalWidth > 0 && i.naturalWidth; }`;
  const bothWidth = await waitInPage(mapLoaded('both'), 'the map of both');
  if (screenshot) {  // the whole page: the node list at the top, the map at the bottom
    const {cssContentSize} = await page('Page.getLayoutMetrics');
    const shot = await page('Page.captureScreenshot', {format: 'png', captureBeyondViewport: true,
      clip: {x: 0, y: 0, width: cssContentSize.width, height: cssContentSize.height, scale: 1}});
    fs.writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
  }
  await evaluate(`(() => { const s = document.getElementById('mapWhich'); s.value = 'lr';
    s.dispatchEvent(new Event('change')); })()`);
  const starWidth = await waitInPage(mapLoaded('lr'), 'the star alone');
  if (!(starWidth < bothWidth)) throw new Error('the star (' + starWidth + ') is not narrower than both (' + bothWidth + ')');
  if (problems.length) throw new Error('the dashboard reported problems:\n' + problems.join('\n'));

  // The HTML report: the LR table sorted by a click on a header, the other way on the next.
  await page('Page.navigate', {url: url + 'reports/latest.html'});
  await waitInPage(`() => document.querySelectorAll('#lr-table tbody tr').length === 11 &&
    document.querySelector('#lr-table th.sort')`, 'the sortable LR table');
  const column = async (header, cell) => {
    await evaluate(`[...document.querySelectorAll('#lr-table th')].find((th) => th.textContent.startsWith(${JSON.stringify(header)})).click()`);
    return evaluate(`[...document.querySelectorAll('#lr-table tbody tr')].map((r) => r.cells[${cell}].textContent)`);
  };
  const first = await evaluate(`document.querySelector('#lr-table tbody tr').id`);
  if (first !== 'lr-258') throw new Error('not worst first: ' + first);
  const byNode = await column('Node', 0);
  if (byNode[0] !== '0256 LR' || byNode[10] !== '0267 LR') throw new Error('by node: ' + byNode);
  const byNodeDown = await column('Node', 0);
  if (byNodeDown[0] !== '0267 LR') throw new Error('by node, the other way: ' + byNodeDown);
  const byReverse = await column('Reverse margin', 6);
  // The unplugged node has no figures (lowest), then 260's 8 dB.
  if (byReverse[0] !== 'none' || byReverse[1] !== '8 dB') throw new Error('by reverse margin: ' + byReverse);
  const byNh = await column('NH', 1);
  for (let i = 1; i < byNh.length; ++i)
    if (Number(byNh[i]) < Number(byNh[i - 1])) throw new Error('by NH: ' + byNh);
  const sorted = await evaluate(`document.querySelector('#lr-table th[aria-sort]').textContent`);
  if (sorted !== 'NH') throw new Error('aria-sort on ' + sorted);
  // The map switch needs no script: the star alone hides the mesh.
  await evaluate(`document.getElementById('map-view-lr').click()`);
  const shown = await evaluate(`[getComputedStyle(document.querySelector('.map-classic')).display,
    getComputedStyle(document.querySelector('.map-lr')).display]`);
  if (shown[0] !== 'none' || shown[1] === 'none') throw new Error('map switch: ' + shown);
  if (problems.length) throw new Error('the report reported problems:\n' + problems.join('\n'));
  console.log('PASS: dashboard filter and map switch, report table sorted, no console messages');
  run.finish(0);
}

main().catch((e) => run.fail(e.stack || String(e)));
