// Who may use the page, in headless Chromium against the page server on a scripted engine:
// the address with the access token leads to the clean address with a working page (its
// requests and event stream carry the cookie), also in a second tab and after a restart of the
// program in the same browser profile, which holds the cookie by then; the bare address is
// refused; another site that puts the page, or the phone page, in a frame of its own gets no
// document in it.
//
//   node page_access_browser_test.mjs --host page_test_host --phone-host phone_test_host \
//        --page index.html --playwright DIR
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { createInterface } from "node:readline";
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import assert from "node:assert/strict";

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) =>
  (i % 2 === 0 ? [...pairs, [arg.replace(/^--/, ""), all[i + 1]]] : pairs), []));
const { chromium } = await import(pathToFileURL(resolve(args.playwright, "index.mjs")).href);

const dir = mkdtempSync(join(tmpdir(), "page-access-test-"));

// One page test host on `port` (0: any); `token` (or none) as the program would give it.
function startHost(token, port = 0) {
  const extra = token ? ["--token", token] : [];
  const host = spawn(args.host, ["--page", args.page, "--dir", dir, "--port", String(port), ...extra],
                     { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((done) => host.on("exit", done));
  const replies = createInterface({ input: host.stdout });
  const lines = [];
  let waiting = null;
  replies.on("line", (line) => { if (waiting) { const w = waiting; waiting = null; w(line); } else lines.push(line); });
  const nextLine = () => lines.length ? Promise.resolve(lines.shift()) : new Promise((done) => { waiting = done; });
  const tell = (command) => host.stdin.write(JSON.stringify(command) + "\n");
  return { host, nextLine, tell, exited, port: async () => Number((await nextLine()).split(" ")[1]) };
}

// The number of page streams open at `host`, once it is `count`; throws when it never gets there.
async function pagesReach(host, count) {
  let seen;
  for (let i = 0; i < 600; i++) {
    host.tell({ pages: true });
    seen = Number(await host.nextLine());
    if (seen === count) return;
    await new Promise((done) => setTimeout(done, 100));
  }
  assert.equal(seen, count, "open pages");
}

// Opens the address the program printed in a new tab of `profile`: the page loads at the clean
// address and connects to `host`, which then has `pages` page streams.
async function opensThePage(profile, host, port, pages) {
  const tab = await profile.newPage();
  const answer = await tab.goto(`http://127.0.0.1:${port}/?token=${token}`);
  assert.equal(answer.status(), 200);
  assert.equal(tab.url(), `http://127.0.0.1:${port}/`);
  await tab.waitForFunction(() => document.getElementById("phase").textContent.startsWith("Ready"));
  await pagesReach(host, pages);
  return tab;
}

const token = randomBytes(32).toString("hex");
let guarded = startHost(token);
const open = startHost(null);
const phone = spawn(args["phone-host"], ["--dir", dir], { stdio: ["pipe", "pipe", "inherit"] });
const phoneUrl = new Promise((done) => createInterface({ input: phone.stdout }).on("line", (line) => {
  if (line.startsWith("url ")) done(line.slice(4));
}));
let browser;
let user;
let framerServer;
let failed = false;
const deadline = setTimeout(() => { console.error("page access test: out of time"); process.exit(1); }, 170000);
try {
  const port = await guarded.port();
  const openPort = await open.port();
  const chromiumOptions = { executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox"] };
  browser = await chromium.launch(chromiumOptions);

  // The address the program opens, in the user's own browser profile: the cookie is set, the
  // token leaves the address bar, the page works.
  user = await chromium.launchPersistentContext(join(dir, "profile"), chromiumOptions);
  const page = await user.newPage();
  await page.goto(`http://127.0.0.1:${port}/?token=${token}`);
  assert.equal(page.url(), `http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.getElementById("phase").textContent.startsWith("Ready"));
  guarded.tell({ pages: true });
  assert.equal(await guarded.nextLine(), "1");
  const cookies = await user.cookies(`http://127.0.0.1:${port}/`);
  assert.deepEqual(cookies.map((c) => [c.name, c.httpOnly, c.sameSite]), [[`rirazozadez-${port}`, true, "Strict"]]);
  const listing = await page.evaluate(async () => (await fetch("/recordings")).status);
  assert.equal(listing, 200);

  // The printed address again, now that the browser holds the cookie: a second tab.
  await opensThePage(user, guarded, port, 2);
  // The program ends with its pages closed and starts again on its port with the same token; its
  // printed address opens in the same browser, which still runs (its blank first tab open) and
  // holds the cookie, and the page connects (else the program would close itself for want of a
  // page).
  for (const tab of user.pages()) if (tab.url().startsWith(`http://127.0.0.1:${port}/`)) await tab.close();
  await pagesReach(guarded, 0);
  guarded.tell({ quit: true });
  guarded.host.stdin.end();
  await guarded.exited;
  assert.deepEqual((await user.cookies(`http://127.0.0.1:${port}/`)).map((c) => c.value), [token]);
  guarded = startHost(token, port);
  assert.equal(await guarded.port(), port);
  await opensThePage(user, guarded, port, 1);

  // Another browser profile (another account) without the token gets nothing but how to open it.
  const stranger = await browser.newContext();
  const other = await stranger.newPage();
  const refused = await other.goto(`http://127.0.0.1:${port}/`);
  assert.equal(refused.status(), 403);
  // Both ways it names lead to the page: a second start (the running copy keeps its token file
  // for it) and the address the program printed.
  assert.deepEqual(await other.$$eval("p", (ps) => ps.map((p) => p.textContent)), [
    "This page opens from the program itself. Start rirazozadez again: it opens the page of the running copy, " +
      "with the access token that only your account can read.",
    "Or open the address the program printed when it started, the one that ends in ?token= and 64 letters and digits.",
  ]);
  const wrong = await other.goto(`http://127.0.0.1:${port}/?token=${"0".repeat(64)}`);
  assert.equal(wrong.status(), 403);

  // Another site on this computer (a page of another local server) framing the page and the phone
  // page. The page server here needs no token, so framing alone is what is refused; a frame of a
  // page without those headers, from another origin too, shows its document.
  const phoneAddress = await phoneUrl;
  framerServer = createServer((request, response) => {
    response.setHeader("Content-Type", "text/html");
    if (request.url === "/plain") return response.end(`<!DOCTYPE html><p id="fine">fine</p>`);
    response.end(`<!DOCTYPE html><iframe id="page" src="http://127.0.0.1:${openPort}/"></iframe>` +
                 `<iframe id="phone" src="${phoneAddress}"></iframe>` +
                 `<iframe id="own" src="http://localhost:${framerServer.address().port}/plain"></iframe>`);
  });
  await new Promise((done) => framerServer.listen(0, "127.0.0.1", done));
  const framer = await stranger.newPage();
  await framer.goto(`http://127.0.0.1:${framerServer.address().port}/`, { waitUntil: "load" });
  const frameOf = async (id) => (await framer.$(`iframe#${id}`)).contentFrame();
  const shows = async (id, element) => {
    const frame = await frameOf(id);
    return frame ? frame.evaluate((e) => !!document.getElementById(e), element).catch(() => false) : false;
  };
  assert.equal(await shows("own", "fine"), true);  // framing a page that allows it works
  assert.equal(await shows("page", "phase"), false);
  assert.equal(await shows("phone", "feed"), false);
  open.tell({ pages: true });
  assert.equal(await open.nextLine(), "0");  // the framed page never ran: no event stream
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  clearTimeout(deadline);
  if (user) await user.close();
  if (browser) await browser.close();
  if (framerServer) framerServer.close();
  for (const { host, tell } of [guarded, open]) {
    if (host.stdin.writableEnded) continue;
    tell({ quit: true });
    host.stdin.end();
  }
  phone.stdin.write(JSON.stringify({ quit: true }) + "\n");
  phone.stdin.end();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
