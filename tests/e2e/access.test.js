// What a session may reach, through the whole stack: in each case a second
// user sends the request the first user (or a reader of his) sent and gets
// nothing of the first user's. Reads and live filters keep to the user's own
// topic and the topics of the apps his login named; requests that name a
// message by id act only on a message there; chats, groups, members and saved
// filters are the user's own; only an app object speaks for users.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { appObject, closeAll, connect, reader, stack, unique } from './lib/client.js';
import { sql } from './lib/database.js';

after(closeAll);

async function post(client, fields) {
    const { result } = await client.request({ mt: 'Post', ...fields });
    assert.ok(result.id > 0, JSON.stringify(result));
    return result;
}

// alice writes; carol may read alice's topic; bob may read only his own.
async function threeUsers() {
    const alice = await connect(unique('alice'));
    const carol = await reader(unique('carol'), alice.sip);
    const bob = await connect(unique('bob'));
    return { alice, bob, carol };
}

test('reads keep to the topics the user may read: lists, pages, discussions and unread counts', async () => {
    const { alice, bob, carol } = await threeUsers();
    const first = await post(alice, { topic: alice.sip, text: 'alice\'s', tags: ['t'] });
    await post(alice, { topic: alice.sip, text: 'alice\'s reply', repliesTo: first.id });
    const requests = [
        { mt: 'SetFilter', src: 'a', count: 10, addsTo: -1 },
        { mt: 'SetFilter', src: 'b', count: 10, addsTo: -1, filter: { op: 'or', authors: [alice.sip], tags: ['t'], notifies: [''] } },
        { mt: 'SetFilter', src: 'c', count: 10, addsTo: -1, filter: { topics: [alice.sip] } },
        { mt: 'SetFilter', src: 'd', count: 10, addsTo: -1, filter: { filters: [{ topics: [alice.sip] }] } },
        { mt: 'GetMore', src: 'none', count: 10, addsTo: -1 },
        { mt: 'Discussion', count: 10, discussion: first.addsTo },
    ];
    for (const request of requests) {
        const texts = (await carol.request(request)).rows.map(row => row.msg.text).sort();
        // A discussion lists the replies only.
        const expected = request.mt === 'Discussion' ? ['alice\'s reply'] : ['alice\'s', 'alice\'s reply'];
        assert.deepEqual(texts, expected, JSON.stringify(request));
        assert.deepEqual((await bob.request(request)).rows, [], JSON.stringify(request));
    }
    const count = { mt: 'SetUnreadFilter', src: 'u', filter: { op: 'or', authors: [alice.sip] } };
    assert.equal((await carol.request(count)).result.count, 2);
    assert.equal((await bob.request(count)).result.count, 0);
});

test('the apps of the login name the readable topics: cut at "~", and at "@" for the instance\'s own domain', async () => {
    const alice = await connect(unique('alice'));
    const [news, board, far] = ['news', 'board', 'far'].map(unique);
    const dave = await connect(unique('dave'), {
        info: { apps: [{ name: `${news}@${stack.domain}` }, { name: `${board}~1` }, { name: `${far}@other.org` }, { id: 'nameless' }] },
    });
    for (const topic of [news, board, `${board}~1`, `${far}@other.org`, far, `${news}@${stack.domain}`]) {
        await post(alice, { topic, text: topic });
    }
    const { rows } = await dave.request({ mt: 'SetFilter', src: 'l', count: 10 });
    assert.deepEqual(rows.map(row => row.msg.topic), [`${far}@other.org`, board, news]);
    const named = await dave.request({ mt: 'SetFilter', src: 'm', count: 10, filter: { op: 'or', topics: [news, far, alice.sip] } });
    assert.deepEqual(named.rows.map(row => row.msg.topic), [news], 'a topic the user may not read selects nothing');
});

