// The status refresh: what each companion status puts on screen, the server field's fill
// rule, and a status query that fails.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { NOT_PAIRED, PAIRED, entry, openPage, setUp, tearDown } from "./harness.js";

let browser;
before(async () => {
  browser = await setUp();
});
after(tearDown);

const CONNECTED_DETAIL = "Reading Client.txt and sending signals to your signed-in Quorin devices.";
const NO_FILE_DETAIL = "Connected to your account. Choose Client.txt to start sending game signals.";

describe("status refresh", () => {
  test("before the first status arrives the page shows its initial state", async () => {
    const page = await openPage(browser, { replies: { divediziz_status: { hold: true } } });
    await page.expectView({
      fileState: "Checking",
      quorinState: "Checking",
      fileReady: false,
      quorinReady: false,
      logPath: "No log file selected",
      formShown: true,
      panelShown: false,
      pairEnabled: true,
      pairingStatus: "Not paired to a Quorin account",
      activity: "Starting companion...",
    });
    await page.close();
  });

  const cases = [
    {
      name: "not paired",
      status: NOT_PAIRED,
      view: {
        fileState: "NEEDS FILE",
        fileReady: false,
        quorinState: "NOT PAIRED",
        quorinReady: false,
        logPath: "No log file selected",
        panelShown: false,
        formShown: true,
        serverField: "",
        pairingStatus: "Not paired to a Quorin account",
      },
    },
    {
      name: "paired and connected",
      status: PAIRED,
      view: {
        fileState: "READY",
        fileReady: true,
        quorinState: "CONNECTED",
        quorinReady: true,
        logPath: "/home/player/Client.txt",
        panelShown: true,
        connectedServerUrl: "https://quorin.test/quorin",
        connectionStatus: "Connected to Quorin",
        connectionDetail: CONNECTED_DETAIL,
        formShown: false,
        serverField: "https://quorin.test/quorin",
        pairingStatus: "Connected to Quorin",
      },
    },
    {
      name: "reconnecting",
      status: { ...PAIRED, serverStatus: "Reconnecting to Quorin" },
      view: {
        quorinState: "RECONNECTING",
        quorinReady: false,
        panelShown: true,
        connectionStatus: "Reconnecting to Quorin",
        connectionDetail: CONNECTED_DETAIL,
        formShown: false,
      },
    },
    {
      name: "waiting to sync",
      status: {
        ...PAIRED,
        serverStatus: "Paired; waiting to sync: Quorin rejected the companion registration.",
      },
      view: {
        quorinState: "RECONNECTING",
        quorinReady: false,
        connectionStatus: "Paired; waiting to sync: Quorin rejected the companion registration.",
        pairingStatus: "Paired; waiting to sync: Quorin rejected the companion registration.",
      },
    },
    {
      name: "paired without a log path, not connected",
      status: { ...PAIRED, logPath: null, serverStatus: "Reconnecting to Quorin" },
      view: {
        fileState: "NEEDS FILE",
        fileReady: false,
        logPath: "No log file selected",
        quorinState: "RECONNECTING",
        connectionDetail: NO_FILE_DETAIL,
      },
    },
    {
      name: "a path held as text is shown as given",
      status: { ...NOT_PAIRED, logPath: "C:\\Games\\Path of Exile\\logs\\Client.txt" },
      view: {
        fileState: "READY",
        fileReady: true,
        logPath: "C:\\Games\\Path of Exile\\logs\\Client.txt",
        quorinState: "NOT PAIRED",
      },
    },
  ];
  for (const { name, status, view } of cases) {
    test(name, async () => {
      const page = await openPage(browser, { replies: { divediziz_status: { resolve: status } } });
      await page.expectView({ ...view, activity: "Starting companion..." });
      await page.close();
    });
  }

  test("the screen follows the status as it changes", async () => {
    const page = await openPage(browser);
    await page.expectView({ quorinState: "NOT PAIRED", panelShown: false, formShown: true });
    await page.setReply("divediziz_status", { resolve: PAIRED });
    await page.tick();
    await page.expectView({ quorinState: "CONNECTED", panelShown: true, formShown: false, fileReady: true });
    await page.setReply("divediziz_status", { resolve: { ...PAIRED, serverStatus: "Reconnecting to Quorin", logPath: null } });
    await page.tick();
    await page.expectView({
      quorinState: "RECONNECTING",
      quorinReady: false,
      fileState: "NEEDS FILE",
      fileReady: false,
      connectionDetail: NO_FILE_DETAIL,
      pairingStatus: "Reconnecting to Quorin",
    });
    await page.close();
  });

  test("a status query writes to the page only what changed", async () => {
    const page = await openPage(browser, { replies: { divediziz_status: { resolve: PAIRED } } });
    await page.expectView({ quorinState: "CONNECTED", panelShown: true });
    await page.settle();
    // Every change to the document from here on, named by the element it touched (a tile by the
    // value it holds).
    await page.page.evaluate(() => {
      window.__changed = [];
      const label = (node) => node.id || `${node.querySelector("[id]")?.id} tile`;
      new MutationObserver((records) => {
        window.__changed.push(...records.map((record) => label(record.target)));
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const changed = async () => {
      await page.settle();
      const names = await page.page.evaluate(() => window.__changed.splice(0));
      return [...new Set(names)].sort();
    };

    await page.tick();
    assert.deepEqual(await changed(), []);
    await page.setReply("divediziz_status", { resolve: { ...PAIRED, serverStatus: "Reconnecting to Quorin" } });
    await page.tick();
    assert.deepEqual(await changed(), ["connection-status", "pairing-status", "quorin-state", "quorin-state tile"]);
    await page.expectView({ quorinState: "RECONNECTING", quorinReady: false, pairingStatus: "Reconnecting to Quorin" });
    await page.tick();
    assert.deepEqual(await changed(), []);
    await page.close();
  });

  test("a server field that holds anything, even blanks, is not filled in", async () => {
    const page = await openPage(browser, { replies: { divediziz_status: { hold: true } } });
    await page.page.fill("#server-url", "   ");
    await page.setReply("divediziz_status", { resolve: PAIRED });
    await page.release("divediziz_status", { resolve: PAIRED });
    await page.expectView({ quorinState: "CONNECTED", serverField: "   " });
    await page.page.click("#connection-settings");
    await page.page.fill("#server-url", "https://typed.test");
    await page.tick();
    await page.settle();
    await page.expectView({ serverField: "https://typed.test" });
    await page.close();
  });

  test("a failed status query shows ERROR and logs each failure", async () => {
    const page = await openPage(browser, { replies: { divediziz_status: { resolve: PAIRED } } });
    await page.expectView({ fileState: "READY", quorinState: "CONNECTED" });

    await page.setReply("divediziz_status", { reject: "Command divediziz_status not allowed" });
    await page.tick();
    const failure = "Could not read companion status: Command divediziz_status not allowed";
    await page.expectView({
      fileState: "ERROR",
      fileReady: true,
      quorinState: "CONNECTED",
      quorinReady: true,
      panelShown: true,
      activity: `14:03:11  ${failure}\nStarting companion...`,
    });
    await page.tick();
    await page.expectView({
      activity: `14:03:13  ${failure}\n14:03:11  ${failure}\nStarting companion...`,
    });

    await page.setReply("divediziz_status", { resolve: { ...PAIRED, logPath: null } });
    await page.tick();
    await page.expectView({ fileState: "NEEDS FILE", fileReady: false });
    assert.equal((await page.view()).activity.split("\n").length, 3);
    await page.close();
  });

  test("a failed first query leaves the other texts as loaded", async () => {
    const page = await openPage(browser, { replies: { divediziz_status: { reject: "not found" } } });
    await page.expectView({
      fileState: "ERROR",
      quorinState: "Checking",
      activity: `${entry("Could not read companion status: not found")}Starting companion...`,
    });
    await page.close();
  });
});
