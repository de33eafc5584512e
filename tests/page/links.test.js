// Pairing links: which links start a pairing, what they put into the fields, and the two
// roads by which they arrive (the current link at load, and later link events).

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { PAIRED, openPage, setUp, tearDown } from "./harness.js";

let browser;
before(async () => {
  browser = await setUp();
});
after(tearDown);

const QUERY = "serverUrl=https%3A%2F%2Fquorin.test%2Fquorin&pairingCode=ABCDEFGHJK";
const CLAIM = { serverUrl: "https://quorin.test/quorin", pairingCode: "ABCDEFGHJK" };

describe("pairing links", () => {
  const accepted = [
    { name: "a link with both values", link: `quorin-companion://pair?${QUERY}`, claim: CLAIM },
    { name: "the scheme in capitals", link: `QUORIN-COMPANION://pair?${QUERY}`, claim: CLAIM },
    {
      name: "form-encoded values, unencoded address",
      link: "quorin-companion://pair?serverUrl=https://quorin.test/a+b&pairingCode=AB%43+D&serverUrl=https://second.test",
      claim: { serverUrl: "https://quorin.test/a b", pairingCode: "ABC D" },
    },
    {
      name: "a code longer than 10 characters, sent whole",
      link: "quorin-companion://pair?serverUrl=https://quorin.test&pairingCode=ABCDEFGHJKLMNP",
      claim: { serverUrl: "https://quorin.test", pairingCode: "ABCDEFGHJKLMNP" },
    },
  ];
  for (const { name, link, claim } of accepted) {
    test(`accepted: ${name}`, async () => {
      const page = await openPage(browser);
      await page.expectView({ quorinState: "NOT PAIRED" });
      await page.page.fill("#server-url", "https://typed.test");
      await page.page.fill("#pairing-code", "TYPED");
      await page.emitLinks([link]);
      await page.expectView({
        serverField: claim.serverUrl,
        codeField: claim.pairingCode,
        pairingStatus: "Pairing companion...",
        quorinState: "PAIRING",
      });
      assert.deepStrictEqual(await page.calls("claim_pairing"), [claim]);
      await page.close();
    });
  }

  const ignored = [
    { name: "the host in capitals", link: `quorin-companion://PAIR?${QUERY}` },
    { name: "a port", link: `quorin-companion://pair:8080?${QUERY}` },
    { name: "no slashes", link: `quorin-companion:pair?${QUERY}` },
    { name: "another host", link: `quorin-companion://pairing?${QUERY}` },
    { name: "another scheme", link: `quorin-divediziz://pair?${QUERY}` },
    { name: "a missing code", link: "quorin-companion://pair?serverUrl=https%3A%2F%2Fquorin.test" },
    { name: "a missing address", link: "quorin-companion://pair?pairingCode=ABCDEFGHJK" },
    { name: "an empty address", link: "quorin-companion://pair?serverUrl=&pairingCode=ABCDEFGHJK" },
    { name: "an empty code", link: "quorin-companion://pair?serverUrl=https%3A%2F%2Fquorin.test&pairingCode=" },
    { name: "the keys in another case", link: "quorin-companion://pair?serverurl=https%3A%2F%2Fquorin.test&pairingcode=ABCDEFGHJK" },
    { name: "text that is no URL", link: "pair?serverUrl=x&pairingCode=y" },
    { name: "a value that is no text", link: null },
  ];
  for (const { name, link } of ignored) {
    test(`ignored: ${name}`, async () => {
      const page = await openPage(browser);
      await page.expectView({ quorinState: "NOT PAIRED" });
      await page.page.fill("#server-url", "https://typed.test");
      await page.emitLinks([link]);
      await page.settle();
      assert.deepStrictEqual(await page.calls("claim_pairing"), []);
      await page.expectView({
        serverField: "https://typed.test",
        codeField: "",
        quorinState: "NOT PAIRED",
        pairingStatus: "Not paired to a Quorin account",
        activity: "Starting companion...",
      });
      await page.close();
    });
  }

  test("the subscription asks for every source of the link event", async () => {
    const page = await openPage(browser);
    await page.expectView({ quorinState: "NOT PAIRED" });
    const [listen] = await page.calls("plugin:event|listen");
    assert.deepStrictEqual(listen, { event: "deep-link://new-url", target: { kind: "Any" }, handler: listen.handler });
    assert.equal(typeof listen.handler, "number");
    assert.deepStrictEqual(await page.calls("plugin:deep-link|get_current"), [{}]);
    await page.close();
  });

  test("the current link at load pairs at once, each link of the list in order", async () => {
    const second = "quorin-companion://pair?serverUrl=https://second.test&pairingCode=ZYXWVUTSRQ";
    const page = await openPage(browser, {
      replies: { "plugin:deep-link|get_current": { resolve: [`quorin-companion://pair?${QUERY}`, "https://not.a.link", second] } },
    });
    await page.expectView({ serverField: "https://second.test", codeField: "ZYXWVUTSRQ", pairingStatus: "Pairing companion..." });
    assert.deepStrictEqual(await page.calls("claim_pairing"), [
      CLAIM,
      { serverUrl: "https://second.test", pairingCode: "ZYXWVUTSRQ" },
    ]);
    await page.close();
  });

  for (const [name, reply] of [["null", { resolve: null }], ["a rejection", { reject: "Command plugin:deep-link|get_current not allowed" }]]) {
    test(`no current link (${name}) does nothing`, async () => {
      const page = await openPage(browser, { replies: { "plugin:deep-link|get_current": reply } });
      await page.expectView({ quorinState: "NOT PAIRED" });
      await page.settle();
      assert.deepStrictEqual(await page.calls("claim_pairing"), []);
      await page.expectView({ activity: "Starting companion...", pairingStatus: "Not paired to a Quorin account" });
      await page.close();
    });
  }

  test("a link pairs also while paired and while another pairing runs", async () => {
    const page = await openPage(browser, { replies: { divediziz_status: { resolve: PAIRED } } });
    await page.expectView({ quorinState: "CONNECTED", formShown: false });
    await page.emitLinks([`quorin-companion://pair?${QUERY}`]);
    await page.expectView({ pairingStatus: "Pairing companion...", pairEnabled: false, formShown: false });
    const later = "quorin-companion://pair?serverUrl=https://other.test&pairingCode=ZYXWVUTSRQ";
    await page.emitLinks([later]);
    await page.expectView({ serverField: "https://other.test", codeField: "ZYXWVUTSRQ" });
    assert.deepStrictEqual(await page.calls("claim_pairing"), [
      CLAIM,
      { serverUrl: "https://other.test", pairingCode: "ZYXWVUTSRQ" },
    ]);

    // The first pairing to end clears the shared flag; the later one still waits.
    await page.release("claim_pairing", { reject: "The pairing code is invalid or expired." });
    await page.expectView({ pairingStatus: "The pairing code is invalid or expired.", pairEnabled: true });
    await page.tick();
    await page.expectView({ formShown: true });
    assert.equal(await page.heldCount("claim_pairing"), 1);
    await page.release("claim_pairing", { resolve: null });
    await page.expectView({ codeField: "", formShown: false });
    await page.close();
  });
});
