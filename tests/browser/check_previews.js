// Opens every preview page the demo wrote, and the pages of payloads with long texts, in Debian's
// Chromium, headless, at phone width (390 x 844), at 480 px and at 1280 px, and checks what a
// person would see: the title and body are visible, the image and the avatar have loaded, no text
// box overflows its card or breaks inside a word that would fit on its line; the lock-screen form
// shows the title and subtitle on one line and the body on at most the lines the page names, a
// cut text ending in a drawn ellipsis; the expanded form shows every text in full, beside the
// lock-screen form where the window holds both and below it where not. Saves a
// screenshot of each page at each width.
//
// Usage: node check_previews.js DEMO_JSON SCREENSHOT_DIR [PAGE.html=PAYLOAD.json ...]
// (each PAGE written from a PAYLOAD whose title and body are too long for the lock screen)
'use strict';

const fs = require('fs');
const path = require('path');
const { launchChromium } = require('./headless_chromium');

const kViewports = [
  { width: 390, height: 844 },
  { width: 480, height: 844 },
  { width: 1280, height: 800 },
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

  const cards = [...document.querySelectorAll('.card')];
  const card = document.querySelector('.card.expanded');
  if (!card || !document.querySelector('.card.collapsed')) {
    return ['the page lacks the lock-screen card or the expanded card'];
  }
  for (const each of cards) {
    if (!visible(each)) problems.push(`${describe(each)} is not visible`);
    const texts = [...each.querySelectorAll('.title, .subtitle, .body')];
    const shown = texts.map((e) => e.textContent.trim()).join('\n');
    for (const wanted of [expect.title, expect.body]) {
      if (wanted && !shown.includes(wanted)) {
        problems.push(`"${wanted.slice(0, 40)}" is not on ${describe(each)}`);
      }
    }
    for (const element of texts) {
      if (element.textContent.trim() && !visible(element)) {
        problems.push(`${describe(element)} is not visible`);
      }
    }
  }

  // Pictures: every image decoded, and the ones the push had are there.
  for (const image of document.images) {
    if (!image.complete || image.naturalWidth === 0) {
      problems.push(`image ${describe(image)} did not load`);
    }
  }
  if (expect.image && !card.querySelector('img.media')) problems.push('no attachment image');
  for (const each of cards) {
    if (expect.avatar && !each.querySelector('img.avatar')) {
      problems.push(`no avatar image on ${describe(each)}`);
    }
  }

  // Text boxes stay inside their card (the notification cards or the details table). The
  // lock-screen texts are cut on purpose and checked on their own.
  const boxes = [...document.querySelectorAll(
      '.card .title, .card .subtitle, .card .body, .card .sound span, .card .head span, ' +
      '.facts th, .facts td')].filter((e) => !e.matches('.collapsed .text > *'));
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

// Runs inside the page: the lock-screen card's texts are cut as the lock screen cuts them, the
// expanded card's are whole. Returns the problems and, for each cut text, where it is, so the
// ellipsis can be looked for in the pixels.
function inspectForms(expect) {
  const problems = [];
  const cuts = [];
  const collapsed = document.querySelector('.card.collapsed');
  const expanded = document.querySelector('.card.expanded');
  if (!collapsed || !expanded) return { problems, cuts };
  const maxLines = Number(collapsed.dataset.bodyLines);
  if (!(maxLines > 0)) return { problems: ['the lock-screen card names no line count'], cuts };
  const lineHeight = (element) => parseFloat(getComputedStyle(element).lineHeight);
  const linesShown = (element) =>
    Math.round(element.getBoundingClientRect().height / lineHeight(element));
  const name = (element) => `${element.className} "${element.textContent.trim().slice(0, 30)}"`;
  const cutAcross = (element) => element.scrollWidth > element.clientWidth + 1;
  const cutBelow = (element) => element.scrollHeight > element.clientHeight + 1;
  const mark = (element, kind, lines) => {
    element.dataset.cut = String(cuts.length);
    const box = element.getBoundingClientRect();
    cuts.push({ kind, lines, lineHeight: lineHeight(element), name: name(element),
                box: { x: box.x, y: box.y, width: box.width, height: box.height } });
  };

  // Lock screen: a heading or subtitle on one line, cut with an ellipsis when it does not fit.
  let titleCut = false;
  for (const element of collapsed.querySelectorAll('.text > .title, .text > .subtitle')) {
    if (linesShown(element) !== 1) {
      problems.push(`lock screen: ${name(element)} takes ${linesShown(element)} lines, not 1`);
    }
    if (cutAcross(element)) {
      titleCut = true;
      if (getComputedStyle(element).textOverflow !== 'ellipsis') {
        problems.push(`lock screen: ${name(element)} is cut without an ellipsis`);
      }
      mark(element, 'line', 1);
    }
  }
  // The body on at most maxLines lines; cut only when it needs more, and then on all of them.
  const body = collapsed.querySelector('.text > .body');
  const bodyLines = linesShown(body);
  const bodyCut = cutBelow(body);
  if (bodyLines > maxLines) {
    problems.push(`lock screen: the body shows ${bodyLines} lines, more than ${maxLines}`);
  }
  if (bodyCut) {
    if (bodyLines !== maxLines) {
      problems.push(`lock screen: the body is cut after ${bodyLines} lines, not ${maxLines}`);
    }
    if (getComputedStyle(body).webkitLineClamp !== String(maxLines)) {
      problems.push('lock screen: the body is cut without an ellipsis');
    }
    mark(body, 'body', bodyLines);
  }
  if (expect.cut && !titleCut) problems.push('lock screen: the long title is not cut');
  if (expect.cut && !bodyCut) problems.push('lock screen: the long body is not cut');

  // The two forms side by side where the window holds both, one above the other where not.
  const lockForm = collapsed.closest('.form').getBoundingClientRect();
  const heldForm = expanded.closest('.form').getBoundingClientRect();
  const sideBySide = Math.abs(lockForm.top - heldForm.top) < 1 && lockForm.right <= heldForm.left;
  const stacked = lockForm.bottom <= heldForm.top;
  if (window.innerWidth >= lockForm.width + heldForm.width + 48 ? !sideBySide : !stacked) {
    problems.push(`the two forms are neither side by side nor one above the other at ${
      window.innerWidth} px`);
  }

  // Expanded: every text whole, inside its card.
  const cardBox = expanded.getBoundingClientRect();
  for (const element of expanded.querySelectorAll('.text > *')) {
    if (cutAcross(element) || cutBelow(element)) {
      problems.push(`expanded: ${name(element)} is cut`);
    }
    const box = element.getBoundingClientRect();
    if (box.bottom > cardBox.bottom + 0.5 || box.top < cardBox.top - 0.5) {
      problems.push(`expanded: ${name(element)} lies outside its card`);
    }
  }
  const whole = expanded.querySelector('.text > .body');
  if (expect.body && whole.textContent !== expect.body) {
    problems.push('expanded: the body is not the whole text');
  }
  if (expect.cut && linesShown(whole) <= maxLines) {
    problems.push(`expanded: the long body shows only ${linesShown(whole)} lines`);
  }
  const wholeTitle = [...expanded.querySelectorAll('.text > .title')].find(
      (element) => element.textContent === expect.title);
  if (expect.cut && (!wholeTitle || linesShown(wholeTitle) < 2)) {
    problems.push('expanded: the long title is not shown in full on several lines');
  }
  return { problems, cuts };
}

// Whether the browser drew an ellipsis where a text is cut: the cut line, as drawn, differs
// from the same text laid out the same way and clipped plainly (no ellipsis), and the body's
// lines above it are the same in both.
async function checkEllipses(page, cuts) {
  const problems = [];
  const clip = (box, top, height) => ({ x: box.x, y: box.y + top, width: box.width, height });
  const shoot = (area) => page.screenshot({ clip: area });
  for (const [index, cut] of cuts.entries()) {
    const plain = cut.kind === 'body'
        ? `display:block;-webkit-line-clamp:none;line-clamp:none;max-height:${
            cut.lines * cut.lineHeight}px`
        : 'text-overflow:clip';
    const above = (cut.lines - 1) * cut.lineHeight;
    const last = clip(cut.box, above, cut.lineHeight);
    const drawn = { last: await shoot(last), above: above > 0 && await shoot(clip(cut.box, 0, above)) };
    await page.evaluate(([at, style]) => {
      document.querySelector(`[data-cut="${at}"]`).style.cssText = style;
    }, [index, plain]);
    const clipped = { last: await shoot(last), above: above > 0 && await shoot(clip(cut.box, 0, above)) };
    await page.evaluate((at) => {
      document.querySelector(`[data-cut="${at}"]`).style.cssText = '';
    }, index);
    if (drawn.last.equals(clipped.last)) {
      problems.push(`lock screen: no ellipsis is drawn at the end of ${cut.name}`);
    }
    if (drawn.above && !drawn.above.equals(clipped.above)) {
      problems.push(`lock screen: the lines above the cut of ${cut.name} changed`);
    }
  }
  return problems;
}

async function main() {
  const [demoJson, screenshotDir, ...longPages] = process.argv.slice(2);
  if (!demoJson || !screenshotDir || longPages.some((pair) => !pair.includes('='))) {
    console.error('usage: node check_previews.js DEMO_JSON SCREENSHOT_DIR [PAGE.html=PAYLOAD.json ...]');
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
  for (const pair of longPages) {
    const [file, payloadFile] = pair.split('=');
    const alert = JSON.parse(fs.readFileSync(payloadFile, 'utf8')).aps.alert;
    pages.push({ name: path.basename(file, '.html'), file,
                 expect: { title: alert.title, body: alert.body, cut: true } });
  }

  fs.mkdirSync(screenshotDir, { recursive: true });
  const { browser, close } = await launchChromium();
  let failures = 0;
  let checked = 0;
  try {
    const page = await browser.newPage();
    for (const viewport of kViewports) {
      await page.setViewportSize(viewport);
      for (const preview of pages) {
        await page.goto('file://' + path.resolve(preview.file), { waitUntil: 'load' });
        const problems = await page.evaluate(inspectPage, preview.expect);
        await page.evaluate(() => window.scrollTo(0, 0));
        const forms = await page.evaluate(inspectForms, preview.expect);
        problems.push(...forms.problems, ...await checkEllipses(page, forms.cuts));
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
    await close();
  }
  console.log(`${checked - failures} passed, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
