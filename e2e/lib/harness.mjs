// Shared pieces of the browser tests: a real server on a free loopback port with a data
// directory of its own, and Debian's Chromium through playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { before, after } from 'node:test';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, '..', '..');

export function serverBinary() {
  return process.env.QM_SERVER_BIN || join(repoRoot, 'build', 'sanitize', 'quillmar-server');
}

// Submits a form and waits for the page it leads to. It waits for that page's load event,
// not for its address: many forms lead back to the page they are on, where waiting for the
// address would return before the form was even sent.
export async function submit(page, form, urlPattern) {
  await Promise.all([page.waitForEvent('load'), form.locator('button[type=submit]').first().click()]);
  if (!urlPattern.test(page.url())) throw new Error(`the form led to ${page.url()}, not ${urlPattern}`);
}

// The text of a translation key in a language, from the installed tables.
// A JSON call from the page, with its cookies: { status, data } (data is the text when the
// answer is not JSON).
export async function call(page, method, path, body) {
  return page.evaluate(async ([m, p, b]) => {
    const res = await fetch(p, {
      method: m, headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: b === undefined ? undefined : JSON.stringify(b),
    });
    const t = await res.text();
    let data = null;
    try { data = JSON.parse(t); } catch (e) { data = t; }
    return { status: res.status, data };
  }, [method, path, body]);
}

export function text(key, lang) {
  const prefix = key.split('.')[0];
  const table = JSON.parse(readFileSync(join(repoRoot, 'resources', 'i18n', prefix + '.json'), 'utf8'));
  return table[key][lang];
}

// Starts quillmar-server on a free port; resolves to { url, dataDir, stop(), kill() }.
// A given data directory is reused (a restart after a crash); kill() ends the process with
// SIGKILL and keeps the directory.
export async function startServer({ cloud = false, env = {}, dataDir: reuse = null } = {}) {
  const dataDir = reuse || mkdtempSync(join(tmpdir(), 'qm-e2e-'));
  const childEnv = { ...process.env, QUILLMAR_DATA_DIR: dataDir, ...env };
  if (cloud) childEnv.QUILLMAR_CLOUD = '1';
  else delete childEnv.QUILLMAR_CLOUD;
  // Browsers keep what they were given at exit; leak reports belong to other tests.
  childEnv.ASAN_OPTIONS = [process.env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':');
  const child = spawn(serverBinary(), ['--port', '0'], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not start:\n' + output)), 60000);
    const onData = (chunk) => {
      output += chunk;
      const m = output.match(/serving (http:\/\/127\.0\.0\.1:\d+)\//);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (c) => { output += c; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`server exited with ${code}:\n${output}`)); });
  });
  return {
    url,
    dataDir,
    output: () => output,
    async kill() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGKILL');
      await exited;
    },
    async stop() {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QM_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// One browser and one server for a whole test file, started before its tests and stopped
// after them; the returned object holds both once the file's tests run.
export function serverAndBrowser(options = {}) {
  const shared = { browser: null, server: null };
  before(async () => {
    shared.browser = await launchBrowser();
    shared.server = await startServer(options);
  });
  after(async () => {
    await shared.server?.stop();
    await shared.browser?.close();
  });
  return shared;
}

// The desktop set-up wizard filled in and sent; the owner is signed in afterwards.
export async function setUpShop(page, u, { company = 'Kofe Öý', fullName = '', username = 'owner',
  password = 'secret-1', currency = '' } = {}) {
  await page.goto(u + '/setup');
  await page.fill('input[name=company]', company);
  if (fullName) await page.fill('input[name=full_name]', fullName);
  await page.fill('input[name=username]', username);
  await page.fill('input[name=password]', password);
  if (currency) await page.fill('input[name=currency]', currency);
  await Promise.all([page.waitForURL('**/welcome'), page.click('form[action="/setup"] button[type=submit]')]);
}
