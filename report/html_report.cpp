/*
 * Builds the network health report as one self-contained HTML page with the stylesheet and scripts
 * inline, and gives the same attention list as JSON. HtmlReport_Build appends the sections in a
 * fixed order into one pre-sized string: summary, changes since the previous test, map, node
 * table, Long Range table, node details, then the map script. The helpers in the anonymous
 * namespace each return or append one section, and all text from the network goes through
 * HtmlEscape. HtmlReport_Write draws the map SVG first, then builds and writes the page.
 * Report_WriteHtmlBeside then passes the result to a ready listener. Two pieces of process-wide
 * state are shared: a history provider, which is atomic, and a ready listener, which is guarded by
 * a mutex; both are set through the Report_Set* functions.
 */
#include "report/html_report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "health/health_links.h"
#include "health/powerlevel.h"
#include "health/rating.h"
#include "health/rating_long_range.h"
#include "health/report.h"
#include "health/summary.h"
#include "link/node_id.h"
#include "report/long_range_map.h"
#include "report/network_map.h"
#include "report/report_file.h"
#include "services/logging.h"

namespace {

// What the page holds for a node besides the map (its rows, details and map relations),
// generously: the page is reserved at once.
constexpr size_t HTML_ROOM_PER_NODE = 4096;

// Null means no history is looked up. The pointer is atomic so it can be set while a report is
// written on another thread; Report_WriteHtmlBeside loads it once per report.
std::atomic<ReportHistoryProvider> historyProvider{nullptr};
// Held both by Report_SetReadyListener and around the listener call in Report_WriteHtmlBeside, so
// the listener is never replaced while it runs; for the same reason, the listener must not set a
// listener itself.
std::mutex listenerLock;
ReportReadyListener readyListener;

// Formats a single double into a 64-byte buffer, and snprintf truncates anything longer. For
// example, Fmt("%.0f ms", 12.6) gives "13 ms".
std::string Fmt(const char* format, double value)
{
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Num(long value) { return std::to_string(value); }

const char* STYLE = R"CSS(
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;margin:0 auto;max-width:72rem;padding:1rem;color:#212121;line-height:1.4}
h1{font-size:1.6rem;margin:.2rem 0}h2{border-bottom:2px solid #e0e0e0;padding-bottom:.2rem;margin-top:2rem}
.sub{color:#616161;margin:0}
.counts{display:flex;flex-wrap:wrap;gap:.5rem;list-style:none;padding:0}
.counts li{padding:.4rem .8rem;border-radius:.4rem;font-weight:600;border:1px solid #bdbdbd}
.cat-GREEN{background:#c8e6c9}.cat-YELLOW{background:#fff3c4}.cat-RED{background:#ffcdd2}.cat-FAILED{background:#cfcfcf}.cat-none{background:#fafafa}
.attention li{margin:.4rem 0}.todo{color:#424242;font-style:italic}
.ok{background:#e8f5e9;padding:.6rem;border-radius:.4rem}
table{border-collapse:collapse;margin:.5rem 0;font-size:.92rem}th,td{border:1px solid #e0e0e0;padding:.25rem .5rem;text-align:left;vertical-align:top}
th{background:#f5f5f5}td.num{text-align:right}
.map{overflow:auto;border:1px solid #e0e0e0;border-radius:.4rem;background:#fff}
.map svg{max-width:100%;height:auto}
#show-neighbors:not(:checked)~.map .neighbor{display:none}
.map .dim{opacity:.15}
#map-info:empty{display:none}
#map-info{white-space:pre-line;background:#f5f5f5;padding:.4rem;border-radius:.4rem}
.legend{font-size:.9rem;color:#424242}
article{border:1px solid #e0e0e0;border-radius:.4rem;padding:.5rem 1rem;margin:1rem 0}
article:target{border-color:#1a237e;box-shadow:0 0 0 2px #9fa8da}
.why{margin:.3rem 0}.rounds li{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.88rem}
.spark{vertical-align:middle}
@media print{.map{overflow:visible}#map-controls,#map-info{display:none}}
)CSS";

// Clicking a node in the map dims what is neither its neighbour nor on its
// route and shows its figures (a tap has no tooltip); without JavaScript the
// node links to its details.
const char* SCRIPT = R"JS(
(function(){
  var data=document.getElementById('map-relations');
  var map=document.querySelector('.map svg');
  var info=document.getElementById('map-info');
  if(!data||!map||!info)return;
  var rel=JSON.parse(data.textContent);
  var all=map.querySelectorAll('g.node,g.edge');
  function clear(){for(var i=0;i<all.length;i++)all[i].classList.remove('dim');}
  map.addEventListener('click',function(ev){
    var g=ev.target.closest('g.node');
    if(!g){clear();info.textContent='';return;}
    var r=rel[g.id];if(!r)return;
    ev.preventDefault();
    var keep={};keep[g.id]=1;for(var i=0;i<r.keep.length;i++)keep[r.keep[i]]=1;
    for(var j=0;j<all.length;j++){if(keep[all[j].id])all[j].classList.remove('dim');else all[j].classList.add('dim');}
    info.textContent=r.text;
    var a=document.createElement('a');a.href='#node-'+r.id;a.textContent=' Details';info.appendChild(a);
  });
  document.documentElement.classList.add('map-ready');
})();
)JS";

// A click (or Enter) on a header of the Long Range table sorts it by that column, again
// the other way; without JavaScript the table stays worst first.
const char* LONG_RANGE_SORT_SCRIPT = R"JS(
(function(){
  var table=document.getElementById('lr-table');
  if(!table||!table.tHead||!table.tBodies.length)return;
  var heads=table.tHead.rows[0].cells,body=table.tBodies[0];
  function key(td){
    var v=td.getAttribute('data-v'),t=td.textContent;
    if(v!==null)return parseFloat(v);
    return t.trim()!==''&&isFinite(t)?parseFloat(t):t;
  }
  function sortBy(column){
    var th=heads[column],up=th.getAttribute('aria-sort')!=='ascending';
    for(var i=0;i<heads.length;i++)heads[i].removeAttribute('aria-sort');
    th.setAttribute('aria-sort',up?'ascending':'descending');
    var rows=Array.prototype.slice.call(body.rows);
    rows.sort(function(a,b){
      var x=key(a.cells[column]),y=key(b.cells[column]);
      var c=typeof x==='number'&&typeof y==='number'?x-y:String(x).localeCompare(String(y));
      return up?c:-c;
    });
    var f=document.createDocumentFragment();
    for(var j=0;j<rows.length;j++)f.appendChild(rows[j]);
    body.appendChild(f);
  }
  Array.prototype.forEach.call(heads,function(th,column){
    th.className='sort';th.tabIndex=0;th.title='Sort by this column';
    th.addEventListener('click',function(){sortBy(column);});
    th.addEventListener('keydown',function(e){if(e.key==='Enter'||e.key===' '){e.preventDefault();sortBy(column);}});
  });
})();
)JS";

// An empty category (an untested node) becomes cat-none. Any other category is used as the class
// suffix, so "RED" becomes cat-RED, matching STYLE.
std::string CategoryCss(const std::string& category) { return category.empty() ? "cat-none" : "cat-" + category; }

// Only tested nodes have a details entry to link to.
std::string NodeRef(const ReportNode& node)
{
  if (!node.tested) return "Node " + NodeIdText(node.nodeId);
  // The anchor "#node-<id>" matches the article id that NodeDetails writes.
  return "<a href=\"#node-" + NodeIdText(node.nodeId) + "\">Node " + NodeIdText(node.nodeId) + "</a>";
}

std::string RouteText(const ReportNetwork& network, const ReportNode& node)
{
  // Without a route, an unreachable node is reported as unreachable, and any other node as having
  // no route found.
  if (!node.hasRoute) return node.unreachable ? "none (unreachable)" : "none found";
  std::string text;
  // Joins the ids returned by NetworkMap_RouteChain with arrows; the first id gets no separator.
  for (uint8_t hop : NetworkMap_RouteChain(network, node)) text += (text.empty() ? "" : " &rarr; ") + NodeIdText(hop);
  // Hops are repeaters plus one. Two repeaters read "(3 hops, …)", and no repeater reads "(1 hop,
  // …)".
  const int repeaters = LastWorkingRouteHops(node.route);
  text += " (" + Num(repeaters + 1) + (repeaters == 0 ? " hop, " : " hops, ") +
          LastWorkingRouteSpeedText(node.route.speed) + ")";
  return text;
}

// What the installer can do about a node that needs attention.
std::string Advice(const ReportNode& node)
{
  // Unreachable or FAILED wins over any evidence from the rounds.
  if (node.unreachable || node.category == HEALTH_CATEGORY_FAILED)
    return "Check that it has power and is within range; if it was taken away, remove it from the network "
           "(Remove Fail Node).";
  // Only measured rounds are scanned. The advice follows a fixed precedence: lost frames, then a
  // weak link, then route changes, whatever mix the rounds show.
  bool lost = false, changes = false, link = false;
  for (const RoundExplanation& r : node.explanation.rounds) {
    if (!r.measured) continue;
    lost = lost || r.per > 0;
    // Route changes count only in a round that lost no frames and changed route at least twice.
    changes = changes || (r.per == 0 && r.rc >= 2);
    // A link counts as weak when its power check failed yet the round was still rated NH 8 or
    // more.
    link = link || (r.powerCheck == HEALTH_POWER_CHECK_FAILED && r.ratedNh >= 8);
  }
  if (lost)
    return "Frames are lost on the way: add a mains-powered repeater between it and the controller, or move it "
           "closer; then test the node again.";
  if (link)
    return "The link works with little margin: a repeater near that link, or moving one of its ends, makes it "
           "reliable.";
  if (changes) return "Its route keeps changing: run a rediscovery, then test the node again.";
  return "Test the node again; if it stays below GREEN, check its placement.";
}

// What to do about a Long Range node below GREEN: it reaches the controller directly.
std::string LongRangeAdvice(const ReportLongRangeNode& node)
{
  // FAILED comes first, then lost frames. Any other node below GREEN gets the weak-margin advice.
  if (node.category == HEALTH_CATEGORY_FAILED)
    return "Check that it has power and is within range; if it was taken away, remove it from the network "
           "(Remove Fail Node).";
  if (node.per > 0)
    return "Frames are lost on its direct link: move it, or the controller's stick (a USB extension cable), to "
           "clear the way between them; then test the node again.";
  return "One direction of its direct link has little margin: move it, or the controller's stick, to clear the "
         "way between them; then test the node again.";
}

// The directions of a Long Range node's link below the weak-margin bound.
std::vector<std::string> LongRangeWeakDirections(const ReportLongRangeNode& node)
{
  std::vector<std::string> weak;
  // A direction is listed only when its margin was measured and lies below
  // HEALTH_LR_WEAK_MARGIN_DB. A forward margin of 6 dB under that bound reads "forward margin 6 dB
  // (we hear the node weakly)".
  if (node.haveForward && node.forwardMarginDb < HEALTH_LR_WEAK_MARGIN_DB)
    weak.push_back("forward margin " + std::to_string(node.forwardMarginDb) + " dB (we hear the node weakly)");
  if (node.haveReverse && node.reverseMarginDb < HEALTH_LR_WEAK_MARGIN_DB)
    weak.push_back("reverse margin " + std::to_string(node.reverseMarginDb) + " dB (the node hears us weakly)");
  return weak;
}

// The four category chips always appear, even at zero. The "not tested" chip appears only when at
// least one node is untested.
std::string Counts(const ReportNetwork& network)
{
  const CategoryCounts c = ReportNetwork_Counts(network);
  std::string html = "<ul class=\"counts\">";
  html += "<li class=\"cat-GREEN\">" + Num(c.green) + " GREEN</li>";
  html += "<li class=\"cat-YELLOW\">" + Num(c.yellow) + " YELLOW</li>";
  html += "<li class=\"cat-RED\">" + Num(c.red) + " RED</li>";
  html += "<li class=\"cat-FAILED\">" + Num(c.failed) + " FAILED</li>";
  if (c.untested > 0) html += "<li class=\"cat-none\">" + Num(c.untested) + " not tested</li>";
  return html + "</ul>\n";
}

// Lower means worse: FAILED 0, RED 1, YELLOW 2, and anything else (GREEN or an untested empty
// category) 3. Callers treat below 3 as needing attention, and 1 or less as a bad repeater.
int Severity(const ReportNode& node)
{
  if (node.category == HEALTH_CATEGORY_FAILED) return 0;
  if (node.category == HEALTH_CATEGORY_RED) return 1;
  if (node.category == HEALTH_CATEGORY_YELLOW) return 2;
  return 3;
}

// With --links both: the weaker direction of each link of the node's route that fails or
// holds only at normal power (from its explanation, which the store gives back too).
std::vector<std::string> WeakDirections(const ReportNode& node)
{
  // Rebuilds LinkMarginResult values from the stored explanation (from, to, known, holdsTo), so
  // LinkMargin_WeakDirections can work from the explanation alone. Other fields of each result
  // keep their defaults.
  std::vector<LinkMarginResult> directions;
  for (const LinkMarginExplanation& m : node.explanation.margins) {
    LinkMarginResult r;
    r.from = m.from;
    r.to = m.to;
    r.known = m.known;
    r.holdsTo = m.holdsTo;
    directions.push_back(r);
  }
  return LinkMargin_WeakDirections(directions);
}

// "Node 005: link 005->001 holds only at normal power", a line each, within an entry.
std::string WeakDirectionLines(const ReportNode& node)
{
  // Each weak direction becomes a line break plus a span. With none, the result is empty, so
  // callers can append it without checking.
  std::string html;
  for (const std::string& direction : WeakDirections(node))
    html +=
        "<br><span class=\"direction\">Node " + FormatNodeId(node.nodeId) + ": " + HtmlEscape(direction) + "</span>";
  return html;
}

// What each node that needs attention may share with others (health/summary.h groups them).
std::vector<AttentionFacts> AttentionFactsOf(const ReportNetwork& network,
                                             const std::vector<const ReportNode*>& attention)
{
  // Gives one facts record per attention node, in the order of the input list, for
  // NetworkHealth_GroupAttention to group.
  std::vector<AttentionFacts> all;
  for (const ReportNode* node : attention) {
    AttentionFacts facts;
    facts.nodeId = node->nodeId;
    facts.severity = Severity(*node);
    for (const PowerLevelTestResult& link : node->linkChecks) {
      // A check passes only with a success status and every frame acknowledged, so 9 of 10
      // acknowledged counts as failed.
      const bool passed =
          link.status == POWERLEVEL_TEST_NODE_REPORT_ZW_TEST_SUCCES && link.acknowledged == link.frames;
      // Checks whose source is 0 are left out of the failed links.
      if (link.source != 0 && !passed) facts.failedLinks.push_back({link.source, link.destination});
    }
    if (node->hasRoute)
      for (uint8_t repeater : node->route.repeaters) {
        // A repeater id of 0 is not looked up. A repeater counts as bad only when it was tested
        // and is RED or FAILED; an untested repeater never counts.
        const ReportNode* hop = repeater != 0 ? network.Find(repeater) : nullptr;
        if (hop != nullptr && hop->tested && Severity(*hop) <= 1) facts.badRepeaters.push_back(repeater);
      }
    for (const SignalExplanation& link : node->explanation.signal)
      if (link.noiseAt != 0 && facts.noiseAt == 0) {
        facts.noiseAt = link.noiseAt;
        facts.noiseDbm = link.noiseDbm;
      }
    all.push_back(facts);
  }
  return all;
}

std::string Summary(const ReportNetwork& network)
{
  // The section opens with the category chips, whatever follows.
  std::string html = "<section id=\"summary\"><h2>Summary</h2>\n" + Counts(network);
  std::vector<const ReportNode*> attention;
  // Selects tested nodes below GREEN, the same as NeedAttention. The stable sort keeps the
  // network's node order within each severity.
  for (const ReportNode& node : network.nodes)
    if (node.tested && Severity(node) < 3) attention.push_back(&node);
  std::stable_sort(attention.begin(), attention.end(),
                   [](const ReportNode* a, const ReportNode* b) { return Severity(*a) < Severity(*b); });
  // Any Long Range node counts as tested here, so a network of only Long Range nodes never shows
  // the "no tested node" line.
  bool anyTested = !network.longRange.empty();
  for (const ReportNode& node : network.nodes) anyTested = anyTested || node.tested;
  const bool longRangeAttention =
      std::any_of(network.longRange.begin(), network.longRange.end(),
                  [](const ReportLongRangeNode& n) { return n.category != HEALTH_CATEGORY_GREEN; });
  // Four outcomes: nothing tested, everything GREEN, classic nodes all GREEN but some Long Range
  // node below it, or the grouped list. In the third case the Long Range list below still appears.
  if (!anyTested) {
    html += "<p class=\"ok\">This report holds no tested node.</p>\n";
  } else if (attention.empty() && !longRangeAttention) {
    html += "<p class=\"ok\">Every tested node is GREEN: nothing needs attention.</p>\n";
  } else if (attention.empty()) {
    html += "<p class=\"ok\">Every tested classic node is GREEN.</p>\n";
  } else {
    html += "<h3>What needs attention</h3>\n<ol class=\"attention\">\n";
    // The first id of each group is taken as its worst node. That node's category and advice head
    // a shared entry.
    for (const AttentionGroup& group : NetworkHealth_GroupAttention(AttentionFactsOf(network, attention))) {
      const ReportNode* worst = network.Find(group.nodes.front());
      // A group whose first id is not in the network is skipped.
      if (worst == nullptr) continue;
      // An empty cause means a single-node entry: its summary, its weak directions and its own
      // advice.
      if (group.cause.empty()) {
        const ReportNode* node = worst;
        html += "<li>" + NodeRef(*node) + " <span class=\"" + CategoryCss(node->category) + "\">" +
                HtmlEscape(node->category) + "</span> (" + HtmlEscape(node->name) + ")";
        if (!node->explanation.summary.empty()) html += ": " + HtmlEscape(node->explanation.summary);
        html += "." + WeakDirectionLines(*node) + "<br><span class=\"todo\">" + HtmlEscape(Advice(*node)) +
                "</span></li>\n";
        continue;
      }
      // Nodes that share a cause: one entry, its nodes worst first.
      html += "<li class=\"shared\"><span class=\"" + CategoryCss(worst->category) + "\">" +
              HtmlEscape(worst->category) + "</span> " + Num(static_cast<int>(group.nodes.size())) +
              " nodes share a cause: " + HtmlEscape(group.cause) + ".<br>";
      // Ids not found in the network are left out of the list.
      for (size_t i = 0; i < group.nodes.size(); ++i)
        if (const ReportNode* node = network.Find(group.nodes[i]))
          html += (i == 0 ? "" : ", ") + NodeRef(*node) + " <span class=\"" + CategoryCss(node->category) + "\">" +
                  HtmlEscape(node->category) + "</span>";
      // The weak-direction lines of all the group's nodes follow the id list, then one advice line
      // taken from the worst node.
      for (uint8_t id : group.nodes)
        if (const ReportNode* node = network.Find(id)) html += WeakDirectionLines(*node);
      html += "<br><span class=\"todo\">" + HtmlEscape(Advice(*worst)) + "</span></li>\n";
    }
    html += "</ol>\n";
  }
  // Long Range nodes that are not GREEN, worst first (the list is kept in that order).
  std::string longRange;
  // Each entry links to the row id "lr-<id>" that LongRangeTable writes.
  for (const ReportLongRangeNode& node : network.longRange) {
    if (node.category == "GREEN") continue;
    longRange += "<li><a href=\"#lr-" + Num(node.nodeId) + "\">" + FormatNodeId(node.nodeId) +
                 " LR</a> <span class=\"" + CategoryCss(node.category) + "\">" + HtmlEscape(node.category) +
                 "</span>: " + HtmlEscape(node.explanation) + ".</li>\n";
  }
  // The heading appears only when at least one Long Range node is below GREEN.
  if (!longRange.empty())
    html += "<h3>Long Range nodes that need attention</h3>\n<ol class=\"attention\">\n" + longRange + "</ol>\n";
  return html + "</section>\n";
}

// The tested nodes that are not GREEN, worst first.
std::vector<const ReportNode*> NeedAttention(const ReportNetwork& network)
{
  // Uses the same rule and order as the selection in Summary, so Report_AttentionJson groups the
  // same nodes the page lists.
  std::vector<const ReportNode*> attention;
  for (const ReportNode& node : network.nodes)
    if (node.tested && Severity(node) < 3) attention.push_back(&node);
  std::stable_sort(attention.begin(), attention.end(),
                   [](const ReportNode* a, const ReportNode* b) { return Severity(*a) < Severity(*b); });
  return attention;
}

// A small NH-over-time chart: earlier tests, then this one.
std::string Sparkline(const std::vector<ReportHistoryPoint>& points, int32_t current)
{
  // The earlier NH values come first, then the current one, so the line always ends with this
  // test.
  std::vector<int32_t> values;
  for (const ReportHistoryPoint& p : points) values.push_back(p.nh);
  values.push_back(current);
  const int width = 120, height = 24;
  std::string path;
  for (size_t i = 0; i < values.size(); ++i) {
    // Points spread evenly from x 2 to 118 in the 120-wide box, and a single point sits at the
    // centre, 60. Three values land at 2, 60 and 118.
    const double x =
        values.size() == 1 ? width / 2.0 : 2 + (width - 4) * static_cast<double>(i) / (values.size() - 1);
    // NH is clamped to 0..10 and mapped from y 22 (NH 0) up to y 2 (NH 10). NH 5 gives 24 - 2 -
    // 20*5/10 = 12.
    const double y = height - 2 - (height - 4) * (values[i] < 0 ? 0 : values[i] > 10 ? 10 : values[i]) / 10.0;
    // The first point starts the SVG path with M; each later one adds an L segment.
    path += (i == 0 ? "M" : " L") + Fmt("%.1f", x) + "," + Fmt("%.1f", y);
  }
  // The title lists each earlier test's time and NH, then this test. It serves as both the
  // accessible label and the hover tooltip.
  std::string title = "NH over time:";
  for (const ReportHistoryPoint& p : points) title += " " + p.when + " " + Num(p.nh) + ";";
  title += " this test " + Num(current);
  return "<svg class=\"spark\" width=\"" + Num(width) + "\" height=\"" + Num(height) + "\" viewBox=\"0 0 " +
         Num(width) + " " + Num(height) + "\" role=\"img\" aria-label=\"" + HtmlEscape(title) + "\"><title>" +
         HtmlEscape(title) + "</title><path d=\"" + path +
         "\" fill=\"none\" stroke=\"#1a237e\" stroke-width=\"1.5\"/></svg>";
}

std::string Changes(const ReportNetwork& network, const ReportHistory* history)
{
  // Without a provider result or a previous test time, the whole section is left out.
  if (history == nullptr || history->previousTestWhen.empty()) return "";
  std::string html =
      "<section id=\"changes\"><h2>Since the last test (" + HtmlEscape(history->previousTestWhen) + ")</h2>\n";
  std::string rows;
  for (const ReportNode& node : network.nodes) {
    // Untested nodes have nothing to compare.
    if (!node.tested) continue;
    auto it = history->nodes.find(node.nodeId);
    // A node with no history, or an empty one, is shown as new with its current category only.
    if (it == history->nodes.end() || it->second.empty()) {
      rows += "<tr><td>" + NodeRef(node) + "</td><td colspan=\"2\">new in this test</td><td>" +
              HtmlEscape(node.category) + "</td><td></td></tr>\n";
      continue;
    }
    const ReportHistoryPoint& last = it->second.back();
    // A node is left out only when both NH and category match. A category change at equal NH still
    // gets a row, marked "same NH".
    if (last.nh == node.nh && last.category == node.category) continue;
    rows += "<tr><td>" + NodeRef(node) + "</td><td>" + HtmlEscape(last.category) + " " + Num(last.nh) + "</td><td>" +
            (node.nh > last.nh   ? "better"
             : node.nh < last.nh ? "worse"
                                 : "same NH") +
            "</td><td>" + HtmlEscape(node.category) + " " + Num(node.nh) + "</td><td>" +
            Sparkline(it->second, node.nh) + "</td></tr>\n";
  }
  // When every tested node matched its last test, one sentence replaces the table.
  if (rows.empty())
    html += "<p>No node changed its NH.</p>\n";
  else
    html +=
        "<table><thead><tr><th>Node</th><th>Then</th><th>Change</th><th>Now</th><th>NH over time</th></tr></thead>"
        "<tbody>\n" +
        rows + "</tbody></table>\n";
  return html + "</section>\n";
}

// Drops whatever comes before "<svg", such as an XML declaration, so the drawing can sit inside
// the HTML. Returns an empty string when there is no svg tag.
std::string InlineSvg(const std::string& svg)
{
  const size_t start = svg.find("<svg");
  return start == std::string::npos ? std::string() : svg.substr(start);
}

// Does the same as InlineSvg but appends straight onto the page, so the map is not copied into a
// second string first.
void AppendInlineSvg(std::string& html, const std::string& svg)
{
  const size_t start = svg.find("<svg");
  if (start != std::string::npos) html.append(svg, start, std::string::npos);
}

// Builds a JSON object keyed "node_<id>" for SCRIPT to read from #map-relations. On a click,
// SCRIPT looks up the clicked g element's id and keeps lit the elements whose ids are in keep. It
// writes the text into #map-info and adds a link to "#node-" plus the id field. Ids take effect
// only where the map's g.node and g.edge elements use the same names.
std::string MapRelations(const ReportNetwork& network)
{
  // element ids to keep lit per node: itself, its neighbours, its route, its link checks
  std::string json = "{";
  bool first = true;
  for (const ReportNode& node : network.nodes) {
    std::set<std::string> keep;
    for (uint8_t n : node.neighbors) {
      keep.insert("node_" + NodeIdText(n));
      // The smaller id comes first, so a neighbour pair gets one edge id, such as nb_003_007,
      // whichever end it is seen from.
      keep.insert("nb_" + NodeIdText(std::min(n, node.nodeId)) + "_" + NodeIdText(std::max(n, node.nodeId)));
    }
    const std::vector<uint8_t> chain = NetworkMap_RouteChain(network, node);
    // Lights every node on the route chain, plus a route edge for each consecutive pair in chain
    // order.
    for (size_t i = 0; i < chain.size(); ++i) {
      keep.insert("node_" + NodeIdText(chain[i]));
      if (i > 0) keep.insert("route_" + NodeIdText(chain[i - 1]) + "_" + NodeIdText(chain[i]));
    }
    // Each power-level link check lights its check edge by source and destination.
    for (const PowerLevelTestResult& check : node.linkChecks)
      keep.insert("check_" + NodeIdText(check.source) + "_" + NodeIdText(check.destination));
    // The text is built raw here and escaped for JSON below.
    std::string text = "Node " + NodeIdText(node.nodeId) + " " + node.name + " (" + MapNodeRoleText(node.role) + ")";
    if (node.tested) {
      // Tested nodes add their NH, losses and route changes, plus the explanation summary when
      // there is one.
      text += "\nNH " + Num(node.nh) + " " + node.category + ", " + Num(node.per) + " of " + Num(node.tries) +
              " frames lost, " + Num(node.rc) + " route changes";
      if (!node.explanation.summary.empty()) text += "\n" + node.explanation.summary;
    }
    std::string keepList;
    // A std::set holds keep, so its ids are unique and sorted. They are quoted without escaping,
    // since each is built from NodeIdText and fixed prefixes.
    for (const std::string& id : keep) keepList += (keepList.empty() ? "\"" : ",\"") + id + "\"";
    // JSON string escaping of the text, then "<" escaped so that it cannot end the script element.
    std::string escaped;
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        escaped += '\\';
        escaped += static_cast<char>(c);
      } else if (c == '\n')
        escaped += "\\n";
      else if (c < 0x20) {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        escaped += u;
      } else if (c == '<')
        escaped += "\\u003c";
      else if (c == '>')
        escaped += "\\u003e";
      else if (c == '&')
        escaped += "\\u0026";
      else
        escaped += static_cast<char>(c);
    }
    // The id field is the bare node id; the script prefixes it with "#node-" to link to the
    // details article.
    json += std::string(first ? "" : ",") + "\"node_" + NodeIdText(node.nodeId) + "\":{\"id\":\"" +
            NodeIdText(node.nodeId) + "\",\"keep\":[" + keepList + "],\"text\":\"" + escaped + "\"}";
    first = false;
  }
  return json + "}";
}

// Shared by both map layouts, after the map and its info box.
const char* MAP_LEGEND =
    "<p class=\"legend\">Colour: NH category (green GREEN, yellow YELLOW, red RED, grey FAILED, white not "
    "tested). Shape: double circle controller, circle listening repeater, square listening non-repeating "
    "node, diamond FLiRS node, triangle battery node. Bold arrows: each node's last working route from the "
    "controller (hops and speed in the node). Thin dashed lines: neighbours from the routing table. Lines "
    "with a dot: power-level link checks with the frames acknowledged (green passed, red failed). A dashed "
    "red outline: no frame reached the node.</p>\n"
    "<p class=\"legend\">Route arrows where the stick reported signal strength: coloured by the lowest margin "
    "over the noise floor measured on that hop (teal good, 17 dB or more; orange marginal, 10-16 dB; crimson "
    "weak, below 10 dB). Dark blue: no margin known.</p>\n";

// With Long Range nodes: the classic mesh and the star, and a switch between classic, LR and
// both that works without JavaScript (radio buttons and :checked).
std::string MapSectionWithStar(const ReportNetwork& network, const std::string& svg)
{
  // The inline style shows one map div or both, depending on the checked radio button. It also
  // hides the neighbour checkbox in the Long Range-only view. The sibling selectors work only
  // because the radios and checkbox come before .map in the same parent.
  std::string html =
      "<style>#map-view-classic:checked~.map .map-lr,#map-view-lr:checked~.map .map-classic{display:none}"
      "#map-view-lr:checked~.neighbors-switch{display:none}.map-caption{font-weight:600;margin:.4rem .6rem 0}"
      "</style>\n";
  // The notice appears only when no node had neighbour data.
  if (!network.neighborDataKnown)
    html +=
        "<p>No neighbour links are shown: the controller's routing table lists no neighbours for these nodes "
        "(a rediscovery refreshes them).</p>\n";
  // Both drawings are copied in through InlineSvg. The classic mesh keeps the .map-classic wrapper
  // that the radio rules hide.
  html +=
      "Show: <input type=\"radio\" name=\"map-view\" id=\"map-view-both\" checked> <label "
      "for=\"map-view-both\">classic and Long Range</label>\n<input type=\"radio\" name=\"map-view\" "
      "id=\"map-view-classic\"> <label for=\"map-view-classic\">classic mesh</label>\n<input type=\"radio\" "
      "name=\"map-view\" id=\"map-view-lr\"> <label for=\"map-view-lr\">Long Range star</label>\n"
      "<input type=\"checkbox\" id=\"show-neighbors\" class=\"neighbors-switch\" checked> <label "
      "for=\"show-neighbors\" class=\"neighbors-switch\">Show neighbour links</label>\n<div class=\"map\">\n"
      "<div class=\"map-classic\"><p class=\"map-caption\">Classic mesh</p>\n" +
      InlineSvg(svg) + "</div>\n<div class=\"map-lr\"><p class=\"map-caption\">Long Range star</p>\n" +
      InlineSvg(LongRangeMap_Svg(network)) + "</div>\n</div>\n";
  html += "<p id=\"map-info\" aria-live=\"polite\"></p>\n";
  html += MAP_LEGEND;
  html +=
      "<p class=\"legend\">Long Range star: each LR node on a ring around the controller, the worst nearest "
      "to it; its spoke is coloured by the margin of its weaker direction (teal good, orange marginal, crimson "
      "weak, dark blue no figures; grey dashed FAILED). A node links to its row in the Long Range table.</p>\n";
  // A script element of type application/json is not run; MapRelations escaped "<", so the text
  // cannot close it early.
  html += "<script type=\"application/json\" id=\"map-relations\">" + MapRelations(network) + "</script>\n";
  // Closes the section that AppendMapSection opened.
  return html + "</section>\n";
}

// The map section, appended to the page in place: the map is most of the page.
void AppendMapSection(std::string& html, const ReportNetwork& network, const std::string& svg,
                      const std::string& mapError)
{
  html += "<section id=\"network-map\"><h2>Network map</h2>\n";
  // An empty SVG means the classic map could not be drawn, and mapError gives the reason. The Long
  // Range star is still drawn when there are Long Range nodes. With no #map-relations and no
  // #map-info, SCRIPT stops at once.
  if (svg.empty()) {
    html += "<p>The map could not be drawn: " + HtmlEscape(mapError) + "</p>\n";
    if (!network.longRange.empty())
      html += "<div class=\"map\">\n" + InlineSvg(LongRangeMap_Svg(network)) + "</div>\n";
    html += "</section>\n";
    return;
  }
  // With Long Range nodes, the star layout writes everything else, including the closing section
  // tag.
  if (!network.longRange.empty()) {
    html += MapSectionWithStar(network, svg);
    return;
  }
  if (!network.neighborDataKnown)
    html +=
        "<p>No neighbour links are shown: the controller's routing table lists no neighbours for these nodes "
        "(a rediscovery refreshes them).</p>\n";
  // The checkbox must come before the .map div for STYLE's #show-neighbors sibling rule to hide
  // neighbour lines.
  html +=
      "<input type=\"checkbox\" id=\"show-neighbors\" checked> <label for=\"show-neighbors\">Show neighbour "
      "links</label>\n<div class=\"map\">\n";
  // The map is appended in place, since it is most of the page.
  AppendInlineSvg(html, svg);
  html += "</div>\n";
  html += "<p id=\"map-info\" aria-live=\"polite\"></p>\n";
  html += MAP_LEGEND;
  html += "<script type=\"application/json\" id=\"map-relations\">" + MapRelations(network) + "</script>\n";
  html += "</section>\n";
}

// Every node gets a row, untested ones and the controller included. Both branches below fill the
// same six middle cells, so rows keep ten cells under the ten headings.
std::string NodeTable(const ReportNetwork& network)
{
  std::string html =
      "<section id=\"all-nodes\"><h2>All nodes</h2>\n<table><thead><tr><th>Node</th><th>Name</th>"
      "<th>Kind</th><th>NH</th><th>Category</th><th>Frames lost</th><th>Route changes</th>"
      "<th>Average latency</th><th>Route</th><th>Neighbours</th></tr></thead><tbody>\n";
  for (const ReportNode& node : network.nodes) {
    html += "<tr><td>" + NodeRef(node) + "</td><td>" + HtmlEscape(node.name) + "</td><td>" +
            HtmlEscape(MapNodeRoleText(node.role)) + "</td>";
    if (node.tested) {
      html += "<td class=\"num\">" + Num(node.nh) + "</td><td class=\"" + CategoryCss(node.category) + "\">" +
              HtmlEscape(node.category) + "</td><td class=\"num\">" + Num(node.per) + " of " + Num(node.tries) +
              "</td><td class=\"num\">" + Num(node.rc) + "</td><td class=\"num\">" +
              Fmt("%.0f ms", node.averageLatencyMs) + "</td><td>" + RouteText(network, node) + "</td>";
    } else {
      // An untested row names the controller as such; any other untested node reads "not tested".
      html += "<td></td><td class=\"cat-none\">" +
              std::string(node.role == MAP_ROLE_CONTROLLER ? "controller" : "not tested") +
              "</td><td></td><td></td><td></td><td></td>";
    }
    // The neighbour count cell is blank when the routing table gave no neighbours for the node,
    // rather than showing 0.
    html += "<td class=\"num\">" + (node.neighborsKnown ? Num(static_cast<long>(node.neighbors.size())) : "") +
            "</td></tr>\n";
  }
  return html + "</tbody></table>\n</section>\n";
}

// The Long Range nodes: direct links, rated by their own rule; worst first.
std::string LongRangeTable(const ReportNetwork& network)
{
  // Without Long Range nodes, the section, its style and its sort script are all left out.
  if (network.longRange.empty()) return "";
  std::string html =
      "<section id=\"long-range\"><h2>Long Range nodes</h2>\n<p>Direct to the controller (no routes or "
      "neighbours). Margin: median RSSI over the noise floor; forward: the controller hears the node, reverse: "
      "the node hears the controller. Worst first.</p>\n<style>#lr-table th.sort{cursor:pointer}"
      "#lr-table th[aria-sort=ascending]::after{content:\" \\25B2\"}"
      "#lr-table th[aria-sort=descending]::after{content:\" \\25BC\"}</style>\n"
      "<table id=\"lr-table\"><thead><tr><th>Node</th><th>NH</th>"
      "<th>Category</th><th>Frames lost</th><th>Average latency</th><th>Forward margin</th>"
      "<th>Reverse margin</th><th>Why</th></tr></thead><tbody>\n";
  // Reserves about 400 bytes per row, so the rows are appended without regrowing the string.
  html.reserve(html.size() + 400 * network.longRange.size());
  // data-v: the number a column sorts by (a missing margin below every measured one).
  auto margin = [](bool have, int db) {
    return "<td class=\"num\" data-v=\"" + (have ? Num(db) : std::string("-1000")) + "\">" +
           (have ? Num(db) + " dB" : std::string("none")) + "</td>";
  };
  // Rows follow the list's order, worst first, until a header is clicked. The category cell sorts
  // by NH rather than by its text. Latency sorts by one decimal while it shows none. The Why cell
  // has no data-v, so it sorts by text.
  for (const ReportLongRangeNode& node : network.longRange) {
    html += "<tr id=\"lr-" + Num(node.nodeId) + "\"><td data-v=\"" + Num(node.nodeId) + "\">" +
            FormatNodeId(node.nodeId) + " LR</td><td class=\"num\" data-v=\"" + Num(node.nh) + "\">" + Num(node.nh) +
            "</td><td class=\"" + CategoryCss(node.category) + "\" data-v=\"" + Num(node.nh) + "\">" +
            HtmlEscape(node.category) + "</td><td class=\"num\" data-v=\"" + Num(node.per) + "\">" + Num(node.per) +
            " of " + Num(node.tries) + "</td><td class=\"num\" data-v=\"" + Fmt("%.1f", node.averageLatencyMs) +
            "\">" + Fmt("%.0f ms", node.averageLatencyMs) + "</td>" + margin(node.haveForward, node.forwardMarginDb) +
            margin(node.haveReverse, node.reverseMarginDb) + "<td>" + HtmlEscape(node.explanation) + "</td></tr>\n";
  }
  // The sort script is placed after the table so the table exists when it runs. A first click,
  // Enter or Space sorts ascending, and each repeat flips the order. Numeric data-v values compare
  // as numbers; other cells compare with localeCompare.
  return html + "</tbody></table>\n<script>" + LONG_RANGE_SORT_SCRIPT + "</script>\n</section>\n";
}

std::string NodeDetails(const ReportNetwork& network, const ReportNode& node, const ReportHistory* history)
{
  // The article id "node-<id>" is the target of NodeRef, of the map info link, and of STYLE's
  // :target highlight.
  std::string html = "<article id=\"node-" + NodeIdText(node.nodeId) + "\"><h3>Node " + NodeIdText(node.nodeId) +
                     " &ndash; " + HtmlEscape(node.name) + "</h3>\n";
  html += "<p><span class=\"" + CategoryCss(node.category) + "\">NH " + Num(node.nh) + " " +
          HtmlEscape(node.category) + "</span> &middot; " + HtmlEscape(MapNodeRoleText(node.role));
  // A sparkline appears only when history holds earlier points for this node.
  if (history != nullptr) {
    auto it = history->nodes.find(node.nodeId);
    if (it != history->nodes.end() && !it->second.empty())
      html += " &middot; NH over time " + Sparkline(it->second, node.nh);
  }
  html += "</p>\n";
  if (!node.explanation.summary.empty())
    html += "<p class=\"why\">Why: " + HtmlEscape(node.explanation.summary) + ".</p>\n";
  html += "<ul class=\"rounds\">\n";
  // One line per round, then the line with the average.
  for (const RoundExplanation& r : node.explanation.rounds) html += "<li>" + HtmlEscape(r.text) + "</li>\n";
  html += "<li>" + HtmlEscape(node.explanation.average) + "</li>\n</ul>\n";
  if (!node.explanation.signal.empty()) {
    html += "<ul class=\"signal\">\n";
    for (const SignalExplanation& link : node.explanation.signal)
      html += "<li class=\"signal-" + std::string(SignalVerdictText(link.verdict)) + "\">" + HtmlEscape(link.text) +
              "</li>\n";
    html += "</ul>\n";
  }
  if (!node.explanation.margins.empty()) {
    html += "<ul class=\"margins\">\n";
    for (const LinkMarginExplanation& m : node.explanation.margins)
      html += std::string("<li class=\"margin-") + (m.weak ? "weak" : "ok") + "\">" + HtmlEscape(m.text) + "</li>\n";
    html += "</ul>\n";
  }
  html += "<p>Route of the last round: " + RouteText(network, node) + ". Frames lost " + Num(node.per) + " of " +
          Num(node.tries) + ", route changes " + Num(node.rc) + ". Latency average " +
          Fmt("%.0f", node.averageLatencyMs) + " ms";
  // Minimum and maximum latency are shown only when at least one frame got through. With all
  // frames lost they are left out.
  if (node.per < node.tries)
    html += ", minimum " + Num(node.minLatencyMs) + " ms, maximum " + Num(node.maxLatencyMs) + " ms";
  html += ".</p>\n";
  if (!node.linkChecks.empty()) {
    html +=
        "<table><thead><tr><th>Power-level link check</th><th>Power level</th><th>Acknowledged</th>"
        "<th>Result</th></tr></thead><tbody>\n";
    for (const PowerLevelTestResult& check : node.linkChecks)
      html += "<tr><td>" + NodeIdText(check.source) + " &rarr; " + NodeIdText(check.destination) +
              "</td><td class=\"num\">" + Num(check.powerLevel) + "</td><td class=\"num\">" +
              Num(check.acknowledged) + " of " + Num(check.frames) + "</td><td>" +
              HtmlEscape(PowerLevelStatusText(check.status)) + "</td></tr>\n";
    html += "</tbody></table>\n";
  }
  std::string neighbors;
  for (uint8_t n : node.neighbors) neighbors += (neighbors.empty() ? "" : ", ") + NodeIdText(n);
  // The percentage and its total of repeaters come from the node's own figures; "none reported"
  // replaces an empty list.
  html += "<p>Neighbours: " + (neighbors.empty() ? std::string("none reported") : neighbors) + " (" +
          Fmt("%.1f", node.neighborPercent) + "% of " + Num(node.neighborOutOf) + " repeaters).</p>\n";
  return html + "</article>\n";
}

}  // namespace

// Passing null turns history off for later reports.
void Report_SetHistoryProvider(ReportHistoryProvider provider) { historyProvider.store(provider); }

void Report_SetReadyListener(ReportReadyListener listener)
{
  std::lock_guard<std::mutex> lock(listenerLock);
  // Moved in under the lock, so Report_WriteHtmlBeside never calls a half-replaced listener.
  readyListener = std::move(listener);
}
ReportHistoryProvider Report_HistoryProvider() { return historyProvider.load(); }

const char* HtmlReport_Style() { return STYLE; }

// Escapes the five characters that matter in text and in quoted attribute values of either kind.
// All other bytes, UTF-8 included, pass unchanged. For example, a<"b" becomes a&lt;&quot;b&quot;.
std::string HtmlEscape(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string HtmlReport_Build(const ReportNetwork& network, const std::string& mapSvg, const ReportHistory* history,
                             const std::string& mapError)
{
  std::string html;
  // Room for the map and the rest at once: the page is not copied as it grows (pages of the
  // room it does not use are never touched).
  html.reserve(256 * 1024 + mapSvg.size() + HTML_ROOM_PER_NODE * (network.nodes.size() + network.longRange.size()));
  // An empty network title falls back to a fixed one, used in both the tab title and the header
  // line.
  const std::string title = network.title.empty() ? std::string("Z-Wave Network Health") : network.title;
  html +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      HtmlEscape(title) + "</title>\n<style>" + STYLE + "</style>\n</head>\n<body>\n";
  html += "<header><h1>Z-Wave network health</h1>\n<p class=\"sub\">" + HtmlEscape(title) + " &middot; home ID " +
          HtmlEscape(network.homeId) + " &middot; controller node " + NodeIdText(network.controllerNodeId) +
          "</p></header>\n";
  // Sections follow in a fixed order; Changes and LongRangeTable add nothing when they have
  // nothing to show.
  html += Summary(network);
  html += Changes(network, history);
  // Appended in place rather than returned, so the large map is written into the reserved page
  // once.
  AppendMapSection(html, network, mapSvg, mapError);
  html += NodeTable(network);
  html += LongRangeTable(network);
  html += "<section id=\"details\"><h2>Node details</h2>\n";
  // Only tested nodes get a details article, which is why NodeRef links only those.
  for (const ReportNode& node : network.nodes)
    if (node.tested) html += NodeDetails(network, node, history);
  html +=
      "</section>\n<footer><p class=\"sub\">NH is 0..10 per node: six rounds of ten test frames, each round rated "
      "from frames lost, route changes and neighbours, lowered to 6 or 7 when a link of its route fails the "
      "power-level check; the node's NH is the average of its rounds. GREEN 8-10, YELLOW 4-7, RED 1-3, "
      "FAILED 0.</p></footer>\n";
  // SCRIPT comes last, so the map, #map-info and #map-relations already exist when it runs.
  html += "<script>" + std::string(SCRIPT) + "</script>\n</body>\n</html>\n";
  return html;
}

bool HtmlReport_Write(const ReportNetwork& network, const ReportHistory* history, const std::string& path,
                      std::string& error)
{
  std::string mapError;
  // The map is drawn first. When it fails, svg is empty and mapError holds the reason the page
  // shows.
  const std::string svg = NetworkMap_Svg(network, &mapError);
  // Graphviz's graph and the routing are freed: their pages go back before the page is made.
  malloc_trim(0);
  const std::string html = HtmlReport_Build(network, svg, history, mapError);
  // The result and error of Report_WriteFile are passed straight back.
  return Report_WriteFile(path, html, error);
}

// Uses the same selection and grouping as the page's summary. "tested" counts the tested classic
// nodes plus every Long Range node; each group carries its cause, worst category, advice and
// nodes.
std::string Report_AttentionJson(const ReportNetwork& network)
{
  nlohmann::json groups = nlohmann::json::array();
  int tested = 0;
  for (const ReportNode& node : network.nodes) tested += node.tested ? 1 : 0;
  const std::vector<const ReportNode*> attention = NeedAttention(network);
  for (const AttentionGroup& group : NetworkHealth_GroupAttention(AttentionFactsOf(network, attention))) {
    const ReportNode* worst = network.Find(group.nodes.front());
    // A group whose first id is not in the network is skipped, as on the page.
    if (worst == nullptr) continue;
    nlohmann::json nodes = nlohmann::json::array();
    for (uint8_t id : group.nodes)
      if (const ReportNode* node = network.Find(id))
        nodes.push_back({{"node", node->nodeId},
                         {"category", node->category},
                         {"nh", node->nh},
                         {"name", node->name},
                         {"why", node->explanation.summary},
                         {"weakDirections", WeakDirections(*node)}});
    groups.push_back(
        {{"cause", group.cause}, {"category", worst->category}, {"advice", Advice(*worst)}, {"nodes", nodes}});
  }
  // Long Range nodes below GREEN after the classic ones, each an entry of its own (worst first).
  for (const ReportLongRangeNode& node : network.longRange) {
    // Every Long Range node is counted as tested before the GREEN check, GREEN ones included.
    ++tested;
    if (node.category == HEALTH_CATEGORY_GREEN) continue;
    const nlohmann::json entry = {{"node", node.nodeId},     {"category", node.category},
                                  {"nh", node.nh},           {"name", node.name},
                                  {"why", node.explanation}, {"weakDirections", LongRangeWeakDirections(node)},
                                  {"longRange", true}};
    // Each Long Range node below GREEN becomes its own group with an empty cause. It is flagged
    // longRange so readers can tell it from classic nodes.
    groups.push_back({{"cause", ""},
                      {"category", node.category},
                      {"advice", LongRangeAdvice(node)},
                      {"nodes", nlohmann::json::array({entry})}});
  }
  // Dumps compact JSON with no indent and non-ASCII kept as UTF-8. Invalid UTF-8 in names or
  // explanations is replaced rather than raising an exception.
  return nlohmann::json({{"tested", tested}, {"groups", groups}})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Report_WriteHtmlBeside(const std::string& textPath, const NetworkHealthContext& context,
                                   const uint8_t* indexes, int count)
{
  // Cuts at the last ".txt" found: "/x/run.txt" gives base "/x/run". A path without ".txt" is kept
  // whole, so "/x/run" also leads to "/x/run.html".
  const size_t dot = textPath.rfind(".txt");
  const std::string base = dot == std::string::npos ? textPath : textPath.substr(0, dot);
  ReportNetwork network = ReportNetwork_FromProgram(context, indexes, count);
  const size_t slash = base.find_last_of('/');
  // The page title is the file name of the base, so "/x/run" gives "run".
  network.title = slash == std::string::npos ? base : base.substr(slash + 1);
  ReportHistory history;
  ReportHistoryProvider provider = historyProvider.load();
  // The provider is called only when one is set. A false return means no history, which leaves out
  // the Changes section and the sparklines.
  const bool haveHistory = provider != nullptr && provider(network, history);
  std::string error;
  const bool written = HtmlReport_Write(network, haveHistory ? &history : nullptr, base + ".html", error);
  // A failed write is logged with its reason and yields an empty path.
  if (!written) LogPrint("HTML report not written - %s", error.c_str());
  const std::string htmlPath = written ? base + ".html" : std::string();
  // The listener is called even when writing failed, then with an empty path. It runs while
  // listenerLock is held.
  std::lock_guard<std::mutex> lock(listenerLock);
  if (readyListener) readyListener(network, htmlPath);
  return htmlPath;
}
