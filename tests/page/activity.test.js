// The activity log: its entries' time of day, the cut at 1200 characters, and its quiet
// when nothing happens.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { NOT_PAIRED, PAIRED, START_TIME, openPage, setUp, tearDown } from "./harness.js";

let browser;
before(async () => {
  browser = await setUp();
});
after(tearDown);

const START = "Starting companion...";
const LIMIT = 1200;

function timeOfDay(ms) {
  const date = new Date(ms);
  return [date.getUTCHours(), date.getUTCMinutes(), date.getUTCSeconds()]
    .map((part) => String(part).padStart(2, "0"))
    .join(":");
}

describe("activity log", () => {
  const locales = [
    { locale: "en-GB", time: /^14:03:09$/ },
    { locale: "en-US", time: /^02:03:09\sPM$/ },
  ];
  for (const { locale, time } of locales) {
    test(`an entry starts with the time of day of the locale: ${locale}`, async () => {
      const page = await openPage(browser, { locale, replies: { divediziz_status: { reject: "boom" } } });
      await page.expectView({ fileState: "ERROR" });
      const [stamp, rest] = (await page.view()).activity.split("  ");
      assert.match(stamp, time);
      assert.equal(rest, `Could not read companion status: boom\n${START}`);
      await page.close();
    });
  }

  test("the newest entries stand first and the text is cut at exactly 1200 characters", async () => {
    const page = await openPage(browser);
    await page.expectView({ quorinState: "NOT PAIRED" });
    const entries = [];
    for (let i = 1; i <= 15; i += 1) {
      const fault = `fault ${String(i).padStart(2, "0")} ${"x".repeat(50)}`;
      await page.setReply("divediziz_status", { reject: fault });
      await page.tick();
      entries.unshift(`${timeOfDay(START_TIME + 2000 * i)}  Could not read companion status: ${fault}\n`);
      const full = entries.join("") + START;
      await page.expectView({ activity: full.slice(0, LIMIT) });
      if (full.length <= LIMIT) assert.ok((await page.view()).activity.endsWith(START));
    }
    const { activity } = await page.view();
    assert.equal(activity.length, LIMIT);
    assert.ok(!activity.includes("Starting"));
    // The cut falls inside the oldest entry that is left.
    assert.ok(!activity.endsWith("\n"));
    await page.close();
  });

  test("without failures, choices or pairings the log keeps its first line", async () => {
    const page = await openPage(browser);
    for (const status of [NOT_PAIRED, PAIRED, { ...PAIRED, serverStatus: "Reconnecting to Quorin" }, NOT_PAIRED]) {
      await page.setReply("divediziz_status", { resolve: status });
      await page.tick();
      await page.expectView({ pairingStatus: status.serverStatus });
    }
    await page.expectView({ activity: START });
    assert.equal((await page.calls("divediziz_status")).length, 5);
    await page.close();
  });
});
