// Following the links of the staff pages as a person would, and looking at what they show.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './harness.mjs';

// Links worth following: pages of this site, not the sign-out, static files or the API pages.
function followable(href, origin) {
  const u = new URL(href, origin);
  if (u.origin !== origin) return null;
  if (/^\/(static|logout|openapi\.json|docs|redoc)\b/.test(u.pathname)) return null;
  u.hash = '';
  return u.href;
}

async function linksOn(page, origin) {
  const hrefs = await page.$$eval('a[href]', (as) => as.map((a) => a.getAttribute('href')));
  return [...new Set(hrefs.map((h) => followable(h, origin)).filter(Boolean))];
}

// Opens the dashboard, the pages it links and the pages those link (`depth` levels below
// it); resolves to a Map of every URL seen to {status, type, from} (the page that linked it).
// Pages are opened in the browser, so links that scripts draw count too.
export async function crawl(page, origin, depth = 2) {
  const seen = new Map();
  let frontier = [{ url: origin + '/dashboard', from: '(start)' }];
  for (let level = 0; level <= depth && frontier.length; level++) {
    const next = [];
    for (const { url, from } of frontier) {
      if (seen.has(url)) continue;
      const head = await page.request.get(url, { headers: { Accept: 'text/html' }, maxRedirects: 0 });
      const entry = { status: head.status(), from, type: head.headers()['content-type'] || '' };
      seen.set(url, entry);
      if (level === depth || entry.status !== 200 || !entry.type.includes('text/html')) continue;
      await page.goto(url);
      for (const link of await linksOn(page, origin)) if (!seen.has(link)) next.push({ url: link, from: url });
    }
    frontier = next;
  }
  return seen;
}

const keyPrefixes = readdirSync(join(repoRoot, 'resources', 'i18n')).map((f) => f.replace(/\.json$/, ''));
const ANYWHERE = [
  [/\b[a-z][a-z0-9]*(?:_[a-z0-9]+)+\b/g, 'snake_case word'],
  [new RegExp(`\\b(?:${keyPrefixes.join('|')})\\.[a-z][a-z0-9_.]*[a-z0-9]\\b`, 'g'), 'translation key'],
];
// Stored values that must never stand alone in a Turkmen or Russian page (in English some
// of them are also the words shown).
const CODES = new Set(['sale', 'purchase', 'payment', 'posted', 'reversed', 'draft', 'open', 'closed', 'voided', 'cash',
  'card', 'credit', 'tip', 'in', 'out', 'customer', 'supplier', 'admin', 'manager', 'cashier', 'viewer', 'active',
  'inactive', 'takeaway', 'square', 'round', 'awaiting', 'confirmed', 'receipt', 'delete']);

// The raw codes, column values and translation keys in the page's visible text and in the
// labels of its controls: snake_case words and keys anywhere, and a cell, an option or a
// label that reads "a/b" or (outside English) a bare stored value.
export async function rawCodes(page, lang = 'en') {
  const { all, leaves } = await page.evaluate(() => {
    const out = [document.body.innerText, document.title];
    for (const el of document.querySelectorAll('option, [placeholder], [aria-label], [title], button'))
      out.push(el.textContent || '', el.getAttribute('placeholder') || '', el.getAttribute('aria-label') || '', el.getAttribute('title') || '');
    const leaves = [];
    for (const el of document.body.querySelectorAll('*')) {
      if (el.closest('script, style, template') || (el.children.length && el.tagName !== 'OPTION')) continue;
      if (el.tagName !== 'OPTION' && !el.getClientRects().length) continue;
      leaves.push((el.textContent || '').trim());
    }
    return { all: out.join('\n'), leaves };
  });
  const found = new Set();
  for (const [re, what] of ANYWHERE) for (const m of all.matchAll(re)) found.add(`${what} "${m[0]}"`);
  for (const leaf of leaves) {
    for (const part of leaf.split(/\s+·\s+/)) {
      if (/^[a-z]+\/[a-z]+$/.test(part)) found.add(`a/b pair "${part}"`);
      else if (lang !== 'en' && CODES.has(part)) found.add(`stored value "${part}"`);
    }
  }
  return [...found];
}
