// Opens the HTML report of `zelkpush replay --report` in Debian's Chromium, headless, at phone
// width and at 1280 px, and checks what a person would see against the summary the same replay
// printed as JSON: each outcome's count on its tile, each cause's count in its table, the
// slowest pushes listed, and for each failure its heading and its preview (the preview page
// loaded in its frame, with the notification's card when something was delivered); nothing
// wider than the window. Saves a screenshot at each width.
//
// Usage: node check_replay_report.js REPORT_DIR SUMMARY_JSON SCREENSHOT_DIR
'use strict';

const fs = require('fs');
const path = require('path');
const { launchChromium } = require('./headless_chromium');

const kViewports = [
  { width: 390, height: 844 },
  { width: 1280, height: 800 },
];

// Runs inside the page: every problem as one line of text.
function inspectReport(summary) {
  const problems = [];
  const tiles = {};
  for (const tile of document.querySelectorAll('#outcomes .tile')) {
    const count = tile.querySelector('b').textContent;
    tiles[tile.textContent.slice(count.length).trim()] = Number(count);
  }
  for (const key of ['delivered', 'not_delivered', 'unreadable', 'replaced', 'silenced']) {
    const label = key.replace(/_/g, ' ');
    if (tiles[label] !== summary[key]) {
      problems.push(`tile "${label}" shows ${tiles[label]}, the summary ${summary[key]}`);
    }
  }
  const rows = [...document.querySelectorAll('#causes tr')].map((row) =>
    [...row.cells].map((cell) => cell.textContent));
  for (const [step, causes] of Object.entries(summary.causes)) {
    for (const { cause, count } of causes) {
      if (!rows.some((row) => row[0] === cause && Number(row[1]) === count)) {
        problems.push(`${step}: no row "${cause}" with ${count}`);
      }
    }
  }
  const slow = document.querySelectorAll('#slowest tr').length - 1;
  if (slow !== summary.slowest.length) {
    problems.push(`${slow} slowest pushes listed, the summary has ${summary.slowest.length}`);
  }
  const failures = [...document.querySelectorAll('#failures .failure')];
  if (failures.length !== summary.failures.length) {
    problems.push(`${failures.length} failures shown, the summary has ${summary.failures.length}`);
  }
  summary.failures.forEach((failure, i) => {
    const shown = failures[i];
    if (!shown) return;
    if (!shown.querySelector('h3').textContent.includes(failure.cause)) {
      problems.push(`failure ${i + 1} does not name "${failure.cause}"`);
    }
    if (!shown.querySelector('iframe')) problems.push(`failure ${i + 1} has no preview`);
  });
  const width = document.documentElement.clientWidth;
  for (const element of document.querySelectorAll('body *')) {
    const box = element.getBoundingClientRect();
    if (box.right > width + 1 && !element.closest('table')) {
      problems.push(`${element.tagName.toLowerCase()} reaches ${Math.round(box.right)} px of ${width}`);
      break;
    }
  }
  return problems;
}

async function main() {
  const [reportDir, summaryFile, screenshotDir] = process.argv.slice(2);
  const summary = JSON.parse(fs.readFileSync(summaryFile, 'utf8'));
  if (summary.failures.length === 0) throw new Error('the replayed log made no failure');
  fs.mkdirSync(screenshotDir, { recursive: true });
  const { browser, close } = await launchChromium();
  let failures = 0;
  try {
    const page = await browser.newPage();
    for (const viewport of kViewports) {
      await page.setViewportSize(viewport);
      await page.goto('file://' + path.resolve(reportDir, 'index.html'), { waitUntil: 'load' });
      const problems = await page.evaluate(inspectReport, summary);
      // Each preview frame, once scrolled into view (they load lazily).
      const frames = await page.$$('#failures iframe');
      for (let i = 0; i < frames.length; i += 1) {
        await frames[i].scrollIntoViewIfNeeded();
        const frame = await frames[i].contentFrame();
        if (!frame) {
          problems.push(`failure ${i + 1}: its preview did not load`);
          continue;
        }
        await frame.waitForLoadState('load');
        const delivered = summary.failures[i].step !== 'delivery';
        const cards = await frame.$$eval('.card', (all) => all.length);
        if (delivered && cards === 0) problems.push(`failure ${i + 1}: its preview has no card`);
      }
      const shot = path.join(screenshotDir, `replay-report-${viewport.width}.png`);
      await page.screenshot({ path: shot, fullPage: true });
      if (problems.length) failures += 1;
      console.log(`${problems.length ? 'FAIL' : 'ok  '} replay report at ${viewport.width}x` +
                  `${viewport.height} (${shot})`);
      for (const problem of problems) console.log(`       ${problem}`);
    }
  } finally {
    await close();
  }
  process.exit(failures ? 1 : 0);
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
