// Load on the page server over loopback: open event streams that stay open while the engine
// sends lines, plus a steady rate of page requests. Reports answer times and the server's
// memory, and fails when an answer takes too long or memory keeps growing.
//
//   node page_load_test.mjs --host page_test_host --page index.html [--seconds 30] [--streams 50] [--rate 200]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import http from "node:http";

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) =>
  (i % 2 === 0 ? [...pairs, [arg.replace(/^--/, ""), all[i + 1]]] : pairs), []));
const seconds = Number(args.seconds || 30), streams = Number(args.streams || 50), rate = Number(args.rate || 200);
const limitMs = Number(args["limit-ms"] || 100);

const dir = mkdtempSync(join(tmpdir(), "page-load-"));
for (let i = 0; i < 20; i++) writeFileSync(join(dir, `call-${i}.txt`), "Me: hello\n".repeat(50));
writeFileSync(join(dir, "call-0.wav"), Buffer.alloc(200000));
const host = spawn(args.host, ["--page", args.page, "--dir", dir], { stdio: ["pipe", "pipe", "inherit"] });
const replies = [];
let replied = null;
createInterface({ input: host.stdout }).on("line", (line) => {
  if (replied) { const r = replied; replied = null; r(line); } else replies.push(line);
});
const nextLine = () => replies.length ? Promise.resolve(replies.shift()) : new Promise((r) => { replied = r; });
const port = Number((await nextLine()).split(" ")[1]);
const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${host.pid}/status`, "utf8"))[1]);
const threads = () => Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${host.pid}/status`, "utf8"))[1]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const agent = new http.Agent({ keepAlive: true, maxSockets: 32 });
function ask(method, path, body) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const req = http.request({ host: "127.0.0.1", port, method, path, agent,
      headers: body ? { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } : {} }, (res) => {
      res.resume();
      res.on("end", () => resolve({ status: res.statusCode, ms: Number(process.hrtime.bigint() - started) / 1e6 }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

const open = [];
let received = 0;
// Resolves once the stream's answer has begun (or the stream failed).
function openStream(i) {
  return new Promise((begun) => {
    const req = http.get({ host: "127.0.0.1", port, path: `/events?page=load-${i}`, agent: false }, (res) => {
      res.on("data", (chunk) => { received += chunk.length; });
      begun();
    });
    req.on("error", begun);
    open.push(req);
  });
}

// The number of page streams the host has open.
async function pagesOpen() {
  host.stdin.write('{"pages": true}\n');
  return Number(await nextLine());
}

const mix = [
  () => ask("GET", "/ping"), () => ask("GET", "/recordings"), () => ask("GET", "/devices"), () => ask("GET", "/"),
  () => ask("GET", "/recording?f=call-0.wav"), () => ask("POST", "/pause", '{"paused": false}'),
  () => ask("POST", "/speaker", '{"seq": 1, "speaker": 0}'), () => ask("GET", "/nowhere"),
];

let failed = false;
try {
  await ask("GET", "/ping");
  const threadsBefore = threads();
  const rssStart = rss();
  await Promise.all(Array.from({ length: streams }, (_, i) => openStream(i)));
  const times = [];
  const errors = [];
  let seq = 1;
  const feeder = setInterval(() => {  // the engine keeps talking: 20 lines a second
    host.stdin.write(JSON.stringify({ line: { seq: seq++, t: seq, text: "una frase más".repeat(3), translation: "one more sentence" } }) + "\n");
  }, 50);
  let rssWarm = 0;
  const started = Date.now();
  const pending = [];
  for (let n = 0; Date.now() - started < seconds * 1000; n++) {
    const due = started + (n * 1000) / rate;
    const wait = due - Date.now();
    if (wait > 0) await sleep(wait);
    if (!rssWarm && Date.now() - started > Math.min(5000, seconds * 500)) rssWarm = rss();
    pending.push(mix[n % mix.length]().then((r) => times.push(r.ms), (e) => errors.push(String(e))));
  }
  await Promise.all(pending);
  clearInterval(feeder);
  const rssLoaded = rss();
  for (const req of open) req.destroy();
  // Every stream notices its page left at its next keep-alive.
  let pagesLeft = await pagesOpen();
  for (const end = Date.now() + 60000; pagesLeft > 0 && Date.now() < end; pagesLeft = await pagesOpen()) await sleep(100);
  const rssEnd = rss();
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  const report = {
    requests: times.length, errors: errors.length, seconds, streams, rate,
    p50_ms: +at(0.5).toFixed(2), p99_ms: +at(0.99).toFixed(2), max_ms: +times[times.length - 1].toFixed(2),
    stream_bytes: received, rss_kb: { start: rssStart, warm: rssWarm, loaded: rssLoaded, after: rssEnd },
    threads: { before: threadsBefore, after: threads() }, pages_left: pagesLeft,
  };
  console.log(JSON.stringify(report));
  if (errors.length) throw new Error("requests failed: " + errors[0]);
  if (at(0.99) > limitMs) throw new Error(`p99 ${at(0.99)} ms over ${limitMs} ms`);
  if (rssLoaded > rssWarm + 20000) throw new Error("memory kept growing under load");
  if (received === 0) throw new Error("the streams got nothing");
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  host.stdin.write('{"quit": true}\n');
  host.stdin.end();
  agent.destroy();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
