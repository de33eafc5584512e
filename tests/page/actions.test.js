// The player's actions: choosing Client.txt, pairing, the Pair button rule and the settings
// toggle.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { NOT_PAIRED, PAIRED, entry, openPage, setUp, tearDown } from "./harness.js";

let browser;
before(async () => {
  browser = await setUp();
});
after(tearDown);

const START = "Starting companion...";

describe("choosing Client.txt", () => {
  test("cancelling the dialog changes nothing", async () => {
    const page = await openPage(browser);
    await page.expectView({ fileState: "NEEDS FILE" });
    const before = await page.view();
    await page.page.click("#choose-log");
    await page.release("plugin:dialog|open", { resolve: null });
    await page.settle();
    assert.deepStrictEqual(await page.calls("set_log_path"), []);
    assert.deepStrictEqual(await page.view(), before);
    assert.equal((await page.calls("divediziz_status")).length, 1);
    await page.close();
  });

  for (const path of ["C:\\Games\\Logs\\Client.txt", "C:/Games/Logs/Client.txt"]) {
    test(`a chosen file is stored, logged by its name and shown: ${path}`, async () => {
      const page = await openPage(browser);
      await page.expectView({ fileState: "NEEDS FILE" });
      await page.page.click("#choose-log");
      assert.deepStrictEqual(await page.calls("plugin:dialog|open"), [
        {
          options: {
            multiple: false,
            directory: false,
            filters: [{ name: "Path of Exile log", extensions: ["txt"] }],
          },
        },
      ]);
      await page.expectView({ pairingStatus: "Not paired to a Quorin account" });
      assert.equal(await page.page.isEnabled("#choose-log"), true);

      await page.release("plugin:dialog|open", { resolve: path });
      await page.setReply("divediziz_status", { resolve: { ...NOT_PAIRED, logPath: path } });
      await page.release("set_log_path", { resolve: null });
      await page.expectView({
        fileState: "READY",
        fileReady: true,
        logPath: path,
        activity: `${entry("Selected Client.txt.")}${START}`,
      });
      assert.deepStrictEqual(await page.calls("set_log_path"), [{ path }]);
      assert.equal((await page.calls("divediziz_status")).length, 2);
      await page.close();
    });
  }

  const failures = [
    { name: "the engine refuses the path", dialog: { resolve: "/tmp/Client.log" }, store: { reject: "Select Path of Exile Client.txt." }, text: "Select Path of Exile Client.txt." },
    { name: "the dialog fails", dialog: { reject: "Command plugin:dialog|open not allowed" }, text: "Command plugin:dialog|open not allowed" },
  ];
  for (const { name, dialog, store, text } of failures) {
    test(`a failure shows ERROR and is logged: ${name}`, async () => {
      const page = await openPage(browser, { replies: { divediziz_status: { resolve: { ...NOT_PAIRED, logPath: "/old/Client.txt" } } } });
      await page.expectView({ fileState: "READY" });
      await page.page.click("#choose-log");
      await page.release("plugin:dialog|open", dialog);
      if (store) await page.release("set_log_path", store);
      await page.expectView({
        fileState: "ERROR",
        fileReady: true,
        logPath: "/old/Client.txt",
        activity: `${entry(`Could not use Client.txt: ${text}`)}${START}`,
      });
      await page.settle();
      assert.equal((await page.calls("set_log_path")).length, store ? 1 : 0);
      assert.equal((await page.calls("divediziz_status")).length, 1);
      await page.close();
    });
  }
});

