// The style sheet: the colour set of each scheme, the narrow header, and screenshots of the
// window's size (520 x 510) in light and dark, kept in artifacts/ for a look.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { PAIRED, artifactsDir, openPage, setUp, tearDown } from "./harness.js";

let browser;
before(async () => {
  browser = await setUp();
  mkdirSync(artifactsDir, { recursive: true });
});
after(tearDown);

const COLOURS = {
  light: {
    "--text": "#152124",
    "--page": "#edf0eb",
    "--panel": "#f8faf6",
    "--panel-2": "#e0ebe5",
    "--line": "#879b94",
    "--accent": "#315f5c",
    "--accent-hover": "#244846",
    "--label": "#8d4334",
    "--muted": "#465a5d",
  },
  dark: {
    "--text": "#edf0ed",
    "--page": "#111516",
    "--panel": "#1b2021",
    "--panel-2": "#252c2c",
    "--line": "#52615f",
    "--accent": "#89aaa7",
    "--accent-hover": "#a3bfbc",
    "--label": "#e1a276",
    "--muted": "#b5c0bd",
  },
};

function box(page, selector) {
  return page.page.locator(selector).boundingBox();
}

describe("style", () => {
  for (const colorScheme of ["light", "dark"]) {
    test(`${colorScheme}: the nine colours, and screenshots`, async () => {
      const page = await openPage(browser, { colorScheme });
      await page.expectView({ quorinState: "NOT PAIRED" });
      const colours = await page.page.evaluate((names) => {
        const style = getComputedStyle(document.documentElement);
        return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()]));
      }, Object.keys(COLOURS[colorScheme]));
      assert.deepStrictEqual(colours, COLOURS[colorScheme]);
      const text = await page.page.evaluate(() => getComputedStyle(document.body).color);
      assert.equal(text, colorScheme === "light" ? "rgb(21, 33, 36)" : "rgb(237, 240, 237)");
      assert.equal(await page.page.locator("label[for=log-path]").innerText(), "CLIENT.TXT");
      await page.page.screenshot({ path: join(artifactsDir, `not-paired-${colorScheme}.png`) });

      await page.setReply("divediziz_status", { resolve: PAIRED });
      await page.tick();
      await page.expectView({ quorinState: "CONNECTED", panelShown: true });
      await page.page.screenshot({ path: join(artifactsDir, `paired-${colorScheme}.png`) });
      await page.page.click("#connection-settings");
      await page.expectView({ formShown: true });
      await page.page.screenshot({ path: join(artifactsDir, `paired-settings-${colorScheme}.png`), fullPage: true });
      await page.close();
    });
  }

  test("the header stacks the status grid under the title at 520 px and sets them side by side wider", async () => {
    const narrow = await openPage(browser);
    const [title, grid] = [await box(narrow, "h1"), await box(narrow, ".status-grid")];
    assert.ok(grid.y >= title.y + title.height, "status grid below the title");
    assert.ok(grid.width <= 250);
    await narrow.close();

    const wide = await openPage(browser, { viewport: { width: 800, height: 510 } });
    const [wideTitle, wideGrid] = [await box(wide, "h1"), await box(wide, ".status-grid")];
    assert.ok(wideGrid.y < wideTitle.y + wideTitle.height, "status grid beside the title");
    assert.ok(wideGrid.x > wideTitle.x + wideTitle.width);
    await wide.close();
  });
});
