// Every control of the page and of the phone page, used in headless Chromium against the real
// program (generated models, a test microphone that keeps talking, except while the file --held
// names exists, test speakers), one row each.
// A row passes only when the program did what the control asks: the request's answer, the event
// every page gets (read back through a stream of this test's own), the file written, the log
// line. Started by page_controls_test.cpp, which runs the program; the desktop's opener is its
// only stand-in.
//
//   node page_controls_test.mjs --port P --token T --data DIR --out DIR --speakers DIR \
//        --opened FILE --held FILE --playwright DIR
import { existsSync, readFileSync, readdirSync, renameSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { parseArgs, launchChromium, watchProblems } from "../../web/tests/browser_host.mjs";

const args = parseArgs();
const origin = `http://127.0.0.1:${args.port}`;
const cookie = `rirazozadez-${args.port}=${args.token}`;
const read = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "");
const log = () => read(join(args.data, "rirazozadez.log"));
const savedSettings = () => JSON.parse(read(join(args.data, "settings.json")) || "{}");

// Polls `probe` until it gives a true value, which it returns; fails after `limit` ms.
async function until(probe, what, limit = 30000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}
const logged = (text, limit) => until(() => log().includes(text), `the log line "${text}"`, limit);

// A request of the program's own, as a page sends it.
async function ask(path, body) {
  const init = { headers: { Cookie: cookie }, cache: "no-store" };
  if (body !== undefined) Object.assign(init, { method: "POST", body: JSON.stringify(body) });
  const res = await fetch(origin + path, init);
  return { status: res.status, data: await res.json().catch(() => null) };
}

// The program's page stream read from its start until `pick` finds what it wants among the
// events so far (the snapshot first: status, settings, call, the lines); that is returned.
let streams = 0;
async function fromStream(pick, what, limit = 30000) {
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), limit);
  const events = [];
  try {
    const res = await fetch(`${origin}/events?page=check-${++streams}`, { headers: { Cookie: cookie }, signal: stop.signal });
    const decoder = new TextDecoder();
    let pending = "";
    for await (const chunk of res.body) {
      pending += decoder.decode(chunk, { stream: true });
      const lines = pending.split("\n");
      pending = lines.pop();
      for (const line of lines) if (line.startsWith("data: ")) events.push(JSON.parse(line.slice(6)));
      const found = pick(events);
      if (found) return found;
    }
  } catch (e) {
    if (!stop.signal.aborted) throw e;
  } finally {
    clearTimeout(timer);
    stop.abort();
  }
  throw new Error(`the page stream never showed ${what}`);
}
const snapshotOf = (type) => fromStream((events) => events.find((e) => e.type === type), `a "${type}" record`);
const lineOf = (seq) => fromStream((events) => events.find((e) => e.type === "line" && e.seq === seq), `line ${seq}`);

// Runs `action` and returns the answer to the POST to `path` that it caused.
async function posted(page, path, action) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === path && r.request().method() === "POST", { timeout: 15000 }),
    action(),
  ]);
  return { status: response.status(), sent: JSON.parse(response.request().postData() || "null"), data: await response.json() };
}

// Every POST the page makes, so that a row can say that none left.
const posts = [];
const state = {};  // what one row leaves for the next: the call, its line, the phone address

