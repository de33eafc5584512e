// Shared pieces of the page tests: a static server for ui/ on 127.0.0.1, headless Debian
// Chromium through playwright-core, and a scripted stand-in for the shell's script bridge.
//
// The stand-in answers each command from a reply table that the test sets: {resolve: value},
// {reject: value}, or {hold: true}, which keeps the call open until the test releases it.
// Calls to a command without an entry are held as well. The page's clock is Playwright's fake
// clock, paused: the 2000 ms status timer fires only when a test advances it with tick().

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, sep } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const uiRoot = fileURLToPath(new URL("../../ui/", import.meta.url));
export const artifactsDir = fileURLToPath(new URL("./artifacts/", import.meta.url));

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

// Fixed start time of the page's clock: 14:03:09 UTC.
export const START_TIME = Date.UTC(2026, 0, 15, 14, 3, 9);

export function serveUi() {
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    const file = normalize(join(uiRoot, path === "/" ? "index.html" : path));
    if (!file.startsWith(uiRoot) || file.endsWith(sep)) {
      response.writeHead(404).end();
      return;
    }
    let body;
    try {
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "content-type": contentTypes[extname(file)] ?? "application/octet-stream",
      "cache-control": "no-store",
    });
    response.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/index.html`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// Playwright gives every launch a fresh, temporary --user-data-dir of its own (it refuses one
// passed in the arguments) and removes it when the browser closes.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return { browser, close: () => browser.close() };
}

// Runs in the page before its own script: the stand-in for the shell's bridge.
function installStandIn(initialReplies) {
  const replies = new Map(Object.entries(initialReplies));
  const held = [];
  const calls = [];
  const callbacks = new Map();
  let nextCallback = 1;
  const answer = (reply, resolve, reject) => {
    if ("reject" in reply) reject(reply.reject);
    else resolve(reply.resolve);
  };
  window.__QUORIN_BRIDGE__ = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)) });
      return new Promise((resolve, reject) => {
        const reply = replies.get(command);
        if (!reply || reply.hold) held.push({ command, resolve, reject });
        else answer(reply, resolve, reject);
      });
    },
    registerCallback(callback) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
  };
  window.__standIn = {
    replies,
    calls,
    release(command, reply) {
      const index = held.findIndex((call) => call.command === command);
      if (index < 0) return false;
      const [call] = held.splice(index, 1);
      answer(reply, call.resolve, call.reject);
      return true;
    },
    heldCount(command) {
      return held.filter((call) => call.command === command).length;
    },
    emit(handler, event, payload) {
      callbacks.get(handler)({ event, id: 7, payload });
    },
  };
}

export const NOT_PAIRED = {
  serverUrl: null,
  paired: false,
  serverStatus: "Not paired to a Quorin account",
  logPath: null,
};

export const PAIRED = {
  serverUrl: "https://quorin.test/quorin",
  paired: true,
  serverStatus: "Connected to Quorin",
  logPath: "/home/player/Client.txt",
};

const defaultReplies = {
  divediziz_status: { resolve: NOT_PAIRED },
  "plugin:deep-link|get_current": { resolve: null },
  "plugin:event|listen": { resolve: 1 },
};

// Opens the page in a fresh context. `replies` overrides entries of the stand-in's table.
export async function openPage(browser, { replies = {}, locale = "en-GB", colorScheme = "light", viewport } = {}) {
  const context = await browser.newContext({
    locale,
    timezoneId: "UTC",
    colorScheme,
    viewport: viewport ?? { width: 520, height: 510 },
  });
  context.setDefaultTimeout(30000);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  // The installed clock runs until paused; starting it well before START_TIME keeps the
  // pause ahead of it however slowly the machine gets there.
  await page.clock.install({ time: START_TIME - 3600 * 1000 });
  await page.clock.pauseAt(START_TIME);
  await page.addInitScript(installStandIn, { ...defaultReplies, ...replies });
  await page.goto(ui.url);
  return new PageDriver(page, context, errors);
}

let ui;
let launched;

// Starts the server and the browser for one test file; returns the browser.
export async function setUp() {
  ui = await serveUi();
  launched = await launchBrowser();
  return launched.browser;
}

export async function tearDown() {
  await launched?.close();
  await ui?.close();
}

// Waits until read() gives a value deep-equal to expected; fails with the last value.
export async function until(read, expected, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    try {
      assert.deepStrictEqual(value, expected);
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    await delay(20);
  }
}

export class PageDriver {
  constructor(page, context, errors) {
    this.page = page;
    this.context = context;
    this.errors = errors;
  }

  async close() {
    await this.context.close();
    assert.deepStrictEqual(this.errors, [], "the page's script raised an error");
  }

  setReply(command, reply) {
    return this.page.evaluate(([c, r]) => window.__standIn.replies.set(c, r), [command, reply]);
  }

  // Answers the oldest open call of `command`, waiting until there is one.
  async release(command, reply) {
    await until(() => this.page.evaluate(([c, r]) => window.__standIn.release(c, r), [command, reply]), true);
  }

  heldCount(command) {
    return this.page.evaluate((c) => window.__standIn.heldCount(c), command);
  }

  // The arguments of every call of `command` so far, in order.
  calls(command) {
    return this.page.evaluate(
      (c) => window.__standIn.calls.filter((call) => call.command === c).map((call) => call.args),
      command,
    );
  }

  // Lets the page finish what a reply set off: one task of the page's own, after the
  // promise reactions already queued (the fake clock does not touch MessageChannel).
  settle() {
    return this.page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        }),
    );
  }

  // Advances the page's clock, firing the status timer once per 2000 ms.
  tick(ms = 2000) {
    return this.page.clock.runFor(ms);
  }

  // Delivers one "deep-link://new-url" event to the callback that the page subscribed.
  async emitLinks(links) {
    await until(async () => (await this.calls("plugin:event|listen")).length, 1);
    const [{ handler, event }] = await this.calls("plugin:event|listen");
    await this.page.evaluate(([h, e, p]) => window.__standIn.emit(h, e, p), [handler, event, links]);
  }

  // What the player sees, in one object.
  view() {
    return this.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const shown = (id) => $(id).checkVisibility();
      return {
        fileState: $("file-state").textContent,
        fileReady: $("file-state").parentElement.classList.contains("ready"),
        quorinState: $("quorin-state").textContent,
        quorinReady: $("quorin-state").parentElement.classList.contains("ready"),
        logPath: $("log-path").textContent,
        panelShown: shown("connection-summary"),
        connectedServerUrl: $("connected-server-url").textContent,
        connectionStatus: $("connection-status").textContent,
        connectionDetail: $("connection-detail").textContent,
        settingsToggle: $("connection-settings").textContent,
        formShown: shown("pairing-form"),
        serverField: $("server-url").value,
        codeField: $("pairing-code").value,
        pairEnabled: !$("claim-pairing").disabled,
        pairingStatus: $("pairing-status").textContent,
        activity: $("activity-log").textContent,
      };
    });
  }

  // Waits until every key of `expected` matches the view.
  async expectView(expected) {
    const keys = Object.keys(expected);
    await until(async () => {
      const view = await this.view();
      return Object.fromEntries(keys.map((key) => [key, view[key]]));
    }, expected);
  }
}

// The activity entry that the page writes at START_TIME in the en-GB locale.
export const entry = (message) => `14:03:09  ${message}\n`;
