// Opens every preview page the demo wrote in Debian's Chromium, headless, at phone width
// (390 x 844) and at 480 px, and checks what a person would see: the title and body are visible,
// the image and the avatar have loaded, no text box overflows its card or breaks inside a word
// that would fit on its line. Saves a screenshot of each page at each width.
//
// Usage: node check_previews.js DEMO_JSON SCREENSHOT_DIR
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const kViewports = [
  { width: 390, height: 844 },
  { width: 480, height: 844 },
];

// Runs inside the page: every problem as one line of text.
function inspectPage(expect) {
  const problems = [];
  const describe = (element) =>
    `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} "${element.textContent
      .trim()
      .slice(0, 40)}"`;
  const visible = (element) => {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    return box.width > 0 && box.height > 0 && style.visibility !== 'hidden' &&
        style.display !== 'none' && Number(style.opacity) > 0;
  };

  const card = document.querySelector('.card');
  if (!card) return ['no notification card on the page'];
  if (!visible(card)) problems.push('the card is not visible');
  const texts = [...card.querySelectorAll('.title, .subtitle, .body')];
  const shown = texts.map((e) => e.textContent.trim()).join('\n');
  for (const wanted of [expect.title, expect.body]) {
    if (wanted && !shown.includes(wanted)) problems.push(`"${wanted}" is not on the card`);
  }
  for (const element of texts) {
    if (element.textContent.trim() && !visible(element)) {
      problems.push(`${describe(element)} is not visible`);
    }
  }

  // Pictures: every image decoded, and the ones the push had are there.
  for (const image of document.images) {
    if (!image.complete || image.naturalWidth === 0) {
      problems.push(`image ${describe(image)} did not load`);
    }
  }
  if (expect.image && !card.querySelector('img.media')) problems.push('no attachment image');
  if (expect.avatar && !card.querySelector('img.avatar')) problems.push('no avatar image');

  // Text boxes stay inside their card (the notification card or the details table).
  const boxes = [...document.querySelectorAll(
      '.card .title, .card .subtitle, .card .body, .card .sound span, .card .head span, ' +
      '.facts th, .facts td')];
  for (const element of boxes) {
    const container = element.closest('.card, .facts').getBoundingClientRect();
    const box = element.getBoundingClientRect();
    if (box.left < container.left - 0.5 || box.right > container.right + 0.5) {
      problems.push(`${describe(element)} overflows its card`);
    }
    if (element.scrollWidth > element.clientWidth + 1) {
      problems.push(`${describe(element)} is wider than its box`);
    }
  }

  // A word split over two lines although it would fit on one: anywhere when it fits its own box,
  // and between two letters or digits when it fits the card (a long path may wrap at a "/" or a
  // "-" in a narrow column, but a label never breaks as "deliv ered").
  const measure = document.createElement('span');
  measure.style.cssText = 'position:absolute;visibility:hidden;white-space:nowrap';
  document.body.appendChild(measure);
  const lineOf = (node, at) => {
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + 1);
    const rect = range.getClientRects()[0];
    return rect ? Math.round(rect.top) : null;
  };
  const contentWidth = (element) => {
    const style = getComputedStyle(element);
    return element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  };
  for (const element of boxes) {
    const cardWidth = contentWidth(element.closest('.card, .facts'));
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const word of node.data.matchAll(/\S+/g)) {
        const splits = [];
        let line = lineOf(node, word.index);
        for (let i = 1; i < word[0].length; ++i) {
          const next = lineOf(node, word.index + i);
          if (next !== null && line !== null && next > line) splits.push(i);
          if (next !== null) line = next;
        }
        if (splits.length === 0) continue;
        measure.style.font = getComputedStyle(node.parentElement).font;
        measure.style.letterSpacing = getComputedStyle(node.parentElement).letterSpacing;
        measure.textContent = word[0];
        const width = measure.getBoundingClientRect().width;
        const midWord = splits.some((i) => /[\p{L}\p{N}]/u.test(word[0][i - 1]) &&
                                           /[\p{L}\p{N}]/u.test(word[0][i]));
        if (width <= contentWidth(element) || (midWord && width <= cardWidth)) {
          problems.push(`"${word[0]}" breaks inside the word in ${describe(element)}`);
        }
      }
    }
  }
  measure.remove();
  return problems;
}

async function main() {
  const [demoJson, screenshotDir] = process.argv.slice(2);
  if (!demoJson || !screenshotDir) {
    console.error('usage: node check_previews.js DEMO_JSON SCREENSHOT_DIR');
    process.exit(2);
  }
  const demo = JSON.parse(fs.readFileSync(demoJson, 'utf8'));
  const pages = [];
  for (const push of demo.pushes) {
    if (!push.preview) continue;
    const content = push.result && push.result.content;
    if (!content) continue;
    const communication = content.communication;
    pages.push({
      name: path.basename(push.preview, '.html'),
      file: push.preview,
      expect: {
        title: communication ? '' : content.title,
        body: content.body,
        image: content.attachments.some((a) => /\.(png|jpe?g|gif)$/i.test(a.path)),
        avatar: Boolean(communication &&
                        (communication.sender.avatar_path || communication.group_avatar_path)),
      },
    });
  }
  if (pages.length === 0) throw new Error('the demo wrote no preview pages');

  fs.mkdirSync(screenshotDir, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelkpush-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  let failures = 0;
  let checked = 0;
  try {
    const page = await browser.newPage();
    for (const viewport of kViewports) {
      await page.setViewportSize(viewport);
      for (const preview of pages) {
        await page.goto('file://' + path.resolve(preview.file), { waitUntil: 'load' });
        const problems = await page.evaluate(inspectPage, preview.expect);
        const shot = path.join(screenshotDir, `${preview.name}-${viewport.width}.png`);
        await page.screenshot({ path: shot, fullPage: true });
        checked += 1;
        if (problems.length) failures += 1;
        const label = `${preview.name} at ${viewport.width}x${viewport.height}`;
        console.log(`${problems.length ? 'FAIL' : 'ok  '} ${label} (${shot})`);
        for (const problem of problems) console.log(`       ${problem}`);
      }
    }
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`${checked - failures} passed, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