const ROWS = [
  ["A call waiting for its microphone, and its cancel", async ({ page }) => {
    writeFileSync(args.held, "");  // the microphone falls silent
    await page.waitForSelector("#banners .banner:has-text('stopped sending audio. Reconnecting')");
    const { data } = await posted(page, "/call", () => page.click("#call:has-text('Start call')"));
    assert.deepEqual(data, { ok: true });
    await page.waitForFunction(() => document.getElementById("phase").textContent === "Call waiting for the microphone…");
    await page.waitForSelector("#call:has-text('Cancel call')");
    assert.equal((await snapshotOf("call")).waiting, true);
    // The cancel asks nothing: the waiting call has recorded nothing yet.
    const cancel = await posted(page, "/call", () => page.click("#call:has-text('Cancel call')"));
    assert.deepEqual(cancel.sent, { active: false });
    assert.deepEqual(cancel.data, { ok: true });
    await page.waitForSelector("#call:has-text('Start call')");
    assert.equal((await snapshotOf("call")).waiting, false);
    await logged("INFO call request withdrawn\n");
    // The microphone comes back. Its first block clears the problem; two level meters after
    // that say the block where a waiting call would have started has been dealt with.
    unlinkSync(args.held);
    await page.waitForFunction(() => document.getElementById("phase").textContent.startsWith("Ready"));
    await fromStream((events) => events.filter((e) => e.type === "level").length >= 2, "two level meters");
    assert.ok(!log().includes("call started"), "no call started");
    assert.equal((await snapshotOf("call")).active, false);
    assert.deepEqual(existsSync(args.out) ? readdirSync(args.out) : [], [], "nothing recorded");
  }],

  // A file where the recordings folder belongs: the program refuses the call, says why on the page
  // as a note about the call start, and the note stays until a call starts (the next row).
  ["Start call refused for its recordings folder", async ({ page, problems }) => {
    renameSync(args.out, `${args.out}.aside`);
    writeFileSync(args.out, "in the way");
    try {
      const { status, data } = await posted(page, "/call", () => page.click("#call:has-text('Start call')"));
      assert.equal(status, 409);
      assert.equal(data.about, "call_start");
      assert.ok(data.error.startsWith(`No call can start: the recordings folder ${args.out} cannot be made (`), data.error);
      state.refusal = data.error;
      const asked = problems.indexOf(`409 for ${origin}/call`);  // the answer this row asks for
      assert.ok(asked >= 0, "the refusal is among the page's answers");
      problems.splice(asked, 1);
      await page.waitForFunction((text) => [...document.querySelectorAll("#banners .banner")]
        .some((b) => b.textContent.startsWith(text)), state.refusal);
      assert.ok(!log().includes("call started"), "no call started");
    } finally {
      unlinkSync(args.out);
      renameSync(`${args.out}.aside`, args.out);
    }
  }],

  // The microphone talks and the speaker model is in place: the call starts without ever looking
  // like one that waits for its microphone, and the note on why the last try did not start goes.
  ["Start call", async ({ page }) => {
    await page.evaluate(() => {
      window.sawWaiting = [];
      const look = () => {
        const shown = [document.getElementById("phase").textContent, document.getElementById("call").textContent];
        if (shown.includes("Call waiting for the microphone…") || shown.includes("Cancel call")) window.sawWaiting.push(shown);
      };
      new MutationObserver(look).observe(document.querySelector("header"), { subtree: true, childList: true, characterData: true });
    });
    const { data } = await posted(page, "/call", () => page.click("#call:has-text('Start call')"));
    assert.deepEqual(data, { ok: true });
    await page.waitForFunction(() => document.getElementById("phase").textContent.startsWith("In a call"));
    assert.deepEqual(await page.evaluate(() => window.sawWaiting), [], "never shown as waiting");
    await page.waitForFunction((text) => ![...document.querySelectorAll("#banners .banner")]
      .some((b) => b.textContent.startsWith(text)), state.refusal);
    const call = await snapshotOf("call");
    assert.equal(call.active, true);
    const recording = await until(async () => (await ask("/recordings")).data.recordings.find((r) => r.active), "an active recording");
    assert.equal(recording.name, call.name);
    state.call = call.name;
    // The call hears the test microphone: its recording grows and a line of the call is shown.
    await until(() => existsSync(join(args.out, `${call.name}.wav`)) && readFileSync(join(args.out, `${call.name}.wav`)).length > 32000,
                "the call's recording to grow", 60000);
    const row = await page.waitForSelector("#rows li.row:not(.pending):not(.partial):not(.failed) .speaker:not(:disabled)",
                                           { timeout: 90000 });
    state.seq = Number(await row.evaluate((b) => b.closest("li").dataset.seq));
  }],

  ["Pause", async ({ page }) => {
    const { data } = await posted(page, "/pause", () => page.click("#pause:has-text('Pause')"));
    assert.deepEqual(data, { paused: true });
    await page.waitForFunction(() => document.getElementById("phase").textContent.includes("· paused"));
    await logged("INFO paused\n");
    assert.equal((await snapshotOf("status")).paused, true);
  }],

  // While paused no new phrase is cut, so the line keeps what the correction gives it.
  ["A line's speaker picker (mouse, then keyboard)", async ({ page }) => {
    const names = (await snapshotOf("settings")).settings.speakers.map((s) => s.name);
    assert.ok(names.length >= 2, "two speakers to choose from");
    const button = `#rows li[data-seq="${state.seq}"] .speaker`;
    const picker = `#rows li[data-seq="${state.seq}"] select.speaker-pick`;
    const correct = async (choose) => {
      const before = (await lineOf(state.seq)).speaker;
      const other = before === 0 ? 1 : before - 1;  // the next one up or down, for the keyboard
      await page.click(button);
      await page.waitForSelector(picker);
      const { data, sent } = await posted(page, "/speaker", () => choose(other));
      assert.deepEqual(sent, { seq: state.seq, speaker: other });
      assert.deepEqual(data, { ok: true });
      await page.waitForFunction(({ button, name }) => {
        const shown = document.querySelector(button);
        return shown && shown.textContent === name;
      }, { button, name: names[other] });
      assert.equal((await lineOf(state.seq)).speaker, other);
      assert.equal(await page.$(picker), null);
    };
    await correct((other) => page.selectOption(picker, String(other)));
    await correct(async (other) => page.keyboard.press(other > (await lineOf(state.seq)).speaker ? "ArrowDown" : "ArrowUp"));
  }],

  ["Resume", async ({ page }) => {
    const { data } = await posted(page, "/pause", () => page.click("#pause:has-text('Resume')"));
    assert.deepEqual(data, { paused: false });
    await page.waitForFunction(() => !document.getElementById("phase").textContent.includes("paused"));
    await logged("INFO resumed\n");
    assert.equal((await snapshotOf("status")).paused, false);
  }],

  ["End call, with its question", async ({ page }) => {
    // "Keep talking" leaves the call running and sends nothing.
    const sent = posts.length;
    await page.click("#call:has-text('End call')");
    await page.waitForSelector("#ask[open]");
    assert.match(await page.textContent("#ask-text"), /^End the call\?/);
    await page.click("#ask-no:has-text('Keep talking')");
    await page.waitForSelector("#ask", { state: "hidden" });
    assert.equal(posts.length, sent);
    assert.equal((await snapshotOf("call")).active, true);
    // "End call" ends it: the call's transcript is closed beside its recording.
    await page.click("#call:has-text('End call')");
    await page.waitForSelector("#ask[open]");
    const { data } = await posted(page, "/call", () => page.click("#ask-yes:has-text('End call')"));
    assert.deepEqual(data, { ok: true });
    await page.waitForSelector("#call:has-text('Start call')");
    assert.equal((await snapshotOf("call")).active, false);
    await logged("INFO call ended: ");
    assert.ok(existsSync(join(args.out, `${state.call}.txt`)), "the call's transcript");
  }],

  ["Settings: rename a speaker", async ({ page }) => {
    const who = (await lineOf(state.seq)).speaker;  // the speaker of the call's line
    await page.click("#open-settings");
    await page.fill(`#set-speakers input >> nth=${who}`, "Ana");
    const { status, data } = await posted(page, "/settings", () => page.click("#settings-save"));
    assert.equal(status, 200);
    assert.equal(data.settings.speakers[who].name, "Ana");
    await page.waitForSelector("#settings", { state: "hidden" });
    assert.equal(savedSettings().speakers[who].name, "Ana");
    assert.equal((await snapshotOf("settings")).settings.speakers[who].name, "Ana");
    // The rows of that speaker show the new name.
    await page.waitForSelector(`#rows li[data-seq="${state.seq}"] .speaker:text-is("Ana")`);
  }],

  ["Settings: add an output and test its voice", async ({ page }) => {
    await page.click("#open-settings");
    await page.click("#add-output");
    await page.selectOption("#set-outputs select[aria-label='Output 1 language']", "es");
    const { data } = await posted(page, "/saytest", () => page.click("#set-outputs button:has-text('Test voice')"));
    assert.deepEqual(data, { ok: true });
    await page.waitForSelector("#saytest-result:has-text('You should hear a sentence now.')");
    const wav = join(args.speakers, "test-es.wav");
    await until(() => read(wav).startsWith("RIFF") && readFileSync(wav).length > 44 + 16000, "the test sentence's sound");
    const { status } = await posted(page, "/settings", () => page.click("#settings-save"));
    assert.equal(status, 200);
    assert.deepEqual(savedSettings().outputs.map((o) => o.lang), ["es"]);
  }],

  ["Settings: the voice test of an output without a language", async ({ page }) => {
    await page.click("#open-settings");
    const language = "#set-outputs select[aria-label='Output 1 language']";
    await page.$eval(language, (s) => { s.value = ""; s.dispatchEvent(new Event("change", { bubbles: true })); });
    const { data, sent } = await posted(page, "/saytest", () => page.click("#set-outputs button:has-text('Test voice')"));
    assert.deepEqual(sent, { device: "", lang: "" });
    assert.deepEqual(data, { error: "Choose a language for this output, then test its voice." });
    await page.waitForSelector("#saytest-result:text-is('Choose a language for this output, then test its voice.')");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#settings", { state: "hidden" });
  }],

  ["Settings: the recognition level, with its question", async ({ page }) => {
    await page.click("#open-settings");
    const current = (await snapshotOf("settings")).level;
    state.startLevel = current;
    // Nobody chose a level yet: the list says the program chooses.
    assert.equal(await page.$eval("#set-level", (s) => s.value), "");
    const other = await page.$eval("#set-level", (s, current) =>
      [...s.options].map((o) => o.value).find((v) => v && v !== current), current);
    assert.ok(other, `a level other than ${current} is offered`);
    // "Keep current" puts the choice back and sends nothing.
    const sent = posts.length;
    await page.selectOption("#set-level", other);
    await page.waitForSelector("#ask[open]");
    assert.match(await page.textContent("#ask-text"), /^Switch recognition to /);
    await page.click("#ask-no:has-text('Keep current')");
    await page.waitForSelector("#ask", { state: "hidden" });
    // The list goes back once the page has taken the answer, a moment after the dialog closed.
    await page.waitForFunction(() => document.getElementById("set-level").value === "");
    assert.equal(posts.length, sent);
    // "Switch" asks the program, which loads it and tells every page.
    await page.selectOption("#set-level", other);
    await page.waitForSelector("#ask[open]");
    const { data, sent: body } = await posted(page, "/effort", () => page.click("#ask-yes:has-text('Switch')"));
    assert.deepEqual(body, { level: other });
    assert.deepEqual(data, { ok: true, pick: "loading" });
    await logged("INFO now hearing with ", 120000);
    await until(async () => (await snapshotOf("settings")).level === other, `the level ${other} in use`);
    await page.waitForFunction((other) => document.getElementById("set-level").value === other, other);
    assert.equal(savedSettings().effort, other);
    await page.keyboard.press("Escape");
    await page.waitForSelector("#settings", { state: "hidden" });
  }],

  ["Settings: the recognition level given back to the program", async ({ page }) => {
    await page.click("#open-settings");
    await page.selectOption("#set-level", "");
    await page.waitForSelector("#ask[open]");
    assert.match(await page.textContent("#ask-text"), /^Let the program choose the recognition level/);
    const { data, sent } = await posted(page, "/effort", () => page.click("#ask-yes:has-text('Let it choose')"));
    assert.deepEqual(sent, { level: "" });
    assert.deepEqual(data, { ok: true, pick: "given_back" });
    // The program loads the level a start would take, and the setting stays its choice.
    const settings = await until(async () => {
      const ev = await snapshotOf("settings");
      return ev.level === state.startLevel && !ev.loading && ev;
    }, `the level ${state.startLevel} back in use`, 120000);
    assert.equal(settings.settings.effort, "");
    await until(() => log().split("INFO now hearing with ").length === 3, "the second switch in the log");
    await until(() => savedSettings().effort === "" || savedSettings().effort === undefined, "the setting saved empty");
    await page.waitForFunction(() => document.getElementById("set-level").value === "");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#settings", { state: "hidden" });
  }],

  ["Settings: the level in use picked as the choice", async ({ page }) => {
    await page.click("#open-settings");
    assert.equal(await page.$eval("#set-level", (s) => s.value), "");
    const label = await page.$eval("#set-level", (s, level) =>
      [...s.options].find((o) => o.value === level).textContent, state.startLevel);
    const switches = log().split("INFO now hearing with ").length;
    // Nothing loads, so nothing is asked: the pick is sent and the note says what it did.
    const { data, sent } = await posted(page, "/effort", () => page.selectOption("#set-level", state.startLevel));
    assert.deepEqual(sent, { level: state.startLevel });
    assert.deepEqual(data, { ok: true, pick: "in_use" });
    await page.waitForSelector(`#settings-note:text-is("${label} is your choice from now on. It is already in use, so nothing needs to load.")`);
    assert.equal(await page.$("#ask[open]"), null);
    await until(() => savedSettings().effort === state.startLevel, "the level saved as the choice");
    const settings = await until(async () => {
      const ev = await snapshotOf("settings");
      return ev.settings.effort === state.startLevel && ev;
    }, "the choice in the settings event");
    assert.equal(settings.level, state.startLevel);
    assert.equal(settings.loading, "");
    assert.equal((await snapshotOf("status")).loading, "");
    assert.equal(await page.$eval("#set-level", (s) => s.value), state.startLevel);
    assert.equal(log().split("INFO now hearing with ").length, switches);
    await page.keyboard.press("Escape");
    await page.waitForSelector("#settings", { state: "hidden" });
  }],

  // The previous row made the level in use the user's pick. A call language it cannot hear puts
  // another level in use; the list goes on showing the pick, with a note, and the pick loads
  // again once the language is gone. Neither switch is saved as the choice.
  ["Settings: a pick the call's languages rule out stays the choice and comes back", async ({ page }) => {
    assert.equal(state.startLevel, "parakeet", "the processor's own level, which Chinese rules out");
    const switches = () => log().split("INFO now hearing with ").length;
    const before = switches();
    const languages = async (check) => {
      await page.click("#open-settings");
      await page.setChecked("#set-languages input[value=zh]", check);
      const { status } = await posted(page, "/settings", () => page.click("#settings-save"));
      assert.equal(status, 200);
      await page.waitForSelector("#settings", { state: "hidden" });
    };
    await languages(true);
    await until(async () => {
      const ev = await snapshotOf("settings");
      return ev.level === "base" && !ev.loading;
    }, "Whisper base in use for Chinese", 120000);
    assert.equal(switches(), before + 1);
    await page.click("#open-settings");
    await page.waitForFunction(() => document.getElementById("level-note").textContent !== "");
    assert.deepEqual(await page.evaluate(() => {
      const list = document.getElementById("set-level");
      return { value: list.value, shown: list.selectedOptions[0].textContent, pickable: !list.selectedOptions[0].disabled,
               note: document.getElementById("level-note").textContent };
    }), { value: "parakeet", shown: "Parakeet", pickable: false,
          note: "Parakeet is your choice: it loads when the call's languages and the compute device allow it. Whisper base hears the call meanwhile." });
    await page.keyboard.press("Escape");
    await page.waitForSelector("#settings", { state: "hidden" });
    assert.equal(savedSettings().effort, "parakeet");

    await languages(false);
    await until(async () => {
      const ev = await snapshotOf("settings");
      return ev.level === "parakeet" && !ev.loading;
    }, "the pick back in use", 120000);
    assert.equal(switches(), before + 2);
    await page.click("#open-settings");
    await page.waitForFunction(() => document.getElementById("set-level").value === "parakeet" &&
                                     document.getElementById("level-note").textContent === "");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#settings", { state: "hidden" });
    assert.equal(savedSettings().effort, "parakeet");
    assert.deepEqual(savedSettings().languages, (await snapshotOf("settings")).settings.languages);
  }],

  ["Reply draft", async ({ page }) => {
    await page.fill("#reply-text", "hola, buenos días");
    const { status, data, sent } = await posted(page, "/reply", () => page.click("#reply-go"));
    assert.equal(sent.text, "hola, buenos días");
    assert.equal(status, 200);
    assert.ok(data.formal, "a formal draft");
    // The draft shown is the program's.
    await page.waitForSelector("#drafts button:has-text('Done')");
    assert.equal(await page.textContent("#drafts .draft .say >> nth=0"), data.formal);
  }],

  ["Recordings: the list", async ({ page }) => {
    await page.click("#open-recordings");
    const { data } = await ask("/recordings");
    await page.waitForSelector(`#recordings-list .recording .name:text-is("${state.call}")`);
    assert.deepEqual(await page.$$eval("#recordings-list .recording .name", (n) => n.map((e) => e.textContent)),
                     data.recordings.map((r) => r.name));
    assert.equal(await page.textContent("#folder-name"), args.out);
    // Its transcript link serves the call's transcript.
    const href = await page.$eval(`#recordings-list .recording:has(.name:text-is("${state.call}")) a:has-text('Transcript')`,
                                  (a) => a.getAttribute("href"));
    const served = await page.evaluate(async (href) => (await fetch(href)).text(), href);
    assert.equal(served, read(join(args.out, `${state.call}.txt`)));
  }],

  ["Recordings: rename", async ({ page }) => {
    const card = `#recordings-list .recording:has(.name:text-is("${state.call}"))`;
    await page.click(`${card} button:has-text('Rename')`);
    await page.fill("#recordings-list input[aria-label='New name']", "Call with Ana");
    const { status, data } = await posted(page, "/rename", () => page.click("#recordings-list button:has-text('Save')"));
    assert.equal(status, 200);
    assert.deepEqual(data, { error: "", name: "Call with Ana" });
    await page.waitForSelector('#recordings-list .recording .name:text-is("Call with Ana")');
    for (const ext of [".wav", ".txt"]) {
      assert.ok(existsSync(join(args.out, "Call with Ana" + ext)), ext);
      assert.ok(!existsSync(join(args.out, state.call + ext)), ext);
    }
  }],

  ["Recordings: open folder", async ({ page }) => {
    const { data } = await posted(page, "/folder", () => page.click("#open-folder"));
    assert.deepEqual(data, { folder: args.out });
    await until(() => read(args.opened).split("\n").includes(args.out), "the folder opened on the desktop");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#recordings", { state: "hidden" });
  }],

  ["Phone view: turn on", async ({ page }) => {
    await page.click("#open-phone");
    await page.waitForSelector("#phone-toggle:has-text('Turn on')");
    const { data } = await posted(page, "/phone", () => page.click("#phone-toggle"));
    assert.equal(data.on, true);
    // A code for each address a phone can reach, as the program lists them.
    await page.waitForSelector("#phone-body .qr img[src^='data:image/svg+xml'], #phone-body :text('no network address')");
    const { urls } = (await ask("/phone")).data;
    assert.ok(urls.length > 0, "this computer has a network address a phone could reach");
    assert.deepEqual(await page.$$eval("#phone-body .qr code", (c) => c.map((e) => e.textContent)), urls.map((u) => u.url));
    state.phone = urls[0].url;
    const served = await fetch(state.phone);
    assert.equal(served.status, 200);
    assert.match(await served.text(), /<title>Sprevo<\/title>/);
  }],

  ["Phone page: A+", async ({ phone }) => {
    await phone.goto(state.phone);
    await phone.waitForFunction(() => document.getElementById("status").textContent === "No call on the PC");
    await phone.click("#larger");
    await phone.waitForFunction(() => document.documentElement.style.getPropertyValue("--size") === "27px");
    assert.equal(await phone.evaluate(() => localStorage.getItem("fs")), "27");
  }],

  ["Phone page: A−", async ({ phone }) => {
    await phone.click("#smaller");
    await phone.click("#smaller");
    await phone.waitForFunction(() => document.documentElement.style.getPropertyValue("--size") === "21px");
    // The size stays for the next visit.
    await phone.reload();
    await phone.waitForFunction(() => document.getElementById("status").textContent === "No call on the PC");
    assert.equal(await phone.evaluate(() => document.documentElement.style.getPropertyValue("--size")), "21px");
  }],

  ["Phone view: new code", async ({ page, phone }) => {
    const { data } = await posted(page, "/phone", () => page.click("#phone-renew"));
    assert.equal(data.on, true);
    assert.ok(!data.urls.some((u) => u.url === state.phone), "a new address");
    await page.waitForFunction((old) => [...document.querySelectorAll("#phone-body .qr code")].every((c) => c.textContent !== old),
                               state.phone);
    // The phone on the old code is told so; the new one is served.
    assert.equal((await fetch(state.phone)).status, 404);
    await phone.waitForFunction(() => document.getElementById("status").textContent === "Link turned off", null, { timeout: 30000 });
    state.old = state.phone;
    state.phone = data.urls[0].url;
    assert.equal((await fetch(state.phone)).status, 200);
  }],

  ["Phone view: turn off", async ({ page }) => {
    const { data } = await posted(page, "/phone", () => page.click("#phone-toggle:has-text('Turn off')"));
    assert.equal(data.on, false);
    await page.waitForSelector("#phone-body:has-text('The phone view is off.')");
    assert.equal((await ask("/phone")).data.on, false);
    const answer = await fetch(state.phone).then((r) => r.status, () => "no answer");
    assert.notEqual(answer, 200);
  }],
];