describe("pairing", () => {
  test("a successful pairing sends the fields as typed, then shows the paired state", async () => {
    const page = await openPage(browser);
    await page.expectView({ quorinState: "NOT PAIRED", pairEnabled: false });
    await page.page.fill("#server-url", " https://Quorin.test/quorin/ ");
    await page.page.fill("#pairing-code", " abcdefgh ");
    await page.expectView({ pairEnabled: true });

    await page.page.click("#claim-pairing");
    await page.expectView({ pairEnabled: false, pairingStatus: "Pairing companion...", quorinState: "PAIRING" });
    assert.deepStrictEqual(await page.calls("claim_pairing"), [
      { serverUrl: " https://Quorin.test/quorin/ ", pairingCode: " abcdefgh " },
    ]);

    // A refresh during the claim rewrites the tile but not the pairing status.
    await page.tick();
    await page.expectView({ quorinState: "NOT PAIRED", pairingStatus: "Pairing companion...", pairEnabled: false });

    const paired = { ...PAIRED, serverStatus: "Paired; waiting to sync: Quorin rejected the companion registration." };
    await page.setReply("divediziz_status", { resolve: paired });
    await page.release("claim_pairing", { resolve: null });
    await page.expectView({
      codeField: "",
      serverField: " https://Quorin.test/quorin/ ",
      quorinState: "RECONNECTING",
      panelShown: true,
      formShown: false,
      pairEnabled: false,
      pairingStatus: "Pairing companion...",
      activity: `14:03:11  Paired with Quorin successfully.\n${START}`,
    });

    await page.tick();
    await page.expectView({ pairingStatus: paired.serverStatus });
    await page.close();
  });

  test("a failed pairing keeps the form, even while paired, until a later pairing", async () => {
    const page = await openPage(browser, { replies: { divediziz_status: { resolve: PAIRED } } });
    await page.expectView({ quorinState: "CONNECTED", formShown: false });
    await page.page.click("#connection-settings");
    await page.expectView({ formShown: true, settingsToggle: "Hide connection settings" });
    await page.page.fill("#pairing-code", "BADCODE");
    await page.page.click("#claim-pairing");
    await page.release("claim_pairing", { reject: "The pairing code is invalid or expired." });
    await page.expectView({
      pairingStatus: "The pairing code is invalid or expired.",
      activity: `${entry("Pairing failed: The pairing code is invalid or expired.")}${START}`,
      serverField: "https://quorin.test/quorin",
      codeField: "BADCODE",
      pairEnabled: true,
      formShown: true,
      panelShown: true,
    });

    // Closing and reopening the settings, and later refreshes, leave the error standing.
    await page.page.click("#connection-settings");
    await page.tick();
    await page.expectView({ settingsToggle: "Connection settings", formShown: true, pairingStatus: "The pairing code is invalid or expired." });
    await page.page.click("#connection-settings");
    await page.page.click("#connection-settings");
    await page.tick();
    await page.expectView({ settingsToggle: "Connection settings", formShown: true, pairingStatus: "The pairing code is invalid or expired." });

    // The next pairing clears the error; once it succeeds the form hides again.
    await page.page.click("#claim-pairing");
    await page.expectView({ pairingStatus: "Pairing companion...", formShown: true });
    await page.release("claim_pairing", { resolve: null });
    await page.expectView({ formShown: false, codeField: "" });
    await page.tick();
    await page.expectView({ pairingStatus: "Connected to Quorin" });
    await page.close();
  });

  test("a rejection with an empty text counts as no pairing error", async () => {
    const page = await openPage(browser, { replies: { divediziz_status: { resolve: PAIRED } } });
    await page.expectView({ quorinState: "CONNECTED" });
    await page.page.click("#connection-settings");
    await page.page.fill("#pairing-code", "ABCDEFGHJK");
    await page.page.click("#claim-pairing");
    await page.release("claim_pairing", { reject: "" });
    await page.expectView({ pairingStatus: "", activity: `${entry("Pairing failed: ")}${START}` });
    await page.page.click("#connection-settings");
    await page.expectView({ formShown: false, pairingStatus: "Connected to Quorin" });
    await page.close();
  });

  test("blanks alone in either field keep the Pair button disabled", async () => {
    const page = await openPage(browser);
    await page.expectView({ quorinState: "NOT PAIRED" });
    const cases = [
      ["", "", false],
      ["https://quorin.test", "", false],
      ["", "ABCDEFGHJK", false],
      ["   ", "ABCDEFGHJK", false],
      ["https://quorin.test", " \t ", false],
      ["\u00a0", "\u3000", false],
      ["x", "y", true],
      [" https://quorin.test ", " A ", true],
    ];
    for (const [server, code, enabled] of cases) {
      await page.page.fill("#server-url", server);
      await page.page.fill("#pairing-code", code);
      assert.equal(await page.page.isEnabled("#claim-pairing"), enabled, JSON.stringify([server, code]));
    }
    // A refresh runs the rule too.
    await page.tick();
    await page.expectView({ pairEnabled: true });
    await page.close();
  });
});

describe("connection settings", () => {
  test("the toggle shows and hides the form; a successful pairing closes it", async () => {
    const page = await openPage(browser, { replies: { divediziz_status: { resolve: PAIRED } } });
    await page.expectView({ formShown: false, panelShown: true, settingsToggle: "Connection settings" });
    await page.page.click("#connection-settings");
    await page.expectView({ formShown: true, settingsToggle: "Hide connection settings" });
    await page.page.click("#connection-settings");
    await page.expectView({ formShown: false, settingsToggle: "Connection settings" });

    await page.page.click("#connection-settings");
    await page.page.fill("#pairing-code", "ABCDEFGHJK");
    await page.page.click("#claim-pairing");
    await page.release("claim_pairing", { resolve: null });
    await page.expectView({
      formShown: false,
      settingsToggle: "Connection settings",
      activity: `${entry("Paired with Quorin successfully.")}${START}`,
    });
    await page.close();
  });
});
