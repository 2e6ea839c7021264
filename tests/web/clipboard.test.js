// The guard's clipboard in headless Chromium: whatever the page copies carries the values, not
// the session's tags: the clipboard API (writeText, write with ClipboardItems), a copy button
// that copies a hidden field, a copy handler that sets the event's data, and the user's own
// copy of what the page shows.
"use strict";

const assert = require("node:assert/strict");
const { after, before, describe, test } = require("node:test");
const { launch, openPageWithTags, startServer } = require("./harness");

const PLACEHOLDERS = {
  "[EMAIL_1]": "ann@example.com",
  "[PASSWORD_2]": 'password="p<w>&d"',
};

let browser;
let server;

before(async () => {
  browser = await launch();
  server = await startServer();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function clipboard(page) {
  return page.evaluate(async () => {
    const items = await navigator.clipboard.read();
    const out = {};
    for (const type of items[0].types) out[type] = await (await items[0].getType(type)).text();
    return out;
  });
}

describe("copying", () => {
  test("every way a page copies carries the values", async () => {
    const page = await openPageWithTags(browser, server, PLACEHOLDERS);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
    await page.bringToFront();
    const ways = {
      writeText: () => navigator.clipboard.writeText("to [EMAIL_1]"),
      write: () =>
        navigator.clipboard.write([
          new ClipboardItem({
            "text/plain": new Blob(["pw [PASSWORD_2]"], { type: "text/plain" }),
            "text/html": Promise.resolve(new Blob(["<b>[PASSWORD_2]</b>"], { type: "text/html" })),
          }),
        ]),
      // A copy button's hidden field, selected and copied.
      field: () => {
        const field = document.createElement("textarea");
        field.value = "to [EMAIL_1]";
        document.body.append(field);
        field.select();
        document.execCommand("copy");
        field.remove();
      },
      // A copy handler that puts the page's own text on the clipboard.
      handler: () => {
        const copy = (event) => {
          event.preventDefault();
          event.clipboardData.setData("text/plain", "kept [EMAIL_1]");
          event.clipboardData.setData("text/html", "<i>[PASSWORD_2]</i>");
        };
        document.addEventListener("copy", copy);
        document.execCommand("copy");
        document.removeEventListener("copy", copy);
      },
    };
    const expected = {
      writeText: { "text/plain": "to ann@example.com" },
      // (the browser writes the HTML anew: a quote in text needs no escape there)
      write: { "text/plain": 'pw password="p<w>&d"', "text/html": '<b>password="p&lt;w&gt;&amp;d"</b>' },
      field: { "text/plain": "to ann@example.com" },
      handler: { "text/plain": "kept ann@example.com", "text/html": '<i>password="p&lt;w&gt;&amp;d"</i>' },
    };
    for (const [name, way] of Object.entries(ways)) {
      await page.evaluate(way);
      const got = await clipboard(page);
      for (const [type, text] of Object.entries(expected[name])) {
        assert.equal(got[type] && got[type].replace(/^<meta[^>]*>/, ""), text, `${name} ${type}`);
      }
    }
    await page.context().close();
  });

  test("the user's copy of a selection that shows a tag", async () => {
    const page = await openPageWithTags(browser, server, PLACEHOLDERS);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
    await page.bringToFront();
    // The program's own elements show tags as they are; copied, they carry the values.
    await page.evaluate(() => {
      document.body.insertAdjacentHTML("beforeend", '<p id="zeb-receipt">hid [EMAIL_1] and [PASSWORD_2]</p>');
      const range = document.createRange();
      range.selectNodeContents(document.getElementById("zeb-receipt"));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    await page.keyboard.press("Control+C");
    const got = await clipboard(page);
    assert.equal(got["text/plain"], 'hid ann@example.com and password="p<w>&d"');
    assert.match(got["text/html"], /hid ann@example\.com and password="p&lt;w&gt;&amp;d"/);
    await page.context().close();
  });
});