let browser;
let failures = 0;
const started = Date.now();
try {
  browser = await launchChromium(args.playwright);
  const page = await (await browser.newContext({ viewport: { width: 1100, height: 760 } })).newPage();
  const problems = watchProblems(page, origin + "/");
  page.on("request", (r) => { if (r.method() === "POST" && !r.url().endsWith("/bye")) posts.push(r.url()); });
  const phone = await (await browser.newContext({ viewport: { width: 390, height: 720 } })).newPage();
  await page.goto(`${origin}/?token=${args.token}`);
  await page.waitForFunction(() => document.getElementById("phase").textContent.startsWith("Ready"));
  for (const [control, run] of ROWS) {
    const from = Date.now();
    const seen = problems.length;
    try {
      await run({ page, phone, problems });
      assert.deepEqual(problems.slice(seen), [], "the page's errors");
      console.log(`ok    ${control} (${Date.now() - from} ms)`);
    } catch (e) {
      failures++;
      const errors = problems.splice(seen).map((p) => `\n      page error: ${p}`).join("");
      console.log(`FAIL  ${control} (${Date.now() - from} ms): ${e.message}${errors}`);
      // A row left behind (an open question, a drawer) must not fail the rows after it.
      await page.keyboard.press("Escape").catch(() => {});
    }
  }
} catch (e) {
  failures++;
  console.log(`FAIL  ${e.stack || e}`);
} finally {
  if (browser) await browser.close();
}
console.log(`${ROWS.length} controls, ${failures} failed, ${Date.now() - started} ms`);
process.exit(failures ? 1 : 0);
