// The app's HTTP API for files through platform-webserver: attachments of
// messages uploaded, listed, downloaded and deleted with curl, file buffers,
// the OPTIONS answer, who may do what, and uploads and downloads that do not
// end well.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { connect as netConnect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
    appObject, attachments, closeAll, connect, deadline, login, open, run, sleep, stack, unique, until,
} from './lib/client.js';
import { sql } from './lib/database.js';

const scratch = mkdtempSync(join(tmpdir(), 'messages-files-'));
after(async () => {
    await closeAll();
    rmSync(scratch, { recursive: true, force: true });
});

// http://127.0.0.1:PORT/messages
const base = stack.url.replace(/^ws/, 'http');
const { hostname: host, port } = new URL(base);

// One request with curl: the status, the header fields (names in lower case)
// and the body. `upload` is a Buffer sent as the body; `chunked` sends it
// with chunked transfer coding.
let fileCounter = 0;
async function curl(url, { method, upload, chunked = false, headers = [] } = {}) {
    const n = ++fileCounter;
    const head = join(scratch, `head-${n}`);
    const body = join(scratch, `body-${n}`);
    const args = ['-s', '-S', '-g', '-o', body, '-D', head, '-w', '%{http_code}'];
    if (method) args.push('-X', method);
    if (upload) {
        const file = join(scratch, `upload-${n}`);
        writeFileSync(file, upload);
        args.push('--data-binary', `@${file}`, '-H', 'Content-Type: application/octet-stream');
        if (chunked) args.push('-H', 'Transfer-Encoding: chunked');
    }
    for (const h of headers) args.push('-H', h);
    args.push(url);
    const status = Number((await run('curl', args)).toString());
    const fields = {};
    const lines = readFileSync(head, 'latin1').split('\r\n');
    for (const line of lines.slice(1)) {
        const colon = line.indexOf(':');
        if (colon > 0) fields[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
    }
    return { status, fields, headLines: lines, body: readFileSync(body) };
}

// A user with a message of its own: its id and the session's id and key
// (which "PostResult" carries).
async function author(name, post = {}) {
    const client = await connect(unique(name));
    const { result } = await client.request({ mt: 'Post', topic: client.sip, text: `${name}'s message`, ...post });
    assert.ok(result.id > 0, JSON.stringify(result));
    return { client, message: result.id, session: result.session, key: result.key };
}

function uploadUrl({ message, session, key }, fileName) {
    return `${base}/?msg-id=${message}&file-name=${encodeURIComponent(fileName)}&session=${session}&key=${key}`;
}

function deleteUrl({ message, session, key }, file) {
    return `${base}/?msg-id=${message}&del=${file}&session=${session}&key=${key}`;
}

async function upload(owner, fileName, bytes, options = {}) {
    const answer = await curl(uploadUrl(owner, fileName), { upload: bytes, ...options });
    assert.equal(answer.status, 200, `upload of ${fileName}: ${answer.status}`);
    const file = (await attachments(owner.client, owner.message)).find(f => f.name === fileName);
    assert.ok(file, `${fileName} is not listed`);
    return file;
}

test('an upload of 40,000 bytes is stored in blocks of at most 16,000, listed, and downloaded as it was', async () => {
    const owner = await author('uploader');
    const bytes = randomBytes(40000);
    const file = await upload(owner, 'report 1.bin', bytes);
    assert.match(file.url, new RegExp(`^files/${file.id}/report\\+1\\.bin\\?session=${owner.session}&key=${owner.key}$`));
    assert.equal(file.size, 40000);
    const blocks = await sql(`SELECT string_agg(LENGTH(data)::text, ',' ORDER BY id) FROM files_data WHERE file=${file.id}`);
    assert.equal(blocks, '16000,16000,8000');

    const download = await curl(`${base}/${file.url}`);
    assert.equal(download.status, 200);
    assert.ok(download.body.equals(bytes), 'the download differs from the upload');
    assert.equal(download.fields['content-disposition'], 'attachment; filename="report 1.bin"');
});

test('uploads of 0 bytes and chunked ones complete and download whole', async () => {
    const owner = await author('chunked');
    const empty = await upload(owner, 'empty.txt', Buffer.alloc(0));
    const chunkedBytes = randomBytes(50000);
    const chunked = await upload(owner, 'chunked.bin', chunkedBytes, { chunked: true });

    const first = await curl(`${base}/${empty.url}`);
    assert.equal(first.status, 200);
    assert.equal(first.body.length, 0);
    const second = await curl(`${base}/${chunked.url}`);
    assert.equal(second.status, 200);
    assert.ok(second.body.equals(chunkedBytes), 'the chunked upload differs');
    assert.equal(await sql(`SELECT size FROM files WHERE id=${chunked.id}`), '50000');
});

test('no header field can be injected through the name of an uploaded file', async () => {
    const owner = await author('injector');
    const name = 'evil"\r\nX-Injected: yes\r\nSet-Cookie: a=b; "x.txt';
    const file = await upload(owner, name, Buffer.from('payload'));
    const download = await curl(`${base}/${file.url}`);
    assert.equal(download.status, 200);
    assert.equal(download.fields['x-injected'], undefined);
    assert.equal(download.fields['set-cookie'], undefined);
    assert.equal(download.fields['content-disposition'], 'attachment; filename="evilX-Injected: yesSet-Cookie: a=b; x.txt"');
    assert.equal(download.body.toString(), 'payload');
});

test('a wrong key, a missing session, a zero id and bad numbers are not found', async () => {
    const owner = await author('prober');
    const file = await upload(owner, 'secret.txt', Buffer.from('secret'));
    const { session, key, message } = owner;
    const cases = [
        `files/${file.id}/secret.txt?session=${session}&key=${key + 1}`,
        `files/${file.id}/secret.txt?key=${key}`,
        `files/${file.id}/secret.txt`,
        `files/0/secret.txt?session=${session}&key=${key}`,
        `files/${file.id}?session=${session}&key=${key}`,
        `files/${file.id}x/secret.txt?session=${session}&key=${key}`,
        `files/${file.id}/secret.txt?session=${session}&key=${key}x`,
        `files/${file.id}/secret.txt?session=-${session}&key=${key}`,
    ];
    for (const path of cases) assert.equal((await curl(`${base}/${path}`)).status, 404, path);
    // The same file, with its id in hexadecimal and the arguments in another order.
    const hex = await curl(`${base}/files/0x${file.id.toString(16)}/secret.txt?key=${key}&session=${session}`);
    assert.equal(hex.status, 200);
    assert.equal(hex.body.toString(), 'secret');

    const posts = [
        `?msg-id=${message}&file-name=x&session=${session}&key=${key + 1}`,
        `?msg-id=${message}&file-name=x&key=${key}`,
        `?msg-id=0&file-name=x&session=${session}&key=${key}`,
        `?msg-id=${message}&session=${session}&key=${key}`,
        `?msg-id=${message}&file-name=&session=${session}&key=${key}`,
        `?msg-id=${message}&del=0&session=${session}&key=${key}`,
        '',
    ];
    for (const query of posts) assert.equal((await curl(`${base}/${query}`, { upload: Buffer.from('x') })).status, 404, query);
    // Only the first 10 arguments count.
    const padded = `${'&a=1'.repeat(10)}&msg-id=${message}&file-name=x&session=${session}&key=${key}`;
    assert.equal((await curl(`${base}/?${padded.slice(1)}`, { upload: Buffer.from('x') })).status, 404);
    assert.deepEqual((await attachments(owner.client, message)).map(f => f.name), ['secret.txt']);
});

test('the delete form wins over "file-name"; a file of another message is not deleted through this one', async () => {
    const owner = await author('deleter');
    const keep = await upload(owner, 'keep.txt', Buffer.from('keep'));
    const gone = await upload(owner, 'gone.txt', Buffer.from('gone'));
    const { result: other } = await owner.client.request({ mt: 'Post', topic: owner.client.sip, text: 'another' });
    const elsewhere = await upload({ ...owner, message: other.id }, 'elsewhere.txt', Buffer.from('x'));

    const both = `${base}/?msg-id=${owner.message}&file-name=new.txt&del=${gone.id}&session=${owner.session}&key=${owner.key}`;
    assert.equal((await curl(both, { upload: Buffer.from('ignored') })).status, 200);
    assert.deepEqual((await attachments(owner.client, owner.message)).map(f => f.name), ['keep.txt']);
    assert.equal((await curl(`${base}/${gone.url}`)).status, 404);

    assert.equal((await curl(deleteUrl(owner, elsewhere.id), { upload: Buffer.alloc(0) })).status, 404);
    assert.deepEqual((await attachments(owner.client, other.id)).map(f => f.name), ['elsewhere.txt']);
    assert.equal((await curl(`${base}/${keep.url}`)).body.toString(), 'keep');
});

test("another user's upload, delete and download are refused", async () => {
    const bob = await author('bob');
    const file = await upload(bob, 'bobs.txt', Buffer.from('bob only'));
    const mallory = await author('mallory');
    // Mallory's own session and key, bob's message and file.
    const asMallory = { ...mallory, message: bob.message };
    assert.equal((await curl(uploadUrl(asMallory, 'planted.txt'), { upload: Buffer.from('x') })).status, 404);
    assert.equal((await curl(deleteUrl(asMallory, file.id), { upload: Buffer.alloc(0) })).status, 404);
    const stolen = await curl(`${base}/files/${file.id}/bobs.txt?session=${mallory.session}&key=${mallory.key}`);
    assert.equal(stolen.status, 404);
    assert.deepEqual((await attachments(bob.client, bob.message)).map(f => f.name), ['bobs.txt']);

    // A chat message of tom with sue lies in tom's inbox: a third user gets 404.
    const tom = await connect(unique('tom'));
    const sue = unique('sue');
    const { result: chat } = await tom.request({ mt: 'Post', type: 1, topic: tom.sip, notify: [sue], text: 'for sue' });
    assert.ok(chat.id > 0, JSON.stringify(chat));
    const tomAuthor = { client: tom, message: chat.id, session: chat.session, key: chat.key };
    const chatFile = await upload(tomAuthor, 'chat.txt', Buffer.from('private'));
    const third = await author('third');
    const peek = await curl(`${base}/files/${chatFile.id}/chat.txt?session=${third.session}&key=${third.key}`);
    assert.equal(peek.status, 404);
    assert.equal((await curl(`${base}/${chatFile.url}`)).body.toString(), 'private');
});

test('a file name of more than 256 characters is refused and nothing is stored; 256 of them are kept', async () => {
    const owner = await author('namer');
    const count = () => sql(`SELECT COUNT(*) FROM files WHERE folder=${owner.message}`);
    // As they stand in the URL: the name is counted in characters once decoded.
    const cases = ['n'.repeat(257), encodeURIComponent('\u00e9'.repeat(257)), '%41'.repeat(257)];
    for (const name of cases) {
        const url = `${base}/?msg-id=${owner.message}&file-name=${name}&session=${owner.session}&key=${owner.key}`;
        assert.equal((await curl(url, { upload: Buffer.from('x') })).status, 404, name);
        assert.equal(await count(), '0');
    }
    // "é" takes two bytes but counts once.
    const longest = '\u00e9'.repeat(255) + 'n';
    const file = await upload(owner, longest, Buffer.from('longest'));
    assert.equal(await sql(`SELECT name FROM files WHERE id=${file.id}`), longest);
    assert.equal((await curl(`${base}/${file.url}`)).body.toString(), 'longest');
});

test("an app object may upload into and delete from another user's message, but not of a message that is not there", async () => {
    const bob = await author('bob');
    const bobs = await upload(bob, 'bobs.txt', Buffer.from('from bob'));
    const appName = unique('service');
    const app = await appObject(appName);
    // The app object's own session and key.
    const { result: own } = await app.request({ mt: 'Post', topic: app.sip, text: 'own' });
    assert.ok(own.id > 0, JSON.stringify(own));
    const asApp = { client: bob.client, message: bob.message, session: own.session, key: own.key };

    const added = await upload(asApp, 'from app.txt', Buffer.from('from the app'));
    assert.equal(await sql(`SELECT folder FROM files WHERE id=${added.id}`), String(bob.message));
    assert.equal((await curl(`${base}/${added.url}`)).body.toString(), 'from the app');

    assert.equal((await curl(deleteUrl(asApp, bobs.id), { upload: Buffer.alloc(0) })).status, 200);
    assert.deepEqual((await attachments(bob.client, bob.message)).map(f => f.name), ['from app.txt']);
    assert.equal(await sql(`SELECT COUNT(*) FROM files WHERE id=${bobs.id}`), '0');

    // A message id that names no message: nothing to act for.
    const missing = { ...asApp, message: Number(await sql('SELECT MAX(id) FROM messages')) + 1000 };
    assert.equal((await curl(uploadUrl(missing, 'stray.txt'), { upload: Buffer.from('x') })).status, 404);
    assert.equal(await sql(`SELECT COUNT(*) FROM files WHERE name='stray.txt'`), '0');
});

test('a user-session URL is checked against the user session\'s key and reaches only that user\'s files', async () => {
    const tom = await connect(unique('tom'));
    const sue = unique('sue');
    const { result: chat } = await tom.request({ mt: 'Post', type: 1, topic: tom.sip, notify: [sue], text: 'with file' });
    const file = await upload({ client: tom, message: chat.id, session: chat.session, key: chat.key }, 'minutes.txt',
        Buffer.from('minutes'));
    const other = await author('outsider');
    const otherFile = await upload(other, 'other.txt', Buffer.from('not for tom'));
    // The stored list of a message's files, as the attachment download keeps it.
    await sql(`UPDATE messages SET attached='${file.id}/minutes.txt' WHERE id=${chat.id}`);

    const appName = unique('service');
    const app = await connect(appName, { info: { appobj: appName } });
    const opened = await app.request({ mt: 'Session', session: 7, user: tom.sip, dn: 'Tom' });
    assert.equal(opened.result.session, 7);
    const { rows } = await app.request({ mt: 'ReadChat', topic: tom.sip, sip: sue, user: tom.sip, session: 7 });
    const url = rows.find(r => r.msg.id === chat.id)?.msg.attached?.[0]?.url;
    assert.ok(url, JSON.stringify(rows));
    const { searchParams } = new URL(url);
    assert.equal(searchParams.get('usersession'), '7');

    const download = await curl(url);
    assert.equal(download.status, 200);
    assert.equal(download.body.toString(), 'minutes');
    const key = BigInt(searchParams.get('key'));
    const wrong = url.replace(`key=${key}`, `key=${key + 1n}`);
    assert.equal((await curl(wrong)).status, 404);
    // The app object's own key does not stand in for the user session's.
    const { result: own } = await app.request({ mt: 'Post', topic: app.sip, text: 'own' });
    assert.equal((await curl(url.replace(`key=${key}`, `key=${own.key}`))).status, 404);
    // The user session's key opens only what that user may read.
    const foreign = `${base}/files/${otherFile.id}/other.txt?session=${searchParams.get('session')}&usersession=7&key=${key}`;
    assert.equal((await curl(foreign)).status, 404);
});

test('a file buffer takes an upload and gives it back through the URL of "CreateFileBuffer", with CORS', async () => {
    const client = await connect(unique('buffer'));
    const { result } = await client.request({ mt: 'CreateFileBuffer', name: 'draft 1.bin' });
    assert.ok(result.id > 0, JSON.stringify(result));
    const url = new URL(result.url);
    const path = url.pathname;
    const buffer = `${base}${path.slice(path.indexOf('/buffer/'))}`;
    const bytes = randomBytes(40000);
    const put = await curl(buffer, { upload: bytes });
    assert.equal(put.status, 200);
    assert.equal(put.fields['access-control-allow-origin'], '*');
    assert.equal(await sql(`SELECT string_agg(LENGTH(data)::text, ',' ORDER BY id) FROM files_buffer_data WHERE file=${result.id}`),
        '16000,16000,8000');
    const get = await curl(buffer);
    assert.equal(get.status, 200);
    assert.equal(get.fields['access-control-allow-origin'], '*');
    assert.ok(get.body.equals(bytes), 'the buffer differs from the upload');

    const segments = path.split('/');
    const key = segments[segments.indexOf('buffer') + 2];
    const wrong = buffer.replace(`/${key}/`, `/${key.slice(1)}x/`);
    assert.equal((await curl(wrong)).status, 404);
    assert.equal((await curl(wrong, { upload: Buffer.from('x') })).status, 404);
    const long = buffer.replace(`/${key}/`, `/${'k'.repeat(64)}/`);
    assert.equal((await curl(long)).status, 404);
    assert.equal((await curl(long, { upload: Buffer.from('x') })).status, 404);
    assert.equal((await curl(buffer.replace(`/buffer/${result.id}/`, '/buffer/0/'))).status, 404);

    const { result: second } = await client.request({ mt: 'CreateFileBuffer', name: 'chunked' });
    const secondPath = new URL(second.url).pathname;
    const secondUrl = `${base}${secondPath.slice(secondPath.indexOf('/buffer/'))}`;
    const chunkedBytes = randomBytes(33333);
    assert.equal((await curl(secondUrl, { upload: chunkedBytes, chunked: true })).status, 200);
    assert.ok((await curl(secondUrl)).body.equals(chunkedBytes), 'the chunked buffer differs');
});

test('OPTIONS on any path answers with the CORS fields and the "Allow" list', async () => {
    for (const path of ['/', '/files/1/x', '/buffer/1/k/x', '/any/where?x=1']) {
        const answer = await curl(`${base}${path}`, { method: 'OPTIONS' });
        assert.equal(answer.status, 200, path);
        assert.equal(answer.fields['access-control-allow-origin'], '*');
        assert.equal(answer.fields['access-control-allow-headers'], 'content-type');
        assert.equal(answer.fields.allow, 'GET, POST, PUT, PROPFIND, MOVE, COPY, MKCOL, DELETE, OPTIONS');
    }
});

// A raw HTTP/1.1 exchange: writes `head` and then `body` (which may be
// shorter than announced), and resolves with what came back when the server
// answered or closed. With `cut`, the socket is destroyed after the body.
function raw(head, body = Buffer.alloc(0), { cut = false } = {}) {
    return new Promise((resolve, reject) => {
        const socket = netConnect(Number(port), host);
        let received = Buffer.alloc(0);
        const timer = setTimeout(() => {
            socket.destroy();
            reject(new Error(`no answer within ${deadline} ms: ${received.toString('latin1')}`));
        }, deadline);
        socket.on('connect', () => {
            socket.write(head);
            socket.write(body, () => {
                if (!cut) return;
                clearTimeout(timer);
                socket.destroy();
                resolve('');
            });
        });
        socket.on('data', data => {
            received = Buffer.concat([received, data]);
            if (received.includes('\r\n\r\n')) {
                clearTimeout(timer);
                socket.destroy();
                resolve(received.toString('latin1'));
            }
        });
        socket.on('error', e => {
            clearTimeout(timer);
            if (cut) resolve(''); else reject(e);
        });
        socket.on('close', () => {
            clearTimeout(timer);
            resolve(received.toString('latin1'));
        });
    });
}

function postHead(query, length) {
    return `POST /messages/${query} HTTP/1.1\r\nHost: ${host}:${port}\r\nContent-Type: application/octet-stream\r\n` +
        `Content-Length: ${length}\r\n\r\n`;
}

test('an upload larger than 256 MiB is refused before anything is stored', async () => {
    const owner = await author('large');
    const query = `?msg-id=${owner.message}&file-name=huge.bin&session=${owner.session}&key=${owner.key}`;
    const answer = await raw(postHead(query, (256 << 20) + 1), randomBytes(1000));
    assert.match(answer, /^HTTP\/1\.1 400 /);
    assert.equal(await sql(`SELECT COUNT(*) FROM files WHERE folder=${owner.message}`), '0');
});

test('a client that disconnects mid-upload leaves no file behind, and the app serves on', async () => {
    const owner = await author('leaver');
    const query = `?msg-id=${owner.message}&file-name=cut.bin&session=${owner.session}&key=${owner.key}`;
    await raw(postHead(query, 1000000), randomBytes(100000), { cut: true });
    // The blocks that came were stored; the file goes once the put has ended.
    // The cut upload is removed.
    await until('the clean-up', async () =>
        ((await sql(`SELECT COUNT(*) FROM files WHERE folder=${owner.message}`)) === '0' ? true : undefined));
    assert.deepEqual(await attachments(owner.client, owner.message), []);
    await upload(owner, 'after.bin', randomBytes(1000));
});

test('a file buffer whose upload is cut goes with it: its URL is not found, never a short file', async () => {
    const client = await connect(unique('buffer-cut'));
    const { result } = await client.request({ mt: 'CreateFileBuffer', name: 'cut.bin' });
    const path = new URL(result.url).pathname;
    const buffer = path.slice(path.indexOf('/buffer/') + 1);
    await raw(postHead(buffer, 1000000), randomBytes(100000), { cut: true });
    await until('the buffer to go', async () =>
        ((await sql(`SELECT COUNT(*) FROM files_buffer WHERE id=${result.id}`)) === '0' ? true : undefined));
    assert.equal(await sql(`SELECT COUNT(*) FROM files_buffer_data WHERE file=${result.id}`), '0');
    assert.equal((await curl(`${base}/${buffer}`)).status, 404);
});

test('an incomplete file is neither listed nor served', async () => {
    const owner = await author('incomplete');
    const file = await upload(owner, 'partial.bin', randomBytes(20000));
    await sql(`UPDATE files SET incomplete=true WHERE id=${file.id}`);
    assert.deepEqual(await attachments(owner.client, owner.message), []);
    assert.equal((await curl(`${base}/${file.url}`)).status, 404);
    await sql(`UPDATE files SET incomplete=false, size=-1 WHERE id=${file.id}`);
    assert.equal((await curl(`${base}/${file.url}`)).status, 404);
});

// A second app instance of its own on the same web server and database, for
// what would disturb the shared one: its stop, and failing reads.
async function startInstance() {
    const webPath = `/${unique('instance')}`;
    const program = `${process.env.MESSAGES_E2E_BUILD}/src/service/messages`;
    const args = [
        `--app-domain=${stack.domain}`, `--app-password=${stack.password}`,
        `--webserver=${process.env.MESSAGES_E2E_WEBSERVER_SOCKET}`, `--webserver-path=${webPath}`,
        `--db-host=${process.env.MESSAGES_TEST_DB_HOST}`, `--db-name=${process.env.MESSAGES_TEST_DB_NAME}`,
        `--db-user=${process.env.MESSAGES_TEST_DB_USER}`, `--db-password=${process.env.MESSAGES_TEST_DB_PASSWORD}`,
    ];
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    // Never left behind, even when this file fails or times out.
    const reap = () => child.kill('SIGKILL');
    process.once('exit', reap);
    child.once('exit', () => process.off('exit', reap));
    let output = '';
    child.stdout.on('data', d => { output += d; });
    child.stderr.on('data', d => { output += d; });
    const exit = new Promise(resolve => child.once('exit', (code, signal) => resolve({ code, signal })));
    // The exit, or a failure with the instance's log when it does not come.
    const exited = () => Promise.race([exit, sleep(30000).then(() => {
        throw new Error(`the instance did not end within 30 s:\n${output}`);
    })]);
    const url = stack.url.replace(/\/messages$/, webPath);
    const end = Date.now() + 60000;
    let client;
    for (;;) {
        try {
            const sip = unique('own');
            client = await open(sip, url);
            if ((await login(client, sip)).ok) break;
        } catch (e) {
            if (Date.now() > end) throw new Error(`the instance did not come up: ${e.message}\n${output}`);
            await sleep(200);
        }
    }
    return { child, exited, client, base: base.replace(/\/messages$/, webPath), output: () => output };
}

// A large file of the instance's client, and a download of it that stops
// reading after its first bytes: the app holds a chunk in flight meanwhile.
async function pausedDownload(instance, size) {
    const { client } = instance;
    const { result } = await client.request({ mt: 'Post', topic: client.sip, text: 'to be downloaded' });
    const owner = { client, message: result.id, session: result.session, key: result.key };
    const bytes = randomBytes(size);
    const answer = await curl(`${instance.base}/?msg-id=${owner.message}&file-name=large.bin&session=${owner.session}&key=${owner.key}`,
        { upload: bytes });
    assert.equal(answer.status, 200);
    const [file] = await attachments(client, owner.message);
    let response;
    let got = 0;
    let resumed = false;
    const ended = new Promise((resolve, reject) => {
        setTimeout(() => reject(new Error(`the download did not end within 30 s, ${got} bytes read`)), 30000).unref();
        const request = httpRequest(`${instance.base}/${file.url}`, r => {
            response = r;
            r.on('data', data => {
                got += data.length;
                if (!resumed) r.pause();
            });
            r.on('end', () => resolve({ complete: r.complete, got }));
            r.on('aborted', () => resolve({ complete: false, got }));
            r.on('error', () => resolve({ complete: false, got }));
        });
        request.on('error', () => resolve({ complete: false, got }));
        request.end();
    });
    await until('the start of the download', () => (got > 0 ? true : undefined), deadline);
    return {
        size,
        ended,
        resume: () => {
            resumed = true;
            response.resume();
        },
    };
}

test('a download whose read fails midway is broken off, not ended as if complete', async t => {
    const instance = await startInstance();
    t.after(() => instance.child.kill('SIGKILL'));
    const download = await pausedDownload(instance, 16 << 20);
    // The chunk statement fails from now on.
    await sql('ALTER TABLE files_data RENAME COLUMN data TO data_hidden');
    try {
        download.resume();
        const seen = await download.ended;
        assert.equal(seen.complete, false, `the broken download ended as if complete after ${seen.got} bytes`);
        assert.ok(seen.got < download.size);
    } finally {
        await sql('ALTER TABLE files_data RENAME COLUMN data_hidden TO data');
    }
    instance.child.kill('SIGTERM');
    assert.deepEqual(await instance.exited(), { code: 0, signal: null }, instance.output());
});

test('the stop of an instance waits for a running download and ends cleanly', async t => {
    const instance = await startInstance();
    t.after(() => instance.child.kill('SIGKILL'));
    const download = await pausedDownload(instance, 16 << 20);
    instance.child.kill('SIGTERM');
    const exit = await instance.exited();
    assert.deepEqual(exit, { code: 0, signal: null }, instance.output());
    download.resume();
    const seen = await download.ended;
    assert.ok(!seen.complete && seen.got < download.size, `a stopped download looked whole: ${JSON.stringify(seen)}`);
});
