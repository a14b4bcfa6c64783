// A stand-in for the SMS gateway device in the browser tests: it speaks the outbox protocol
// over HTTP to the server under test (claim, then a result for the lease) and "sends" each
// message by appending it to a file, as the phone with the SIM card would send an SMS.
import { appendFileSync } from 'node:fs';

export function smsGateway(baseUrl, token, { deviceId = 'e2e-phone', sentFile = null } = {}) {
  const headers = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
  async function claim() {
    const r = await fetch(baseUrl + '/internal/guest-sms/claim', {
      method: 'POST', headers, body: JSON.stringify({ device_id: deviceId }),
    });
    if (r.status === 204) return null;
    if (r.status !== 200) throw new Error(`claim answered ${r.status}: ${await r.text()}`);
    return r.json();
  }
  async function report(m, status, extra = {}) {
    const r = await fetch(`${baseUrl}/internal/guest-sms/${m.id}/result`, {
      method: 'POST', headers, body: JSON.stringify({ lease_token: m.lease_token, status, ...extra }),
    });
    return { status: r.status, body: await r.json() };
  }
  return {
    claim,
    report,
    // Claims one message, "sends" it and reports it sent; null when nothing waits.
    async deliver() {
      const m = await claim();
      if (!m) return null;
      if (sentFile) appendFileSync(sentFile, `${m.destination_e164}\t${m.body}\n`);
      const done = await report(m, 'sent', { provider_ref: 'e2e-' + m.id });
      if (done.status !== 200) throw new Error('the sent report was refused: ' + JSON.stringify(done.body));
      return m;
    },
    // Polls until a message arrives (the guest's request may still be on its way).
    async next(timeoutMs = 15000) {
      const until = Date.now() + timeoutMs;
      for (;;) {
        const m = await this.deliver();
        if (m) return m;
        if (Date.now() > until) throw new Error('no message reached the gateway');
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    // Claims and never reports: the lease runs out on the server, as after a crash.
    dieMidLease: claim,
  };
}
