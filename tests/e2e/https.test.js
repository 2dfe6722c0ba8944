// The app over HTTPS through platform-webserver's TLS listener: curl reaches
// it trusting only the server's certificate made for the run, a websocket
// over TLS gets https URLs, and attachments are fetched from https servers:
// from the stack itself (its origin is listed in the stack's
// attach-unverified setting, since no system store knows its certificate),
// but not from an https server outside that origin whose certificate the
// system does not trust.

import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';
import { Client, attachments, closeAll, deadline, login, run, sleep, stack, unique, until } from './lib/client.js';
import { attached } from './lib/database.js';

const httpsBase = process.env.MESSAGES_E2E_HTTPS_URL;
const certificate = process.env.MESSAGES_E2E_TLS_CERT;
if (!httpsBase || !certificate) {
    throw new Error('MESSAGES_E2E_HTTPS_URL and MESSAGES_E2E_TLS_CERT are not set: run the suite through scripts/lib/e2e');
}
const wssUrl = httpsBase.replace(/^https/, 'wss');
const { port: tlsPort } = new URL(httpsBase);
const ca = readFileSync(certificate);

const scratch = mkdtempSync(join(tmpdir(), 'messages-e2e-https-'));
let stranger;
const strangerCert = join(scratch, 'stranger-cert.pem');

// An HTTPS request with curl trusting `cacert` alone: the status and the body.
let fileCounter = 0;
async function curl(url, { cacert = certificate, upload, follow = false } = {}) {
    const n = ++fileCounter;
    const body = join(scratch, `body-${n}`);
    const args = ['-s', '-S', '-g', '--cacert', cacert, '-o', body, '-w', '%{http_code}'];
    if (follow) args.push('-L');
    if (upload) {
        const file = join(scratch, `upload-${n}`);
        writeFileSync(file, upload);
        args.push('--data-binary', `@${file}`, '-H', 'Content-Type: application/octet-stream');
    }
    args.push(url);
    const status = Number((await run('curl', args)).toString());
    return { status, body: readFileSync(body) };
}

// A websocket over TLS to the app, logged in as `sip`, trusting the stack's certificate.
function connectTls(sip) {
    return new Promise((resolve, reject) => {
        const socket = new WebSocket(wssUrl, { ca });
        const timer = setTimeout(() => {
            socket.terminate();
            reject(new Error(`websocket to ${wssUrl} not open within ${deadline} ms`));
        }, deadline);
        socket.once('open', async () => {
            clearTimeout(timer);
            const client = new Client(socket, sip);
            const result = await login(client, sip);
            if (result.ok) resolve(client);
            else reject(new Error(`login of ${sip} failed: ${JSON.stringify(result)}`));
        });
        socket.once('error', e => {
            clearTimeout(timer);
            reject(e);
        });
    });
}

async function post(client, attach) {
    const { result } = await client.request({ mt: 'Post', topic: client.sip, text: 'with https files', attach });
    assert.equal(result.error, undefined, JSON.stringify(result));
    assert.ok(result.id > 0);
    return result.id;
}

// A file buffer of the app filled over HTTPS; its URL as the app wrote it.
async function filledBuffer(client, name, bytes) {
    const { result } = await client.request({ mt: 'CreateFileBuffer', name });
    assert.ok(result.id > 0, JSON.stringify(result));
    assert.equal((await curl(result.url, { upload: bytes })).status, 200, result.url);
    return result.url;
}

before(async () => {
    // An https server of the test's own on localhost, another port than the
    // stack's: a certificate of its own for "localhost" that no store trusts.
    const key = join(scratch, 'stranger-key.pem');
    await run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', strangerCert, '-days', '1',
        '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost']);
    stranger = createServer({ key: readFileSync(key), cert: readFileSync(strangerCert) }, (request, response) => {
        stranger.requests.push(request.url);
        response.writeHead(200, { 'Content-Length': 5 }).end('hello');
    });
    stranger.requests = [];
    stranger.refusedHandshakes = 0;
    stranger.on('tlsClientError', () => { stranger.refusedHandshakes += 1; });
    await new Promise(resolve => stranger.listen(0, '127.0.0.1', resolve));
});

after(async () => {
    await closeAll();
    stranger.closeAllConnections();
    await new Promise(resolve => stranger.close(resolve));
    rmSync(scratch, { recursive: true, force: true });
});

test('https: curl trusting the run\'s certificate reaches the app through the web server', async () => {
    const page = await curl(`${httpsBase}/quenlix-topic.htm`, { follow: true });
    assert.equal(page.status, 200);
    assert.match(page.body.toString(), /quenlix\.manifest/);
    // Trusting another certificate, curl refuses the server (exit code 60: not verified).
    await assert.rejects(curl(`${httpsBase}/quenlix-topic.htm`, { cacert: strangerCert }), e => e.code === 60);
});

test('https: a websocket over TLS gets https file URLs', async () => {
    const client = await connectTls(unique('wss'));
    const { result } = await client.request({ mt: 'CreateFileBuffer', name: 'draft.bin' });
    assert.ok(result.id > 0, JSON.stringify(result));
    assert.ok(result.url.startsWith(`${httpsBase}/`), result.url);

    const bytes = randomBytes(30000);
    assert.equal((await curl(result.url, { upload: bytes })).status, 200);
    const back = await curl(result.url);
    assert.equal(back.status, 200);
    assert.ok(back.body.equals(bytes), 'the buffer differs from the upload');
});

test('https: an attach URL of the stack\'s own listed origin is fetched and stored', async () => {
    const client = await connectTls(unique('https-attach'));
    const bytes = randomBytes(50000);
    const source = await filledBuffer(client, 'over-tls.bin', bytes);
    const message = await post(client, source);
    const column = await until('"attached"', async () => (await attached(message)) || undefined);
    assert.match(column, /^\d+\/over-tls\.bin$/);

    const files = await attachments(client, message);
    assert.deepEqual(files.map(f => f.name), ['over-tls.bin']);
    assert.equal(column, `${files[0].id}/over-tls.bin`);
    const download = await curl(`${httpsBase}/${files[0].url}`);
    assert.equal(download.status, 200);
    assert.ok(download.body.equals(bytes), 'the stored file differs from the source');
});

test('https: attach URLs outside the listed origin are checked and not fetched', async () => {
    const client = await connectTls(unique('https-refused'));
    const source = await filledBuffer(client, 'checked.bin', Buffer.from('must not be fetched'));
    // The same server by its address: the listed origin names "localhost", and
    // the certificate does not name 127.0.0.1 either.
    const byAddress = source.replace('//localhost:', '//127.0.0.1:');
    assert.notEqual(byAddress, source);
    // Another port of localhost, with a certificate that no store trusts.
    const otherPort = `https://localhost:${stranger.address().port}/files/hello.txt`;
    assert.notEqual(String(stranger.address().port), tlsPort);

    const first = await post(client, byAddress);
    const second = await post(client, otherPort);
    await until('the refused handshake', () => (stranger.refusedHandshakes > 0 ? true : undefined));
    // They fail at their handshakes; a listed URL posted after them gives
    // them the time of a whole download and store to end.
    const witness = await post(client, await filledBuffer(client, 'witness.txt', Buffer.from('witness')));
    await until('the witness', async () => (await attached(witness)) || undefined);
    await sleep(300);
    for (const message of [first, second]) {
        assert.equal(await attached(message), '', `message ${message}`);
        assert.deepEqual(await attachments(client, message), [], `message ${message}`);
    }
    assert.deepEqual(stranger.requests, []);
});
