/*
 * Holds the three documents the phone server sends: the phone view and two one-sentence notice
 * pages. The view's inline script opens the server's event stream, turns each JSON message into
 * rows keyed by sequence number, and keeps the header's dot and status text in step with the
 * connection, the engine's status and the call. When the stream fails, it asks the page's own
 * address whether the code still works before reconnecting or giving up. The two notices share one
 * template in the view's colours and differ only in their sentence.
 */
#include "pairwave/pages.h"

namespace pairwave {

// The path loses a trailing slash, so "/abc/" streams from "/abc/events". Each message that parses
// as a JSON object goes to handle(), then render() runs. Rows stay sorted by seq: row() inserts a
// new one before the first with a larger seq and reuses an existing one. "pending" makes an empty
// live row, "partial" redraws it faded, "line" and "error" redraw it final, and "drop" removes it;
// none of these draw while no call is active. Opening the stream clears every row, since the
// server resends the current lines, while a lost stream clears only live rows. The text size is
// kept between 16 and 44 px, stored under "fs".
const char* const PAGE = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="theme-color" content="#111317">
<title>Sprevo</title>
<style>
:root{--bg:#f6f5f1;--fg:#1d1f24;--muted:#6b6f78;--rule:#e2e0d8;--accent:#b4532a;--ok:#2f7d4f;--bad:#b3261e;
--hl:#fff1c9;--s0:#2f6f9f;--s1:#9a4d1f;--s2:#6b4c9a;--size:24px}
@media (prefers-color-scheme:dark){:root{color-scheme:dark;--bg:#111317;--fg:#eceae4;--muted:#9aa0aa;--rule:#2a2e35;
--accent:#e8895d;--ok:#6fcf97;--bad:#ff8a80;--hl:#4a3b0f;--s0:#7fb8e6;--s1:#eba77a;--s2:#b9a0e8}}
*{box-sizing:border-box}
html,body{margin:0;height:100%;background:var(--bg);color:var(--fg);
font:16px/1.35 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
body{display:flex;flex-direction:column}
header{display:flex;align-items:center;gap:10px;padding:max(10px,env(safe-area-inset-top)) 16px 10px;
border-bottom:1px solid var(--rule)}
#dot{width:9px;height:9px;border-radius:50%;background:var(--muted);flex:none}
#dot.ok{background:var(--ok)}#dot.bad{background:var(--bad)}
#status{flex:1;min-width:0;color:var(--muted);font-size:14px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
header button{font-size:15px;min-width:44px;min-height:40px;border:1px solid var(--rule);border-radius:8px;
background:none;color:var(--fg)}
#feed{flex:1;overflow-y:auto;-webkit-overflow-scrolling:touch;padding:4px 16px 80px}
.row{padding:10px 0;border-bottom:1px solid var(--rule)}
.meta{font-size:13px;color:var(--muted);display:flex;gap:8px}
.who{font-weight:600}.who.s0{color:var(--s0)}.who.s1{color:var(--s1)}.who.s2{color:var(--s2)}
.main{font-size:var(--size);font-weight:500;line-height:1.25;margin-top:2px;overflow-wrap:anywhere}
.main.err{color:var(--bad)}
.said{font-size:calc(var(--size) * 0.62);color:var(--muted);margin-top:3px;overflow-wrap:anywhere}
.live .main,.live .said{opacity:.55}
.terms{font-size:13px;color:var(--muted);margin-top:4px}
mark{color:var(--fg);background:var(--hl);border-radius:3px}
#empty{color:var(--muted);text-align:center;margin-top:30vh;padding:0 20px}
#jump{position:fixed;left:50%;transform:translateX(-50%);bottom:max(16px,env(safe-area-inset-bottom));
display:none;border:none;border-radius:20px;padding:10px 18px;background:var(--accent);color:#fff;font-size:15px}
</style>
</head>
<body>
<header><span id="dot"></span><span id="status">Connecting…</span>
<button id="smaller" aria-label="Smaller text">A−</button><button id="larger" aria-label="Larger text">A+</button></header>
<div id="feed"><div id="rows"></div><div id="empty">Connecting to the PC…</div></div>
<button id="jump">Latest ↓</button>
<script>
(function () {
  'use strict';
  var base = location.pathname.replace(/\/$/, '');
  var feed = document.getElementById('feed'), rows = document.getElementById('rows');
  var empty = document.getElementById('empty'), jump = document.getElementById('jump');
  var names = [], connected = false, gone = false, status = null, call = {active: false}, shown = '';
  var stream = null, retry = null, asked = 0, tries = 0, unreachable = false, size = 24;

  function text(v) { return v === undefined || v === null ? '' : String(v); }
  function el(tag, cls, content) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  function applySize() {
    document.documentElement.style.setProperty('--size', size + 'px');
    try { localStorage.setItem('fs', String(size)); } catch (e) {}
  }
  // A reader at the latest line stays there while the rows grow or shrink.
  function resize(step) { stick(function () { size = Math.min(44, Math.max(16, size + step)); applySize(); }); }
  try { size = Number(localStorage.getItem('fs')) || 24; } catch (e) { size = 24; }
  if (!isFinite(size)) size = 24;
  size = Math.min(44, Math.max(16, size));

  function atEnd() { return feed.scrollHeight - feed.scrollTop - feed.clientHeight < 120; }
  function updateJump() { jump.style.display = atEnd() ? 'none' : 'block'; }
  function stick(change) {
    var was = atEnd();
    change();
    if (was) feed.scrollTop = feed.scrollHeight;
    updateJump();
  }

  function row(seq) {
    var found = rows.querySelector('[data-seq="' + Number(seq) + '"]');
    if (found) return found;
    var r = el('div', 'row live');
    r.dataset.seq = String(Number(seq));
    r.appendChild(el('div', 'meta'));
    r.appendChild(el('div', 'main', '…'));
    var next = null;
    for (var i = 0; i < rows.children.length; i++) {
      if (Number(rows.children[i].dataset.seq) > Number(seq)) { next = rows.children[i]; break; }
    }
    rows.insertBefore(r, next);
    return r;
  }

  function label(who) {
    var idx = who.dataset.speaker;
    who.textContent = idx === undefined ? '?' : text(names[Number(idx)]) || '?';
  }

  // The recognised text with each term's first occurrence marked; marks of later terms nest
  // inside or around earlier ones. Everything is a text node.
  function highlight(parent, said, terms) {
    var spans = [];
    (terms || []).forEach(function (term) {
      var es = text(term && term.es).replace(/[¿?]/g, '');
      if (!text(term && term.es)) return;
      if (!es) return;
      var m = new RegExp(es.replace(/[.*+?^${}()|[\]\\\/-]/g, '\\$&'), 'i').exec(said);
      if (m) spans.push([m.index, m.index + m[0].length]);
    });
    var cuts = [0, said.length];
    spans.forEach(function (s) { cuts.push(s[0], s[1]); });
    cuts = cuts.filter(function (c, i) { return cuts.indexOf(c) === i; }).sort(function (a, b) { return a - b; });
    for (var i = 0; i + 1 < cuts.length; i++) {
      var from = cuts[i], to = cuts[i + 1], node = document.createTextNode(said.slice(from, to));
      spans.forEach(function (s) {
        if (s[0] <= from && to <= s[1]) { var mk = document.createElement('mark'); mk.appendChild(node); node = mk; }
      });
      parent.appendChild(node);
    }
  }

  function draw(ev, live) {
    var r = row(ev.seq);
    r.className = live ? 'row live' : 'row';
    r.textContent = '';
    var meta = el('div', 'meta');
    if (!live) {
      var who = el('span', 'who');
      if (ev.type !== 'error') {
        var idx = Number(ev.speaker);
        who.dataset.speaker = String(idx);
        if (idx === 0 || idx === 1 || idx === 2) who.classList.add('s' + idx);
      }
      label(who);
      meta.appendChild(who);
    }
    meta.appendChild(el('span', 'time', ev.type === 'error' ? '' : text(ev.t)));
    r.appendChild(meta);
    if (ev.type === 'error') {
      r.appendChild(el('div', 'main err', text(ev.text)));
      return;
    }
    // A model still on its way ("getting the …") is no failure: the row shows its text meanwhile.
    // Another error takes the main text's place; what was said and the terms stay below it.
    var error = text(ev.error), translation = text(ev.translation), said = text(ev.text);
    if (error && error.indexOf('getting the') !== 0) r.appendChild(el('div', 'main err', error));
    else r.appendChild(el('div', 'main', translation || said));
    if (translation) {
      var s = el('div', 'said');
      highlight(s, said, ev.terms);
      r.appendChild(s);
    }
    var terms = ev.terms || [];
    if (terms.length) {
      var t = el('div', 'terms');
      terms.forEach(function (term, i) {
        if (i) t.appendChild(document.createTextNode(' · '));
        t.appendChild(el('b', '', text(term && term.es)));
        t.appendChild(document.createTextNode(' = ' + text(term && term.en)));
      });
      r.appendChild(t);
    }
  }

  function clearRows(liveOnly) {
    Array.prototype.slice.call(rows.children).forEach(function (r) {
      if (!liveOnly || r.classList.contains('live')) r.remove();
    });
  }

  function handle(ev) {
    switch (ev.type) {
      case 'names':
        names = Array.isArray(ev.names) ? ev.names : [];
        Array.prototype.forEach.call(rows.querySelectorAll('.who'), label);
        break;
      case 'status': status = ev; break;
      case 'call':
        // An ended call's rows never stay into the next call: they go when it ends, when a call
        // starts after none (a phone that joined between calls), and when another call replaces it.
        if (!ev.active || !(call && call.active) || shown !== text(ev.name)) clearRows(false);
        shown = ev.active ? text(ev.name) : '';
        call = ev;
        break;
      case 'drop':
        var r = rows.querySelector('[data-seq="' + Number(ev.seq) + '"]');
        if (r) r.remove();
        break;
      case 'pending': case 'partial': case 'line': case 'error':
        // Rows belong to the call in progress: a line that arrives after its call ended (a late
        // translation, say) draws nothing under "No call on the PC".
        if (!(call && call.active)) break;
        stick(function () { if (ev.type === 'pending') row(ev.seq); else draw(ev, ev.type === 'partial'); });
        break;
    }
  }

  function render() {
    var dot = document.getElementById('dot');
    dot.className = !connected ? '' : status && status.problem ? 'bad' : 'ok';
    var active = !!(call && call.active);
    document.getElementById('status').textContent =
      gone ? 'Link turned off' : !connected ? 'Reconnecting to the PC…' :
      !status || status.phase !== 'ready' ? 'The PC is starting…' : !active ? 'No call on the PC' :
      status.paused ? 'Call paused' : 'On a call';
    empty.style.display = rows.children.length ? 'none' : 'block';
    // The network is blamed only once the PC did not answer: a lost stream alone may be a new code.
    empty.textContent =
      gone ? 'This link was turned off on the PC. Open Phone there and scan its code again.' :
      !connected && !unreachable ? 'Connecting to the PC…' :
      !connected ? "Can't reach the PC. Check that Sprevo is open on it and this phone is on the same Wi-Fi (not a guest network). A VPN or proxy on this phone can block it too: turn it off, or let it reach devices on the local network." :
      active ? 'Lines show here as people speak.' : 'Lines show here when a call is started on the PC.';
  }

  // Asks the page's own address why the stream was lost: 404 means the code no longer works;
  // another answer means the PC is there (a stream the browser gave up is opened again); no
  // answer means the PC can't be reached. The first question after a stream was open goes at
  // once, the next ones 3 s apart.
  function ask() {
    clearTimeout(retry);
    retry = setTimeout(probe, tries++ ? 3000 : 0);
  }

  function probe() {
    retry = null;
    var n = ++asked;
    fetch(base, {cache: 'no-store'}).then(function (res) {
      if (n !== asked) return;
      unreachable = false;
      if (res.status === 404) {
        gone = true;
        if (stream) stream.close();
      } else if (!stream || stream.readyState === EventSource.CLOSED) {
        connect();
      }
      render();
    }, function () {
      if (n !== asked) return;
      unreachable = true;
      render();
      ask();
    });
  }

  function connect() {
    if (stream) stream.close();
    stream = new EventSource(base + '/events');
    stream.onopen = function () {
      clearTimeout(retry);
      retry = null;
      tries = 0;
      connected = true;
      gone = false;
      unreachable = false;
      clearRows(false);
      render();
    };
    stream.onerror = function () {
      connected = false;
      clearRows(true);
      render();
      ask();
    };
    stream.onmessage = function (msg) {
      var ev;
      try { ev = JSON.parse(msg.data); } catch (e) { return; }
      if (ev && typeof ev === 'object') handle(ev);
      render();
    };
  }

  document.getElementById('smaller').onclick = function () { resize(-3); };
  document.getElementById('larger').onclick = function () { resize(3); };
  feed.addEventListener('scroll', updateJump);
  jump.onclick = function () { feed.scrollTop = feed.scrollHeight; updateJump(); };
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible' && (!stream || stream.readyState === EventSource.CLOSED)) {
      clearTimeout(retry);
      retry = null;
      tries = 0;
      connect();
    }
  });
  applySize();
  connect();
  render();
})();
</script>
</body>
</html>
)html";

namespace {

// A one-sentence page in the phone view's colours, for an address that cannot show the view.
std::string notice_page(const char* sentence) {
  // The sentence is placed between the paragraph tags as given; its newlines are plain whitespace
  // in HTML and show as spaces. Dark mode changes only the background and text colours.
  return std::string(R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sprevo</title>
<style>
body{margin:0;padding:30vh 24px 0;text-align:center;font:18px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;
background:#f6f5f1;color:#1d1f24}
@media (prefers-color-scheme:dark){body{background:#111317;color:#eceae4}}
p{margin:0}
</style>
</head>
<body><p>)html") +
         sentence + "</p></body>\n</html>\n";
}

}  // namespace

// Built once, before main runs; the header has it sent with status 404 to an address whose code no
// longer works.
const std::string GONE =
    notice_page("This link doesn't work anymore. On the PC, open Sprevo,\npress Phone, and scan the code shown there.");

// Adjacent literals form one sentence. It goes with status 503 to a phone that was turned away
// because other devices hold every connection.
const std::string NO_SEAT = notice_page(
    "The PC is busy: other devices hold every connection it takes, so this phone was\nturned away. Wait a few "
    "seconds and reload this page. If it keeps happening, press New code\nunder Phone on the PC and scan the new "
    "code: that ends the other devices' connections.");

}  // namespace pairwave