test('live updates keep to the topics the user may read', async () => {
    const { alice, bob, carol } = await threeUsers();
    for (const client of [bob, carol]) {
        await client.request({ mt: 'SetFilter', src: 'all', count: 1 });
        await client.request({ mt: 'SetFilter', src: 'or', count: 1, filter: { op: 'or', authors: [alice.sip] } });
        await client.request({ mt: 'SetUnreadFilter', src: 'u', filter: { op: 'or', authors: [alice.sip] } });
    }
    await post(alice, { topic: alice.sip, text: 'for the readers of alice' });
    const heard = [];
    for (let i = 0; i < 3; i++) heard.push(await carol.next(m => m.mt === 'Add' || m.mt === 'SetUnread'));
    assert.deepEqual(heard.map(m => m.src).sort(), ['all', 'or', 'u']);
    // bob's own post comes to his list; alice's would have come first.
    await post(bob, { topic: bob.sip, text: 'bob\'s own' });
    const own = await bob.next(m => m.mt === 'Add' || m.mt === 'SetUnread');
    assert.deepEqual([own.src, own.msg?.text], ['all', 'bob\'s own']);
    await bob.none(m => m.mt === 'Add' || m.mt === 'SetUnread', 300);
});

test('requests naming a message by id answer as for a missing message outside the readable topics', async () => {
    const { alice, bob, carol } = await threeUsers();
    const { id } = await post(alice, { topic: alice.sip, text: 'alice\'s' });
    await sql(`INSERT INTO files (name, size, created, modified, folder) VALUES ('f.txt', 1, 0, 0, ${id})`);
    const missing = 987654321;
    assert.equal((await carol.request({ mt: 'Like', id })).result.id, id);

    for (const target of [id, missing]) {
        const what = target === id ? 'alice\'s message' : 'a missing message';
        assert.equal((await bob.request({ mt: 'SetRead', id: target })).result.id, undefined, what);
        assert.equal((await bob.request({ mt: 'Like', id: target })).result.id, undefined, what);
        assert.deepEqual((await bob.request({ mt: 'Likes', id: target })).rows, [], what);
        assert.deepEqual((await bob.request({ mt: 'Attachments', id: target })).result.files, [], what);
        assert.equal((await bob.request({ mt: 'UnLike', id: target })).result.mt, 'UnLikeResult', what);
    }
    assert.equal(await sql(`SELECT COUNT(*) FROM message_read WHERE message = ${id}`), '0');
    assert.equal(await sql(`SELECT COUNT(*) FROM message_likes WHERE message = ${id}`), '1');

    // carol's like stays; she reads, lists the likes and the files.
    assert.equal((await carol.request({ mt: 'SetRead', id })).result.id, id);
    assert.deepEqual((await carol.request({ mt: 'Likes', id })).rows.map(row => row.sip), [carol.sip]);
    assert.deepEqual((await carol.request({ mt: 'Attachments', id })).result.files.map(f => f.name), ['f.txt']);
});

test('chats are the user\'s own whatever inbox the request names', async () => {
    const { alice, bob, carol } = await threeUsers();
    await post(carol, { type: 1, topic: alice.sip, notify: [carol.sip], text: 'hi alice' });
    const requests = [
        { mt: 'ReadChat', topic: alice.sip, sip: carol.sip, count: 10 },
        { mt: 'ReadChats', topic: alice.sip, unread: true },
    ];
    for (const request of requests) assert.deepEqual((await bob.request(request)).rows, [], JSON.stringify(request));
    await bob.request({ mt: 'DeleteChat', topic: alice.sip, sip: carol.sip });

    const chats = await alice.request({ mt: 'ReadChats', unread: true });
    assert.deepEqual(chats.rows.map(row => [row.sip, row.unread]), [[carol.sip, 1]], 'still there and unread');
    const { rows } = await alice.request({ mt: 'ReadChat', sip: carol.sip, count: 10 });
    assert.deepEqual(rows.map(row => row.msg.text), ['hi alice']);
});

