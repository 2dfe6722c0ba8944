// The app instance and the stack as a whole: the login, a post seen live by
// another session, what a broken client does to the others, and a database
// restart under connected clients.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
    closeAll, connect, connectWhenUp, login, open, restartDatabase, stack, unique,
} from './lib/client.js';

after(closeAll);

test('login: the digest computed by the client opens the session; a wrong one does not', async () => {
    const sip = unique('login');
    const client = await open(sip);
    const bad = await login(client, sip, { password: `${stack.password}x` });
    assert.equal(bad.mt, 'AppLoginResult');
    assert.equal(bad.ok, undefined);
    // A failed login leaves the websocket open; a new challenge logs in.
    const good = await login(client, sip);
    assert.equal(good.ok, true);
    assert.equal(good.app, 'messages');
    assert.equal(good.domain, stack.domain);
    const { result } = await client.request({ mt: 'SetUnreadFilter', filter: {} });
    assert.equal(result.mt, 'SetUnreadFilterResult');
});

test('login: app requests before the login close the websocket', async () => {
    const client = await open(unique('early'));
    client.send({ mt: 'Post', topic: 'x', text: 'too early' });
    await client.closed;
});

test('HTTP: the app path leads to the start page embedded in the program', async () => {
    const base = stack.url.replace(/^ws/, 'http');
    const redirect = await fetch(`${base}/quenlix-topic.htm`, { redirect: 'manual' });
    assert.equal(redirect.status, 302);
    const location = redirect.headers.get('location');
    assert.match(location, /^\.\/\d+\/quenlix-topic\.htm$/);
    const page = await fetch(new URL(location, `${base}/`));
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-type'), /text\/html/);
    assert.match(await page.text(), /quenlix\.manifest/);
    const missing = await fetch(new URL(location.replace('quenlix-topic.htm', 'no-such-file.htm'), `${base}/`));
    assert.equal(missing.status, 404);
});

test('post: the reply carries the ids; a second session sees it live', async () => {
    const alice = await connect(unique('alice'));
    const bob = await connect(unique('bob'));
    const topic = bob.sip;
    const list = await bob.request({ mt: 'SetFilter', src: 'L', count: 10, filter: { topics: [topic] } });
    assert.equal(list.result.mt, 'SetFilterResult');
    assert.deepEqual(list.rows, []);

    const { result } = await alice.request({ mt: 'Post', topic, text: 'hello bob' });
    assert.equal(result.error, undefined);
    assert.ok(result.id > 0, JSON.stringify(result));
    assert.ok(result.addsTo > 0, JSON.stringify(result));

    const add = await bob.next(m => m.mt === 'Add' && m.update && m.msg.id === result.id);
    assert.equal(add.src, 'L');
    assert.equal(add.msg.text, 'hello bob');
    assert.equal(add.msg.author, alice.sip);
    assert.equal(add.msg.topic, topic);
    assert.equal(add.msg.addsTo, result.addsTo);
});

test('malformed JSON closes only the websocket that sent it', async () => {
    const broken = await connect(unique('broken'));
    const other = await connect(unique('other'));
    broken.send('{"mt":"Post", "text": ');
    await broken.closed;
    const { result } = await other.request({ mt: 'Post', topic: other.sip, text: 'still here' });
    assert.ok(result.id > 0, JSON.stringify(result));
});

test('an unknown "mt" is ignored: no answer, and the next request is served', async () => {
    const client = await connect(unique('unknown'));
    client.send({ mt: 'NoSuchRequest', src: 'u1' });
    client.send({ mt: 'PbxInfo', src: 'u2' });
    const { result } = await client.request({ mt: 'Post', topic: client.sip, text: 'after the unknown' });
    assert.ok(result.id > 0, JSON.stringify(result));
    await client.none(m => m.src === 'u1' || m.src === 'u2', 300);
    assert.equal(client.isClosed, false);
});

test('database restart under connected clients: sessions close, the app comes back, nothing acknowledged is lost', async t => {
    const reader = unique('reader');
    const alice = await connect(unique('writer'));
    const bob = await connect(reader);
    const acknowledged = [];
    for (let i = 0; i < 5; i++) {
        const { result } = await alice.request({ mt: 'Post', topic: reader, text: `before ${i}` });
        assert.ok(result.id > 0, JSON.stringify(result));
        acknowledged.push(result.id);
    }

    const restarted = Date.now();
    await restartDatabase();
    const back = Date.now();
    // Every session is closed: the clients reconnect and read afresh.
    await Promise.all([alice.closed, bob.closed]);

    const again = await connectWhenUp(reader, 60000);
    const { result } = await again.request({ mt: 'Post', topic: reader, text: 'after the restart' });
    assert.ok(result.id > 0, JSON.stringify(result));
    const up = Date.now();
    t.diagnostic(`restart took ${back - restarted} ms; posting again ${up - back} ms after the server was back`);

    const { rows } = await again.request({ mt: 'SetFilter', src: 'R', count: 100, filter: { topics: [reader] } });
    const ids = rows.map(row => row.msg.id);
    for (const id of [...acknowledged, result.id]) assert.ok(ids.includes(id), `message ${id} missing from ${ids}`);
});
