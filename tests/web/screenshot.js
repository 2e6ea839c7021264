// Takes docs/overlay.png: the privacy overlay on a sample chat page, with privacy mode on, the
// badge after an anonymised request and the download dialog in progress.
//
//   node tests/web/screenshot.js [output.png]
"use strict";

const path = require("node:path");
const { APP_USER_AGENT, launch, openPage, startServer } = require("./harness");

async function main() {
  const output = process.argv[2] || path.resolve(__dirname, "../../docs/overlay.png");
  const browser = await launch();
  const server = await startServer();
  try {
    const page = await openPage(browser, server, {
      path: "/overlay",
      userAgent: APP_USER_AGENT,
      shell: { api: true },
      bridge: false,
      clock: true,
    });
    await page.setViewportSize({ width: 1100, height: 720 });
    await page.evaluate(() => {
      document.body.style.cssText =
        "margin:0;padding:40px 60px;background:#18181b;color:#d4d4d8;font:15px sans-serif";
      document.body.querySelector("h1").textContent = "Chat";
      for (const text of [
        "Write a polite reply to ann@example.com about the invoice.",
        "Sure! Here is a draft for ann@example.com: …",
      ]) {
        const p = document.createElement("p");
        p.textContent = text;
        p.style.cssText = "max-width:640px;padding:12px 16px;border-radius:10px;background:#27272a";
        document.body.insertBefore(p, document.getElementById("zeb-btn"));
      }
      window.__shellAnswers.model_exists = () => window.__modelPresent === true;
      window.__shellAnswers.download_model = () => new Promise(() => {});
    });
    await page.clock.runFor(50);
    await page.click("#zeb-app-btn"); // no model yet: the dialog opens
    await page.waitForSelector("#zeb-modal");
    await page.click("#zeb-dl-btn");
    await page.evaluate(() => window.__zebProgress(64, "downloading"));
    await page.evaluate(() => {
      window.__modelPresent = true;
    });
    await page.click("#zeb-app-btn"); // the button stays above the dialog: privacy mode on
    await page.waitForSelector("#zeb-app-btn.active");
    await page.evaluate(() =>
      fetch("/api/chat", {
        method: "POST",
        body: JSON.stringify({ prompt: "Mail ann@example.com and bob@example.org" }),
      }).then((r) => r.text()),
    );
    await page.waitForTimeout(500); // animations
    await page.screenshot({ path: output });
    console.log("wrote " + output);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
