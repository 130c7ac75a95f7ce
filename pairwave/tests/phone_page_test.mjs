// The real phone page in headless Chromium against the phone server on a scripted engine: a
// phone that joins between calls never shows the ended call's lines, then or in the next call,
// and what an ended call sends late draws no row;
// a row that shows an error keeps its terms; the speakers have the PC page's colours; a
// reader at the latest line stays there when the text size changes; and a lost stream is
// blamed on the network only when the PC does not answer.
//
//   node phone_page_test.mjs --host phone_test_host --playwright DIR --out DIR [--screens DIR]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { parseArgs, startHost, launchChromium, watchProblems } from "../../vorlang/web/tests/browser_host.mjs";

const args = parseArgs();
const dir = mkdtempSync(join(tmpdir(), "phone-page-"));
const host = startHost(args.host, ["--dir", dir]);
const screens = args.screens || args.out;

const line = (seq, speaker, text, translation, extra) =>
  ({ seq, speaker, lang: "es", text, translation, target: "en", start: 60 + seq * 3, ...extra });

let browser;
let failed = false;
const deadline = setTimeout(() => { console.error("phone page test: out of time"); process.exit(1); }, 120000);
try {
  const url = (await host.nextLine()).split(" ")[1];
  browser = await launchChromium(args.playwright);
  const context = await browser.newContext({ viewport: { width: 390, height: 720 }, colorScheme: "light" });
  const page = await context.newPage();
  const problems = watchProblems(page, new URL(url).origin + "/");
  const rowsOnScreen = () => page.$$eval("#rows .row", (rows) => rows.map((r) => r.querySelector(".main").textContent));
  const status = () => page.$eval("#status", (n) => n.textContent);

  // A call ends; its lines stay in the engine's table, as they do between calls.
  host.tell({ names: ["Ana", "Ben", "Carla"] });
  host.tell({ call: { active: true, name: "call-1" } });
  host.tell({ line: line(1, 0, "la cita de ayer", "yesterday's appointment") });
  host.tell({ call: { active: false, name: "" } });

  // A phone joins between calls: nothing of the ended call, then or when the next one starts.
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("status").textContent === "No call on the PC");
  assert.deepEqual(await rowsOnScreen(), []);
  // What the ended call still sends late (a translation that came after End call) draws no row;
  // a status with a problem behind them shows they were all handled.
  const late = [
    { type: "pending", seq: 2 },
    { type: "partial", seq: 3, t: "00:01:09", text: "y luego", translation: "and then" },
    { type: "line", seq: 1, speaker: 0, text: "la cita de ayer", translation: "yesterday's appointment",
      t: "00:01:03", terms: [], error: "" },
    { type: "error", seq: 4, text: "translation failed" },
  ];
  for (const event of late) host.tell({ send: event });
  host.tell({ send: { type: "status", phase: "ready", problem: true } });
  await page.waitForFunction(() => document.getElementById("dot").className === "bad");
  assert.deepEqual(await rowsOnScreen(), []);
  assert.equal(await status(), "No call on the PC");
  host.tell({ send: { type: "status", phase: "ready", problem: false } });
  host.tell({ call: { active: true, name: "call-2" } });
  await page.waitForFunction(() => document.getElementById("status").textContent === "On a call");
  host.tell({ line: line(5, 1, "hola, buenos días", "hello, good morning") });
  await page.waitForSelector('.row[data-seq="5"]');
  assert.deepEqual(await rowsOnScreen(), ["hello, good morning"]);

  // A phone joining during that call gets its lines and no others.
  const second = await context.newPage();
  await second.goto(url);
  await second.waitForSelector('.row[data-seq="5"]');
  assert.deepEqual(await second.$$eval("#rows .row", (rows) => rows.map((r) => r.dataset.seq)), ["5"]);
  await second.close();

  // A row that shows an error keeps what was said and its terms.
  host.tell({ line: line(6, 0, "¿Podemos mover la cita?", "Can we move the appointment?",
                         { error: "translation failed", terms: [{ es: "cita", en: "appointment" }] }) });
  await page.waitForSelector('.row[data-seq="6"] .terms');
  assert.deepEqual(await page.$eval('.row[data-seq="6"]', (r) => ({
    main: r.querySelector(".main.err").textContent, said: r.querySelector(".said").textContent,
    mark: r.querySelector(".said mark").textContent, terms: r.querySelector(".terms").textContent })),
    { main: "translation failed", said: "¿Podemos mover la cita?", mark: "cita", terms: "cita = appointment" });

  // The first three speakers have colours of their own, in light and in dark; the PC page uses the same.
  host.tell({ line: line(7, 2, "perfecto", "perfect") });
  await page.waitForSelector('.row[data-seq="7"]');
  const colours = await page.$$eval(".who", (labels) => Object.fromEntries(labels.map((l) => [l.textContent, getComputedStyle(l).color])));
  assert.deepEqual(colours, { Ben: "rgb(154, 77, 31)", Ana: "rgb(47, 111, 159)", Carla: "rgb(107, 76, 154)" });
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await page.$$eval(".who", (labels) => Object.fromEntries(labels.map((l) => [l.textContent, getComputedStyle(l).color])));
  assert.deepEqual(dark, { Ben: "rgb(235, 167, 122)", Ana: "rgb(127, 184, 230)", Carla: "rgb(185, 160, 232)" });
  await page.emulateMedia({ colorScheme: "light" });

  // A long call; the reader at the latest line stays there while the text grows and shrinks.
  for (let seq = 10; seq < 40; seq++)
    host.tell({ line: line(seq, seq % 3, `frase número ${seq} de una conversación larga`, `sentence number ${seq} of a long conversation`) });
  await page.waitForSelector('.row[data-seq="39"]');
  const atEnd = () => page.$eval("#feed", (f) => f.scrollHeight - f.scrollTop - f.clientHeight < 2);
  await page.waitForFunction(() => { const f = document.getElementById("feed"); return f.scrollHeight - f.scrollTop - f.clientHeight < 2; });
  for (const button of ["#larger", "#larger", "#larger", "#smaller", "#larger", "#larger"]) {
    await page.click(button);
    assert.ok(await atEnd(), `at the end after ${button}`);
    assert.ok(!(await page.isVisible("#jump")));
  }
  host.tell({ line: line(40, 0, "¿Nos vemos el jueves a las diez?", "See you on Thursday at ten?",
                         { terms: [{ es: "jueves", en: "Thursday" }] }) });
  host.tell({ line: line(41, 1, "Sí, el jueves me viene bien.", "Yes, Thursday works for me.") });
  host.tell({ send: { type: "partial", seq: 42, t: "00:03:09", text: "Perfecto, entonces", translation: "Perfect, then" } });
  await page.waitForSelector('.row[data-seq="42"].live');
  await page.click("#smaller");
  await page.click("#smaller");
  await page.waitForFunction(() => { const f = document.getElementById("feed"); return f.scrollHeight - f.scrollTop - f.clientHeight < 2; });
  await page.screenshot({ path: join(screens, "phone-view.png") });

  // Scrolled up, the reader keeps the place and is offered the way back.
  await page.$eval("#feed", (f) => { f.scrollTop = 0; });
  await page.waitForSelector("#jump", { state: "visible" });
  await page.click("#larger");
  assert.equal(await page.$eval("#feed", (f) => f.scrollTop), 0);

  assert.equal(await status(), "On a call");
  assert.deepEqual(problems, []);

  // A new code on the PC: the phone on the old one asks the PC why its stream ended and says the
  // link is off; the Wi-Fi and VPN advice never shows, not even for a moment.
  host.tell({ call: { active: false, name: "" } });  // no rows: the advice would be in view
  await page.waitForFunction(() => document.getElementById("status").textContent === "No call on the PC");
  await page.evaluate(() => {
    const empty = document.getElementById("empty");
    window.shownTexts = [];
    const note = () => { if (empty.style.display !== "none") window.shownTexts.push(empty.textContent); };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  host.tell({ set: { renew: true } });
  const renewed = (await host.nextLine()).split(" ")[1];
  await page.waitForFunction(() => document.getElementById("status").textContent === "Link turned off");
  const shownTexts = await page.evaluate(() => window.shownTexts);
  assert.ok(shownTexts.includes("This link was turned off on the PC. Open Phone there and scan its code again."), shownTexts.join(" | "));
  assert.ok(!shownTexts.some((t) => t.startsWith("Can't reach the PC")), shownTexts.join(" | "));

  // The view turned off: now the PC does not answer, and only then is the network blamed.
  const fresh = await context.newPage();
  await fresh.goto(renewed);
  await fresh.waitForFunction(() => document.getElementById("status").textContent === "No call on the PC");
  host.tell({ set: { on: false } });
  await host.nextLine();
  await fresh.waitForFunction(() => document.getElementById("empty").textContent.startsWith("Can't reach the PC"));
  assert.equal(await fresh.$eval("#status", (n) => n.textContent), "Reconnecting to the PC…");
  await fresh.close();
  console.log("phone page test passed");
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  clearTimeout(deadline);
  if (browser) await browser.close();
  await host.quit();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
