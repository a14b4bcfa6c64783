// Accessibility and layout checks of a page as it stands: axe-core run inside the page, and
// the document's width against the window's at a phone's width.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = require.resolve('axe-core/axe.min.js');

// Impacts that fail a test; "moderate" and "minor" findings are printed, not failed.
const failing = new Set(['serious', 'critical']);

export const PHONE = { width: 360, height: 740 };
export const DESKTOP = { width: 1280, height: 800 };

function describe(v) {
  const nodes = v.nodes.slice(0, 5).map((n) => `    ${n.target.join(' ')}\n      ${(n.failureSummary || '').split('\n').join('\n      ')}`);
  return `  [${v.impact}] ${v.id}: ${v.help} (${v.nodes.length} element(s))\n${nodes.join('\n')}`;
}

// Runs axe-core over the current document; throws on any serious or critical violation.
// Returns the violations of lesser impact.
export async function checkA11y(page, what = '') {
  const has = await page.evaluate(() => typeof window.axe !== 'undefined');
  if (!has) await page.addScriptTag({ path: axeSource });
  const violations = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target, failureSummary: n.failureSummary })),
    }));
  });
  const where = what || new URL(page.url()).pathname;
  const bad = violations.filter((v) => failing.has(v.impact));
  assert.ok(bad.length === 0, `accessibility violations on ${where}:\n${bad.map(describe).join('\n')}`);
  const lesser = violations.filter((v) => !failing.has(v.impact));
  if (process.env.QM_A11Y_VERBOSE && lesser.length) console.log(`# lesser findings on ${where}:\n${lesser.map(describe).join('\n')}`);
  return lesser;
}

// Fails when the document is wider than the window (the page scrolls sideways).
export async function checkNoOverflow(page, what = '') {
  const m = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    inner: window.innerWidth,
    // The widest element that sticks out, to name the culprit in the message.
    culprit: (() => {
      let worst = null;
      for (const el of document.body.querySelectorAll('*')) {
        const r = el.getBoundingClientRect();
        if (r.right > window.innerWidth + 1 && (!worst || r.right > worst.right)) {
          let inScroller = false;
          for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
            const o = getComputedStyle(p).overflowX;
            if (o === 'auto' || o === 'scroll' || o === 'hidden' || o === 'clip') { inScroller = true; break; }
          }
          if (!inScroller) worst = { right: Math.round(r.right), tag: el.tagName.toLowerCase() + (el.className ? '.' + String(el.className).split(' ').join('.') : '') };
        }
      }
      return worst;
    })(),
  }));
  const where = what || new URL(page.url()).pathname;
  assert.ok(m.scroll <= m.inner + 1,
    `${where} is ${m.scroll}px wide in a ${m.inner}px window${m.culprit ? ` (widest: ${m.culprit.tag} to ${m.culprit.right}px)` : ''}`);
}

// The page as it is now, checked at a desktop's width and at a phone's: axe at both (colours
// and hidden parts can differ), and no sideways scrolling of the document on the phone.
// Leaves the page at the desktop width.
export async function auditPage(page, what = '') {
  const where = what || new URL(page.url()).pathname + new URL(page.url()).search;
  await page.setViewportSize(DESKTOP);
  await checkA11y(page, where + ' @' + DESKTOP.width);
  await checkNoOverflow(page, where + ' @' + DESKTOP.width);
  await page.setViewportSize(PHONE);
  await checkNoOverflow(page, where + ' @' + PHONE.width);
  await checkA11y(page, where + ' @' + PHONE.width);
  await page.setViewportSize(DESKTOP);
}
