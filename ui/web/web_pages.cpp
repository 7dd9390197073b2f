/*
 * Holds the web UI's fixed texts and hands them out: the dashboard page, its client script, the
 * shared style and the sign-in page. The dashboard is built by joining its head, the shared style
 * and the rest; its last element loads a script from /app.js, and SCRIPT is written against this
 * page's element ids, data attributes and event names. WebPage_CommonStyle gives other pages the
 * same look. The dashboard and script are built once and shared; the sign-in page is rebuilt on
 * each call so it can show or hide the wrong-token line.
 */
#include "ui/web/web_pages.h"

namespace {

// The head ends inside an open style element. WebPage_Dashboard appends COMMON_STYLE and then
// DASHBOARD_REST, which closes it, so the three make valid HTML only in that order.
const char* const DASHBOARD_HEAD = R"KT(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>KelvraTools</title><link rel="icon" href="data:,">
<style>
)KT";

// The look the dashboard and the run pages share.
const char* const COMMON_STYLE = R"KT(body{font-family:system-ui,sans-serif;margin:0;background:#f4f5f7;color:#1d2330}
header{background:#1d2330;color:#fff;padding:8px 14px;display:flex;gap:16px;align-items:center;flex-wrap:wrap}
header h1{font-size:18px;margin:0}
section{background:#fff;border-radius:6px;padding:10px 12px;box-shadow:0 1px 2px #0002;min-width:0}
h2{font-size:15px;margin:0 0 8px}
table{border-collapse:collapse;width:100%;font-size:13px}
td,th{padding:3px 6px;border-bottom:1px solid #e3e5ea;text-align:left}
.lr{font-size:11px;font-weight:bold;padding:0 3px;border-radius:3px;background:#dde4f5;color:#2a3a66}
.cat{font-weight:bold;padding:0 4px;border-radius:3px}.cat.GREEN{background:#c8e6c9}.cat.YELLOW{background:#fff3c4}
.cat.RED{background:#ffcdd2}.cat.FAILED{background:#1d2330;color:#fff}
)KT";

// Holds the dashboard-only rules and then the body. Elements the script fills start empty or with
// placeholder text (nodes, counts, log, attention, view). A data-cmd button names a command and
// data-args lists the ids of the inputs whose values become its arguments; a trailing ? marks an
// argument that is left out when its input is empty. data-confirm asks before sending, and
// data-free keeps a button usable while a command runs. The nav buttons name views through
// data-view. Below 760 px the grid becomes one column, and stack tables put each cell on its own
// line, labelled from data-label.
const char* const DASHBOARD_REST = R"KT(#conn{font-size:13px;opacity:.8}
#portLost{display:none;background:#b3261e;color:#fff;padding:8px 14px;font-weight:bold}
main{display:grid;grid-template-columns:minmax(320px,1fr) minmax(320px,1.2fr);gap:12px;padding:12px}
.icon{display:inline-block;width:12px;height:12px;border-radius:50%;margin-right:5px;vertical-align:-1px;background:#d5d8de}
.GREEN .icon{background:#2e9d48}.YELLOW .icon{background:#e0b000}.RED .icon{background:#d0342c}
.FAILED .icon{background:#1d2330;border-radius:2px}
#counts span{margin-right:12px;font-size:13px}
#nodeFilter{margin:4px 0;width:60%}#nodeShown{font-size:12px;color:#555;margin-left:6px}
#log{height:260px;overflow:auto;background:#11151c;color:#d8dde6;font:12px/1.35 monospace;padding:6px;white-space:pre-wrap;overflow-wrap:anywhere;margin:0}
pre{white-space:pre-wrap;overflow-wrap:anywhere}
#attention ol{margin:0;padding-left:22px;font-size:13px}#attention li{margin-bottom:6px}
#attention .todo{color:#555}#attention .ok{font-size:13px;margin:0}
.cmds{display:flex;flex-wrap:wrap;gap:6px;align-items:center;margin-bottom:6px;font-size:13px}
.cmds input{width:52px}
button{padding:4px 9px;border:1px solid #8a93a6;background:#fff;border-radius:4px;cursor:pointer}
button:disabled{opacity:.45;cursor:default}
button.stop{border-color:#b3261e;color:#b3261e}
#progressBox{font-size:13px}
progress{width:100%;height:14px}
#prompt{display:none;background:#fff3c4;border:1px solid #e0b000;padding:6px;margin-top:6px;font-weight:bold}
#result{font-size:13px;min-height:1.2em;color:#444}
.wide{grid-column:1/-1}
nav button.on{background:#1d2330;color:#fff}
#view iframe{width:100%;min-height:420px;border:1px solid #ddd;box-sizing:border-box}
#mapBox{overflow:auto;border:1px solid #ddd}#mapBox img{display:block;width:100%}
#mapBox.actual{max-height:80vh}#mapBox.actual img{width:auto;max-width:none}
@media (max-width:760px){main{grid-template-columns:minmax(0,1fr);padding:6px;gap:8px}
 section{padding:8px}
 table.stack thead{display:none}table.stack tr{display:block;border-bottom:1px solid #c9ccd3;padding:3px 0}
 table.stack td{display:flex;justify-content:space-between;gap:8px;border:0;padding:1px 4px;overflow-wrap:anywhere}
 table.stack td::before{content:attr(data-label);color:#666;flex:none}}
</style></head>
<body>
<header><h1>KelvraTools</h1><span id="running">idle</span><span id="conn">connecting</span></header>
<div id="portLost">Port lost: the stick went away. Results stay readable; restart the tool when the stick is back.</div>
<main>
<section><h2>Nodes</h2><div id="counts"></div>
<input id="nodeFilter" type="search" placeholder="Filter: ID, type, category, LR" aria-label="Filter the nodes">
<span id="nodeShown"></span>
<table><thead><tr><th>Node</th><th>Type</th><th>Listening</th><th>Health</th><th>NH</th></tr></thead>
<tbody id="nodes"></tbody></table></section>
<section><h2>Commands</h2>
<div class="cmds"><button data-cmd="health-full">Full network health test</button>
<button data-cmd="health-node" data-args="hnNode">Test node</button> <input id="hnNode" type="number" min="1" max="232" value="2">
<button class="stop" id="stop">Stop</button></div>
<div class="cmds"><button data-cmd="set-links" data-args="lnBoth">Links of each route</button>
<select id="lnBoth"><option value="0">power level check only</option><option value="1">both ways, to the dB</option></select></div>
<div class="cmds"><button data-cmd="ping-all">Ping all</button><button data-cmd="version-all">Version all</button>
<button data-cmd="rediscover">Rediscovery</button></div>
<div class="cmds"><button data-cmd="maintenance" data-args="mtSeconds?">Maintenance on</button>
seconds <input id="mtSeconds" type="number" min="1" placeholder="all">
<button data-cmd="set-maintenance-period" data-args="mtPeriod">Set period</button>
<input id="mtPeriod" type="number" min="0" value="0"> s (0: 3600 s / nodes)</div>
<div class="cmds"><button data-cmd="power-test" data-args="ptS,ptD,ptL,ptF">Power level test</button>
S<input id="ptS" type="number" value="1"> D<input id="ptD" type="number" value="2">
level<input id="ptL" type="number" min="0" max="9" value="0"> frames<input id="ptF" type="number" value="10"></div>
<div class="cmds"><button data-cmd="power-manager" data-args="pmD1,pmR,pmD2">Power level manager</button>
D1<input id="pmD1" type="number" value="2"> R<input id="pmR" type="number" value="3"> D2<input id="pmD2" type="number" value="4"></div>
<div class="cmds"><button data-cmd="check-repeater" data-args="crR,crD">Repeater check</button>
R<input id="crR" type="number" value="2"> D<input id="crD" type="number" value="3"></div>
<div class="cmds"><button data-cmd="link-test" data-args="ltA,ltB,ltF?">Link test (both ways)</button>
A<input id="ltA" type="number" value="1"> B<input id="ltB" type="number" value="2">
frames<input id="ltF" type="number" min="1" placeholder="10"></div>
<div class="cmds"><button data-cmd="link-survey" data-args="lsNode?">Link survey (both ways)</button>
node<input id="lsNode" type="number" min="1" max="232" placeholder="all"></div>
<div class="cmds"><button data-cmd="add-node" data-args="inNode?">Include</button>
<button data-cmd="remove-node" data-args="inNode?" data-confirm="1">Exclude</button>
<span class="sim">simulated node <input id="inNode" type="number" min="1" max="232" placeholder="-">
<button data-cmd="press-button" data-args="inNode" data-free="1">Press its button</button></span></div>
<div id="result"></div>
<div id="progressBox"><progress id="bar" max="100" value="0"></progress><div id="progressText">No test running</div>
<div id="prompt">Press the node's button now</div></div>
</section>
<section class="wide" id="attention"><h2>What needs attention</h2><p class="ok">No test yet.</p></section>
<section class="wide"><h2>Message log</h2><pre id="log"></pre></section>
<section class="wide"><h2>Reports and views</h2>
<nav class="cmds"><button data-view="map">Map</button><button data-view="report">HTML report</button>
<button data-view="runs">Runs</button><button data-view="history">History</button><button data-view="compare">Compare</button>
<a href="/reports/latest.txt" target="_blank">Text</a> <a href="/reports/latest.txt?download=1">(download)</a>
<a href="/reports/latest.json" target="_blank">JSON</a> <a href="/reports/latest.json?download=1">(download)</a>
<a href="/reports/latest.html" target="_blank">HTML</a> <a href="/reports/latest.html?download=1">(download)</a></nav>
<div class="cmds" id="viewArgs"></div><div id="view">Pick a view.</div></section>
</main>
<script src="/app.js"></script>
</body></html>
)KT";

// The dashboard's client. Server-sent events keep the node map, log, status, progress and running
// command current, and opening the connection reloads the log and attention list. drawNodes
// coalesces redraws: it arms both an animation frame and a 100 ms timer, and whichever fires first
// draws and clears drawPending, so the other does nothing. The log drops whole oldest batches
// while the remaining lines still number 600 or more, so batches of 300, 300 and 100 are all kept.
// Progress at node 3 of 10, round 2 of 4, is 100 × (2 + 0.25) / 10, shown as 23. A 202 reply marks
// its command running.
const char* const SCRIPT = R"KT('use strict';
const $ = (id) => document.getElementById(id);
const nodes = new Map();
let running = '';
let lastView = '';
let mapWhich = 'both';
const esc = (t) => String(t).replace(/[&<>"']/g, (c) => ({'&':'&amp;','<':'&lt;','>':'&gt;','"':'&quot;',"'":'&#39;'}[c]));
const clock = (s) => s == null ? '?' : Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');

// Redrawn at most once a frame however many node events arrive (a hidden page, whose frames
// wait, within 100 ms); the filter matches the row's ID, type, category and "LR" (every word
// of it, in any order).
let drawPending = false;
function drawNodes() {
  if (drawPending) return;
  drawPending = true;
  const run = () => { if (drawPending) drawNodesNow(); };
  requestAnimationFrame(run);
  setTimeout(run, 100);
}
const nodeText = (n) => (String(n.id).padStart(n.longRange ? 4 : 3, '0') + ' ' + n.type + ' ' + (n.category || '') +
  (n.longRange ? ' lr' : '')).toLowerCase();
function drawNodesNow() {
  drawPending = false;
  const all = [...nodes.values()].sort((a, b) => a.id - b.id);
  const counts = {GREEN: 0, YELLOW: 0, RED: 0, FAILED: 0};
  for (const n of all) if (n.category in counts) counts[n.category]++;
  const words = $('nodeFilter').value.toLowerCase().split(/\s+/).filter((w) => w);
  const rows = words.length ? all.filter((n) => { const t = nodeText(n); return words.every((w) => t.includes(w)); }) : all;
  $('nodeShown').textContent = words.length ? rows.length + ' of ' + all.length + ' shown' : '';
  $('nodes').innerHTML = rows.map((n) => {
    return '<tr class="' + esc(n.category) + '" id="node-' + n.id + '"><td>' + String(n.id).padStart(n.longRange ? 4 : 3, '0') +
      '</td><td>' + esc(n.type) + (n.longRange ? ' <span class="lr">LR</span>' : '') + '</td><td>' + (n.listening ? 'yes' : 'no') + '</td><td><span class="icon"></span>' +
      esc(n.category || '-') + '</td><td>' + (n.nh == null ? '' : n.nh) + '</td></tr>';
  }).join('');
  $('counts').innerHTML = Object.entries(counts).map(([k, v]) => '<span class="' + k + '" data-count="' + k + '">' +
    '<span class="icon"></span>' + k + ' ' + v + '</span>').join('');
}
async function getJson(url) {
  const res = await fetch(url, {credentials: 'same-origin'});
  return res.json();
}
// The log keeps its last LOG_KEPT lines or a little more: one text node per batch of lines.
const LOG_KEPT = 600;
let logLines = 0;
const logPieces = [];
async function loadLog() {
  const body = await getJson('/api/log?last=300');
  $('log').textContent = '';
  logLines = 0;
  logPieces.length = 0;
  addLines(body.lines);
  $('log').scrollTop = $('log').scrollHeight;
}
function addLines(lines) {
  if (!lines.length) return;
  const log = $('log');
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const shown = lines.length > LOG_KEPT ? lines.slice(-LOG_KEPT) : lines;
  const piece = document.createTextNode(shown.join('\n') + '\n');
  log.appendChild(piece);
  logPieces.push({piece, count: shown.length});
  logLines += shown.length;
  while (logPieces.length > 1 && logLines - logPieces[0].count >= LOG_KEPT) {
    const first = logPieces.shift();
    logLines -= first.count;
    log.removeChild(first.piece);
  }
  if (atEnd) log.scrollTop = log.scrollHeight;
}
function showStatus(s) {
  $('portLost').style.display = s.portLost ? 'block' : 'none';
  document.body.dataset.portLost = s.portLost ? '1' : '0';
  showRunning(s.command);
  document.querySelectorAll('.sim').forEach((e) => { e.style.display = s.simulating ? '' : 'none'; });
}
function showRunning(name) {
  running = name || '';
  $('running').textContent = running ? 'running: ' + running : 'idle';
  document.body.dataset.running = running;
  document.querySelectorAll('button[data-cmd]').forEach((b) => { b.disabled = !!running && !b.dataset.free; });
  if (!running) $('prompt').style.display = 'none';
}
function showProgress(p) {
  if (p.testing && p.phase === 'node-information') {
    $('bar').value = 0;
    $('progressText').textContent = 'Asking node ' + String(p.nodeId).padStart(3, '0') + ' for its node information (' +
      p.node + ' of ' + p.nodes + '), ' + clock(p.elapsedSeconds) + ' elapsed';
    document.body.dataset.progress = 'node-information';
  } else if (p.testing) {
    $('bar').value = Math.round(100 * ((p.node - 1) + (p.round - 1) / p.rounds) / p.nodes);
    $('progressText').textContent = 'Node ' + p.node + ' of ' + p.nodes + ' (' + String(p.nodeId).padStart(3, '0') +
      '), round ' + p.round + ' of ' + p.rounds + ', ' + clock(p.elapsedSeconds) + ' elapsed, ' +
      (p.leftSeconds == null ? 'time left: estimating' : 'about ' + clock(p.leftSeconds) + ' left');
    document.body.dataset.progress = p.node + '/' + p.nodes;
  } else {
    $('bar').value = 0;
    $('progressText').textContent = p.text || 'No test running';
  }
  const inclusion = running === 'add-node' || running === 'remove-node';
  $('prompt').style.display = p.waitingForButton && inclusion ? 'block' : 'none';
}
async function command(name, args, confirmed) {
  const body = {command: name, args: args};
  if (confirmed) body.confirm = true;
  const res = await fetch('/api/commands', {method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
  const reply = await res.json();
  $('result').textContent = (res.ok ? '' : res.status + ': ') + (reply.message || reply.error || '');
  if (res.status === 202) showRunning(name);
}
document.querySelectorAll('button[data-cmd]').forEach((b) => b.addEventListener('click', () => {
  const args = [];
  for (const spec of (b.dataset.args || '').split(',').filter((s) => s)) {
    const optional = spec.endsWith('?');
    const value = $(spec.replace('?', '')).value.trim();
    if (value === '' && optional) continue;
    args.push(Number(value));
  }
  if (b.dataset.confirm && !confirm(b.textContent + ': the node is removed from the network. Go on?')) return;
  command(b.dataset.cmd, args, !!b.dataset.confirm);
}));
$('stop').addEventListener('click', () => command('stop', []));

// At phone width each row stacks its cells, each named by its column.
// A cell is text (escaped here) or {html}, made by the caller from escaped parts.
function table(head, rows) {
  return '<table class="stack"><thead><tr>' + head.map((h) => '<th>' + esc(h) + '</th>').join('') + '</tr></thead><tbody>' +
    rows.map((r) => '<tr>' + r.map((c, i) => '<td data-label="' + esc(head[i]) + '">' +
      (c != null && c.html != null ? c.html : esc(c == null ? '' : c)) + '</td>').join('') + '</tr>').join('') +
    '</tbody></table>';
}
// The run's own page (runs stored before keys were kept have none).
const runLink = (r) => r.key ? {html: '<a href="/runs/' + encodeURIComponent(r.key) + '" target="_blank">' + esc(r.id) + '</a>'} : r.id;
// Local time, 24-hour: 2026-12-17 14:05:09.
const two = (n) => String(n).padStart(2, '0');
const when = (t) => {
  if (!t) return '';
  const d = new Date(t * 1000);
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' + two(d.getHours()) + ':' +
    two(d.getMinutes()) + ':' + two(d.getSeconds());
};
// What a run found: a health test's categories, a sweep's own counts.
function runResult(r) {
  const s = r.sweep;
  if (r.kind === 'ping' && s) return s.answered + ' answered, ' + s.failed + ' failed';
  if (r.kind === 'version' && s) return s.reported + ' reported, ' + s.silent + ' sent but silent, ' + s.failed + ' failed';
  if (r.kind === 'health') return 'GREEN ' + r.green + ', YELLOW ' + r.yellow + ', RED ' + r.red + ', FAILED ' + r.failed;
  return '';
}
const runNodes = (r) => r.sweep ? r.sweep.nodes : r.kind === 'health' ? r.nodes : '';
async function loadAttention() {
  const body = await getJson('/api/attention');
  const box = $('attention');
  if (body.report === false) { box.innerHTML = '<h2>What needs attention</h2><p class="ok">No test yet.</p>'; return; }
  const cat = (c) => '<span class="cat ' + esc(c) + '">' + esc(c || 'not rated') + '</span>';
  const node = (n) => String(n.node).padStart(n.longRange ? 4 : 3, '0');
  let html = '<h2>What needs attention</h2>';
  if (!body.tested) html += '<p class="ok">The last report holds no tested node.</p>';
  else if (!body.groups.length) html += '<p class="ok">Every tested node is GREEN: nothing needs attention.</p>';
  else html += '<ol>' + body.groups.map((g) => {
    if (!g.cause) {
      const n = g.nodes[0];
      return '<li data-nodes="' + node(n) + '">Node ' + node(n) + (n.longRange ? ' LR ' : ' ') + cat(n.category) + ' (' + esc(n.name) + ')' +
        (n.why ? ': ' + esc(n.why) : '') + '.<br><span class="todo">' + esc(g.advice) + '</span></li>';
    }
    return '<li class="shared" data-nodes="' + g.nodes.map(node).join(' ') + '">' + cat(g.category) + ' ' + g.nodes.length +
      ' nodes share a cause: ' + esc(g.cause) + '.<br>' + g.nodes.map((n) => 'Node ' + node(n) + ' ' + cat(n.category)).join(', ') +
      '<br><span class="todo">' + esc(g.advice) + '</span></li>';
  }).join('') + '</ol>';
  box.innerHTML = html;
}
async function showView(view) {
  lastView = view;
  document.querySelectorAll('nav button').forEach((b) => b.classList.toggle('on', b.dataset.view === view));
  const v = $('view');
  $('viewArgs').innerHTML = '';
  if (view === 'map') {
    // A phone shows the map at its own size, to be panned: scaled to the width its labels are too small.
    const actual = window.innerWidth < 760;
    // With Long Range nodes: the classic mesh, the star or both side by side.
    const lr = [...nodes.values()].some((n) => n.longRange);
    $('viewArgs').innerHTML = '<button id="mapSize">' + (actual ? 'Fit to width' : 'Actual size') + '</button>' +
      (lr ? ' <label>Show <select id="mapWhich"><option value="both">classic and Long Range</option>' +
        '<option value="classic">classic mesh</option><option value="lr">Long Range star</option></select></label>' : '');
    v.innerHTML = '<div id="mapBox"' + (actual ? ' class="actual"' : '') + '><img alt="network map" src="/reports/map.svg?' +
      (lr ? 'view=' + mapWhich + '&' : '') + Date.now() + '"></div>';
    if (lr) {
      $('mapWhich').value = mapWhich;
      $('mapWhich').addEventListener('change', () => { mapWhich = $('mapWhich').value; showView('map'); });
    }
    $('mapSize').addEventListener('click', () => {
      const on = $('mapBox').classList.toggle('actual');
      $('mapSize').textContent = on ? 'Fit to width' : 'Actual size';
    });
  }
  if (view === 'report') v.innerHTML = '<iframe title="HTML report" src="/reports/latest.html"></iframe>';
  if (view === 'runs') {
    const body = await getJson('/api/runs');
    v.innerHTML = body.error ? esc(body.error) : table(['Run', 'Kind', 'Mode', 'Started', 'Ending', 'Nodes', 'Result'],
      body.runs.map((r) => [runLink(r), r.kind, r.mode, when(r.startedAt), r.ending, runNodes(r), runResult(r)]));
  }
  if (view === 'history') {
    $('viewArgs').innerHTML = 'node <input id="hNode" type="number" min="1" max="232" value="2"> <button id="hGo">Show</button>';
    const go = async () => {
      const body = await getJson('/api/nodes/' + Number($('hNode').value) + '/history');
      v.innerHTML = body.error ? esc(body.error) : table(['Run', 'Started', 'Mode', 'NH', 'Category', 'PER', 'Latency', 'Route'],
        body.history.map((h) => [h.runId, when(h.startedAt), h.mode, h.nh, h.category, h.per, Math.round(h.avgLatency), h.route]));
    };
    $('hGo').addEventListener('click', go);
    go();
  }
  if (view === 'compare') {
    $('viewArgs').innerHTML = 'run A <input id="cA" type="number" min="1"> run B <input id="cB" type="number" min="1"> <button id="cGo">Compare</button>';
    const go = async () => {
      const q = [['a', $('cA').value], ['b', $('cB').value]].filter(([, x]) => x).map(([k, x]) => k + '=' + Number(x)).join('&');
      const body = await getJson('/api/compare?' + q);
      v.innerHTML = body.error ? esc(body.error) : '<p>Run ' + body.a.id + ' to run ' + body.b.id + '</p>' +
        table(['Node', 'NH A', 'Category A', 'NH B', 'Category B'], body.nodes.map((n) => [n.node,
          n.a && n.a.nh, n.a && n.a.category, n.b && n.b.nh, n.b && n.b.category])) +
        '<pre>' + esc(body.lines.join('\n')) + '</pre>';
    };
    $('cGo').addEventListener('click', go);
    go();
  }
}
document.querySelectorAll('nav button').forEach((b) => b.addEventListener('click', () => showView(b.dataset.view)));
$('nodeFilter').addEventListener('input', drawNodes);

function connect() {
  // Gathered: each write carries its log lines in one event and only the last state of a node
  // or of the progress.
  const events = new EventSource('/api/events?batched=1');
  events.onopen = () => { $('conn').textContent = 'live'; loadLog(); loadAttention(); };
  events.onerror = () => { $('conn').textContent = 'connection to the tool lost, retrying'; };
  events.addEventListener('logs', (e) => addLines(JSON.parse(e.data).lines));
  events.addEventListener('log', (e) => addLines([JSON.parse(e.data).text]));
  events.addEventListener('node', (e) => { const n = JSON.parse(e.data); nodes.set(n.id, n); drawNodes(); });
  events.addEventListener('node-removed', (e) => { nodes.delete(JSON.parse(e.data).id); drawNodes(); });
  events.addEventListener('nodes', (e) => {
    nodes.clear();
    for (const n of JSON.parse(e.data).nodes) nodes.set(n.id, n);
    drawNodes();
  });
  events.addEventListener('status', (e) => showStatus(JSON.parse(e.data)));
  events.addEventListener('progress', (e) => showProgress(JSON.parse(e.data)));
  events.addEventListener('command', (e) => {
    const c = JSON.parse(e.data);
    showRunning(c.state === 'running' ? c.command : '');
    if (c.state === 'done') $('result').textContent = c.command + (c.ok ? ' finished' : ' failed');
    document.body.dataset.lastDone = c.state === 'done' ? c.command : '';
  });
  events.addEventListener('report', () => {
    loadAttention();
    if (lastView === 'map' || lastView === 'report' || lastView === 'runs') showView(lastView);
  });
}
connect();
)KT";

// The sign-in page posts its token field to /login. %WRONG% marks where WebPage_Login puts the
// wrong-token line, and it is the page's only placeholder. The page carries its own style rather
// than COMMON_STYLE.
const char* const LOGIN = R"KT(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>KelvraTools - sign in</title>
<style>body{font-family:system-ui,sans-serif;display:flex;justify-content:center;padding-top:12vh;background:#f4f5f7}
form{background:#fff;padding:20px;border-radius:6px;box-shadow:0 1px 3px #0003;max-width:420px}
input{width:100%;box-sizing:border-box;margin:8px 0;padding:6px;font-family:monospace}.wrong{color:#b3261e}</style></head>
<body><form method="post" action="/login"><h1>KelvraTools</h1>
<p>Enter the access token (printed when the tool first started; file <code>web-token</code> in its log folder).</p>
%WRONG%<input name="token" type="password" autocomplete="current-password" autofocus>
<button type="submit">Sign in</button></form></body></html>
)KT";

}  // namespace

// Returns the whole dashboard page. The reference stays valid for the program's run because it
// refers to a function-local static.
const std::string& WebPage_Dashboard()
{
  // Built on the first call only. C++ initializes a function-local static once, even when several
  // threads make the first call together, so later calls just return it. The head leaves the style
  // element open, so the order of the three parts must stay as it is.
  static const std::string page = std::string(DASHBOARD_HEAD) + COMMON_STYLE + DASHBOARD_REST;
  return page;
}

// Returns only the shared rules, for pages outside the dashboard that want the same header, table
// and category badge look. The pointer refers to a string literal with static storage, so it never
// dangles.
const char* WebPage_CommonStyle() { return COMMON_STYLE; }

// Returns the client script as a std::string, copied from the literal once on the first call under
// the same static rule as the dashboard.
const std::string& WebPage_Script()
{
  static const std::string script = SCRIPT;
  return script;
}

// When wrong is true, a red "That token is not right." paragraph appears above the token field;
// when it is false, the placeholder is removed and nothing takes its place.
std::string WebPage_Login(bool wrong)
{
  // Makes a fresh copy on each call, because the result depends on wrong and the literal itself is
  // shared.
  std::string page = LOGIN;
  // 7 is the length of %WRONG%, so exactly the placeholder is replaced, and only its first
  // occurrence.
  page.replace(page.find("%WRONG%"), 7, wrong ? "<p class=\"wrong\">That token is not right.</p>" : "");
  return page;
}
