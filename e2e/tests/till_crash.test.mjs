// Tills closing checks while the server dies: eight tills open, fill and close checks at once
// while the server is killed with SIGKILL at a random moment and started again on the same
// shop, several times over. Afterwards every close that was answered with success is in the
// books exactly once, a close that was cut off is finished by the next attempt without a
// second sale, and the books checker finds nothing. Two tills sending the same close at once
// get one sale and the same answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, serverBinary } from '../lib/harness.mjs';

const TILLS = 8;
const ROUNDS = 4;

// A signed-in staff client: keeps the session cookie, talks JSON, and follows the server to
// its new address after a restart.
class Till {
  constructor(shop) { this.shop = shop; this.cookies = new Map(); }
  cookieHeader() { return [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; '); }
  keep(res) {
    for (const line of res.headers.getSetCookie?.() ?? []) {
      const [pair] = line.split(';');
      const at = pair.indexOf('=');
      this.cookies.set(pair.slice(0, at).trim(), pair.slice(at + 1).trim());
    }
  }
  async send(method, path, { json, form } = {}) {
    const headers = { Accept: 'application/json', Cookie: this.cookieHeader() };
    let body;
    if (json !== undefined) { headers['Content-Type'] = 'application/json'; body = JSON.stringify(json); }
    if (form !== undefined) { headers['Content-Type'] = 'application/x-www-form-urlencoded'; body = new URLSearchParams(form).toString(); }
    const res = await fetch(this.shop.url + path, { method, headers, body, redirect: 'manual', signal: AbortSignal.timeout(20000) });
    this.keep(res);
    const text = await res.text();
    let data = null;
    try { data = JSON.parse(text); } catch { data = text; }
    return { status: res.status, data };
  }
}

function sql(db, query) {
  const out = execFileSync('sqlite3', ['-json', db, query], { encoding: 'utf8' });
  return out.trim() ? JSON.parse(out) : [];
}

function databaseFile(dataDir) {
  const found = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory() && e.name !== 'backups' && e.name !== 'uploads') walk(p);
      else if (e.isFile() && /\.(sqlite3?|db)$/.test(e.name)) found.push(p);
    }
  };
  walk(dataDir);
  assert.equal(found.length, 1, 'one shop database in ' + dataDir + ': ' + found.join(', '));
  return found[0];
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('eight tills close checks through repeated SIGKILLs; each answered close is one sale', async (t) => {
  let server = await startServer();
  const dataDir = server.dataDir;
  const shop = { url: server.url };
  try {
    const owner = new Till(shop);
    let r = await owner.send('POST', '/setup', {
      form: { company: 'Crash Kafe', full_name: 'Owner', username: 'owner', password: 'secret-1', currency: 'tmt' },
    });
    assert.equal(r.status, 303, JSON.stringify(r.data));
    r = await owner.send('POST', '/fnb/seed-sample-menu', { form: {} });
    assert.ok(r.status < 400, 'starter menu: ' + r.status);
    r = await owner.send('POST', '/fnb/day/open', { json: { opening_float: 100 } });
    assert.equal(r.status, 200, JSON.stringify(r.data));

    const db = databaseFile(dataDir);
    const cash = sql(db, "SELECT id FROM account WHERE kind = 'cash' AND active = 1 ORDER BY id LIMIT 1")[0].id;
    const menu = (await owner.send('GET', '/fnb/menu')).data;
    // Items a till can ring up with no choice to make.
    const plain = menu.items.filter((i) => !(i.modifier_groups || []).some((g) => g.required || g.min_select > 0));
    assert.ok(plain.length >= 2, 'the starter menu has items without required choices');

    // Every till shares the owner's session (one cashier on eight screens is the harder case
    // for the server: the same user, the same acting store).
    const answered = new Map();  // check id → {sale_id, doc_no, total}
    const cutOff = new Set();    // check ids whose close got no answer
    let stop = false;
    const ring = async (till, n) => {
      while (!stop) {
        let check;
        try {
          const opened = await till.send('POST', '/fnb/checks', { json: { label: `T${n}`, order_type: 'takeaway' } });
          if (opened.status !== 200) continue;
          check = opened.data.check_id;
          for (const item of [plain[n % plain.length], plain[(n + 1) % plain.length]]) {
            const added = await till.send('POST', `/fnb/checks/${check}/lines`, { json: { item_id: item.id, qty: 1 + (n % 2) } });
            if (added.status !== 200) throw new Error('line: ' + added.status);
          }
        } catch {
          await sleep(50);
          continue;
        }
        const detail = await till.send('GET', `/fnb/checks/${check}`).catch(() => null);
        if (!detail || detail.status !== 200) { cutOff.add(check); await sleep(50); continue; }
        const total = Math.round(detail.data.total_tmt * 100) / 100;
        try {
          const closed = await till.send('POST', `/fnb/checks/${check}/close`, {
            json: { payments: [{ method: 'cash', amount: total, account_id: cash }] },
          });
          if (closed.status === 200) answered.set(check, { ...closed.data, total });
          else if (closed.status >= 500) cutOff.add(check);
          else throw new Error(`close of ${check}: ${closed.status} ${JSON.stringify(closed.data)}`);
        } catch (e) {
          if (String(e.message).startsWith('close of')) throw e;
          cutOff.add(check);
          await sleep(50);
        }
      }
    };

    for (let round = 0; round < ROUNDS; round++) {
      stop = false;
      const tills = Array.from({ length: TILLS }, (_, n) => {
        const t = new Till(shop);
        t.cookies = new Map(owner.cookies);
        return ring(t, n);
      });
      await sleep(800 + Math.random() * 1500);
      await server.kill();
      await sleep(300);  // requests in flight fail against the dead port
      stop = true;
      await Promise.all(tills);
      server = await startServer({ dataDir });
      shop.url = server.url;
    }
    assert.ok(answered.size > 0, 'some closes were answered between the kills');

    // The next attempt finishes every close that was cut off, without a second sale.
    const finisher = new Till(shop);
    finisher.cookies = new Map(owner.cookies);
    for (const check of cutOff) {
      if (answered.has(check)) continue;
      const detail = await finisher.send('GET', `/fnb/checks/${check}`);
      assert.equal(detail.status, 200);
      if (detail.data.status === 'closed') continue;
      const live = detail.data.lines.filter((l) => !l.voided);
      if (live.length === 0) continue;  // nothing was rung up before the kill
      const total = Math.round(detail.data.total_tmt * 100) / 100;
      const closed = await finisher.send('POST', `/fnb/checks/${check}/close`, {
        json: { payments: [{ method: 'cash', amount: total, account_id: cash }] },
      });
      assert.equal(closed.status, 200, `finishing ${check}: ${JSON.stringify(closed.data)}`);
      answered.set(check, { ...closed.data, total });
    }

    // Two tills send the same close at once: one sale, the same answer.
    const twice = (await finisher.send('POST', '/fnb/checks', { json: { label: 'twice' } })).data.check_id;
    await finisher.send('POST', `/fnb/checks/${twice}/lines`, { json: { item_id: plain[0].id, qty: 2 } });
    const twiceTotal = (await finisher.send('GET', `/fnb/checks/${twice}`)).data.total_tmt;
    const body = { json: { payments: [{ method: 'cash', amount: twiceTotal, account_id: cash }] } };
    const [a, b] = await Promise.all([finisher.send('POST', `/fnb/checks/${twice}/close`, body),
                                      owner.send('POST', `/fnb/checks/${twice}/close`, body)]);
    assert.equal(a.status, 200, JSON.stringify(a.data));
    assert.equal(b.status, 200, JSON.stringify(b.data));
    assert.deepEqual(a.data, b.data);

    // SIGKILL again: the checks below read the file as the crash left it.
    await server.kill();
    server = null;

    // Every answered close is one live sale of its check, with the total the till was told.
    const sales = sql(db, "SELECT id, external_ref, total_tmt FROM sale WHERE external_ref LIKE 'fnb-check-%' AND status <> 'reversed'");
    const byRef = new Map();
    for (const s of sales) byRef.set(s.external_ref, (byRef.get(s.external_ref) || []).concat(s));
    for (const [ref, list] of byRef) assert.equal(list.length, 1, `${ref} has ${list.length} live sales`);
    for (const [check, got] of answered) {
      const list = byRef.get('fnb-check-' + check) || [];
      assert.equal(list.length, 1, `check ${check} answered with sale ${got.sale_id} is in the books once`);
      assert.equal(list[0].id, got.sale_id);
      assert.ok(Math.abs(list[0].total_tmt - got.total) < 0.005);
    }
    // No check is left half-closed: a live sale always has its check closed on it.
    const half = sql(db, "SELECT c.id FROM menu_check c JOIN sale s ON s.external_ref = 'fnb-check-' || c.id " +
                         "AND s.status <> 'reversed' WHERE c.status <> 'closed' OR c.closed_sale_id IS NOT s.id");
    assert.deepEqual(half, []);
    t.diagnostic(`${answered.size} closes answered, ${cutOff.size} cut off by ${ROUNDS} kills`);
    // And the books are whole.
    execFileSync(serverBinary(), ['--check-books', db], { encoding: 'utf8', env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
  } finally {
    if (server) await server.kill();
    rmSync(dataDir, { recursive: true, force: true });
  }
});