test('groups and members are the user\'s own; only an admin changes a group', async () => {
    const appName = unique('app');
    const dave = await connect(unique('dave'), { info: { appobj: appName } });
    const erin = await connect(unique('erin'), { info: { appobj: appName } });
    const team = (await dave.request({ mt: 'WriteGroup', grp: 'team', dn: 'Team' })).result.id;
    assert.ok(team > 0);
    assert.deepEqual((await dave.request({ mt: 'ReadGroups', user: dave.sip })).rows.map(row => row.id), [team]);
    assert.deepEqual((await erin.request({ mt: 'ReadGroups', user: dave.sip })).rows, []);
    assert.equal((await dave.request({ mt: 'ReadMembers', id: team })).rows.length, 1);
    assert.deepEqual((await erin.request({ mt: 'ReadMembers', id: team })).rows, []);

    await erin.request({ mt: 'WriteMember', grp: team, member: erin.sip, admin: true });
    assert.equal((await erin.request({ mt: 'WriteGroup', id: team, dn: 'Mine' })).result.id, undefined);
    await erin.request({ mt: 'WriteGroup', id: team });
    const groups = (await dave.request({ mt: 'ReadGroups' })).rows;
    assert.deepEqual(groups.map(row => [row.id, row.dn]), [[team, 'Team']], 'neither renamed nor deleted');
    assert.deepEqual((await dave.request({ mt: 'ReadMembers', id: team })).rows.map(row => row.sip), [dave.sip]);

    // A user who names another as the group's user makes a group of his own.
    const own = (await erin.request({ mt: 'WriteGroup', grp: 'own', dn: 'Own', user: dave.sip })).result.id;
    assert.ok(own > 0);
    assert.deepEqual((await erin.request({ mt: 'ReadMembers', id: own })).rows.map(row => [row.sip, row.admin]),
        [[erin.sip, true]]);
    assert.deepEqual((await dave.request({ mt: 'ReadGroups' })).rows.map(row => row.id), [team]);
});

test('saved filters are the user\'s own: another user\'s id reads, changes and deletes nothing', async () => {
    const alice = await connect(unique('alice'));
    const bob = await connect(unique('bob'));
    const id = (await alice.request({ mt: 'AddFilter', filter: { tags: ['a'] }, text: 'Alice\'s' })).result.id;
    assert.ok(id > 0);
    const bobs = (await bob.request({ mt: 'AddFilter', filter: {}, text: 'Bob\'s' })).result.id;
    assert.deepEqual((await bob.request({ mt: 'GetFilter', id })).rows, []);
    assert.deepEqual((await bob.request({ mt: 'GetFilter', id: 0 })).rows.map(row => row.id), [bobs], 'only bob\'s own');
    await bob.request({ mt: 'UpdateFilter', id, filter: {}, text: 'Bob\'s now' });
    await bob.request({ mt: 'DelFilter', id });
    const { rows } = await alice.request({ mt: 'GetFilter', id });
    assert.deepEqual(rows.map(row => [row.id, row.text, row.filter]), [[id, 'Alice\'s', { tags: ['a'] }]]);
});

test('only an app object speaks for users: "Session" and "SessionClose" of anybody else change nothing', async () => {
    const app = await appObject(unique('app'));
    const alice = await connect(unique('alice'));
    const carol = await reader(unique('carol'), alice.sip);
    const bob = await connect(unique('bob'));
    await carol.request({ mt: 'SetFilter', src: 'all', count: 1 });

    const refused = await bob.request({ mt: 'Session', src: 's', session: 1, user: alice.sip, dn: 'Bob was here' });
    assert.deepEqual([refused.result.mt, refused.result.src, refused.result.session], ['SessionResult', 's', undefined]);
    await post(alice, { topic: alice.sip, text: 'one' });
    assert.equal((await carol.next(m => m.mt === 'Add' && m.update)).msg.dn, alice.sip, 'the name of the login');

    // bob's close of the app object's user session is no close of it.
    await app.request({ mt: 'Session', session: 4, user: alice.sip, dn: 'Alice A.' });
    bob.send({ mt: 'SessionClose', src: 'c', session: 4, user: alice.sip });
    const chat = await post(app, { author: bob.sip, type: 1, topic: alice.sip, notify: [bob.sip], text: 'file' });
    await sql(`UPDATE messages SET attached = '3/g.txt' WHERE id = ${chat.id}`);
    const { rows } = await app.request({ mt: 'ReadChat', topic: alice.sip, sip: bob.sip, session: 4, user: alice.sip });
    assert.equal(new URL(rows[0].msg.attached[0].url).searchParams.get('usersession'), '4');
    await bob.none(m => m.src === 'c', 100);
    await post(alice, { topic: alice.sip, text: 'two' });
    const two = await carol.next(m => m.mt === 'Add' && m.update && m.msg.text === 'two');
    assert.equal(two.msg.dn, 'Alice A.', 'the app object\'s name');
});
