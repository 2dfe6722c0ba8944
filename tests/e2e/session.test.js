// The client messages of the app through the whole stack: posts and their
// live updates, lists and paging, likes, unread counts and read marks, edits
// and deletions, saved filters, chats, groups and members, file buffers, user
// sessions of an app object, and a websocket that closes while its post is
// stored. Each test has users of its own, so that no test sees another's posts.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { appObject, closeAll, connect, reader, stack, unique } from './lib/client.js';
import { lockTable, someoneWaits, sql } from './lib/database.js';

after(closeAll);

async function post(client, fields) {
    const { result } = await client.request({ mt: 'Post', ...fields });
    assert.equal(result.error, undefined, JSON.stringify(result));
    assert.ok(result.id > 0, JSON.stringify(result));
    return result;
}

const texts = rows => rows.map(row => row.msg.text);

test('post: an ordinary user posts as himself whatever "author" claims; an app object names the author', async () => {
    const alice = await connect(unique('alice'));
    const bob = await reader(unique('bob'), alice.sip);
    const app = await appObject(unique('app'));
    await bob.request({ mt: 'SetFilter', src: 'all', count: 1 });

    const forged = await post(alice, { author: bob.sip, topic: alice.sip, text: 'from alice' });
    const live = await bob.next(m => m.mt === 'Add' && m.update && m.msg.id === forged.id);
    assert.equal(live.msg.author, alice.sip);
    await post(app, { author: bob.sip, topic: alice.sip, text: 'for bob' });
    assert.equal((await bob.next(m => m.mt === 'Add' && m.update)).msg.author, bob.sip);

    const { rows } = await bob.request({ mt: 'SetFilter', src: 'all', count: 10, filter: { topics: [alice.sip] } });
    assert.deepEqual(rows.map(row => [row.msg.text, row.msg.author]), [['for bob', bob.sip], ['from alice', alice.sip]]);
});

test('post: the result carries session, key, id and discussion; a reply joins the discussion it answers', async () => {
    const alice = await connect(unique('alice'));
    const bob = await reader(unique('bob'), alice.sip);
    const first = await post(alice, { src: 's', topic: alice.sip, text: 'first', notify: [bob.sip], tags: ['t'] });
    assert.equal(first.mt, 'PostResult');
    assert.equal(first.src, 's');
    assert.ok(first.session > 0 && first.key > 0, JSON.stringify(first));
    assert.ok(first.key < 2 ** 52, JSON.stringify(first));
    assert.ok(first.addsTo > 0 && first.addsTo !== first.id, JSON.stringify(first));

    const reply = await post(bob, { topic: bob.sip, text: 'reply', repliesTo: first.id });
    assert.equal(reply.addsTo, first.addsTo);
    assert.notEqual(reply.session, first.session);
    assert.notEqual(reply.key, first.key);
    await post(alice, { topic: alice.sip, text: 'answer', repliesTo: reply.id });
    // A discussion lists its replies, newest first, without the message that opened it.
    const { rows } = await alice.request({ mt: 'Discussion', src: 'd', count: 10, discussion: first.addsTo });
    assert.deepEqual(texts(rows), ['answer', 'reply']);
    assert.deepEqual(rows.map(row => [row.src, row.msg.repliesTo, row.msg.addsTo]),
        [['d', reply.id, first.addsTo], ['d', first.id, first.addsTo]]);
});

test('post: a reply to a message that does not exist is answered with "error" and stores nothing', async () => {
    const alice = await connect(unique('alice'));
    const { result } = await alice.request({ mt: 'Post', src: 'e', topic: alice.sip, text: 'lost', repliesTo: 987654321 });
    assert.equal(result.mt, 'PostResult');
    assert.equal(result.src, 'e');
    assert.equal(result.error, true);
    assert.equal(result.id, undefined);
    const { rows } = await alice.request({ mt: 'SetFilter', src: 'L', count: 10 });
    assert.deepEqual(rows, []);
});

test('lists: rows come before the result, a first page is "initial", the next page goes on with the list\'s filter', async () => {
    const alice = await connect(unique('alice'));
    for (const text of ['one', 'two', 'three']) await post(alice, { topic: alice.sip, tags: ['t'], text });
    await post(alice, { topic: alice.sip, text: 'untagged' });

    alice.send({ mt: 'SetFilter', src: 'L', count: 2, read: true, filter: { tags: ['t'] } });
    const arrived = [];
    for (let i = 0; i < 3; i++) arrived.push(await alice.next(m => m.src === 'L'));
    assert.deepEqual(arrived.map(m => m.mt), ['Add', 'Add', 'SetFilterResult']);
    const page = arrived.slice(0, 2);
    assert.deepEqual(texts(page), ['three', 'two']);
    for (const row of page) {
        assert.equal(row.initial, true);
        assert.equal(row.msg.author, alice.sip);
        assert.equal(row.msg.topic, alice.sip);
        assert.equal(row.msg.unread, 0);
        assert.ok(row.msg.timestamp > 0 && row.msg.rtimestamp > 0, JSON.stringify(row));
    }

    const more = await alice.request({
        mt: 'GetMore', src: 'L', count: 2, timestamp: page[1].msg.rtimestamp, id: page[1].msg.addsTo,
    });
    assert.equal(more.result.mt, 'GetMoreResult');
    assert.deepEqual(texts(more.rows), ['one']);
    assert.equal(more.rows[0].initial, undefined);
    // Without a list of that src the read is not filtered (beyond what the user may read).
    const unfiltered = await alice.request({ mt: 'GetMore', src: 'none', count: 10 });
    assert.deepEqual(texts(unfiltered.rows), ['untagged', 'three', 'two', 'one']);
});

test('live: a post reaches every matching list but the one it was made from', async () => {
    const alice = await connect(unique('alice'));
    const bob = await reader(unique('bob'), alice.sip);
    await alice.request({ mt: 'SetFilter', src: 'L', count: 1 });
    await alice.request({ mt: 'SetFilter', src: 'M', count: 1 });
    // Another session's list of the same src is another list.
    await bob.request({ mt: 'SetFilter', src: 'L', count: 1 });

    const fromL = await post(alice, { topic: alice.sip, text: 'from L', filterSrc: 'L' });
    const inM = await alice.next(m => m.mt === 'Add' && m.update);
    assert.equal(inM.src, 'M');
    assert.equal(inM.msg.text, 'from L');
    const forBob = await bob.next(m => m.mt === 'Add' && m.update);
    assert.equal(forBob.src, 'L');
    assert.deepEqual(
        { id: forBob.msg.id, addsTo: forBob.msg.addsTo, author: forBob.msg.author, topic: forBob.msg.topic, dn: forBob.msg.dn },
        { id: fromL.id, addsTo: fromL.addsTo, author: alice.sip, topic: alice.sip, dn: alice.sip });
    // Had "L" been sent the first post, it would come before this one's.
    await post(alice, { topic: alice.sip, text: 'from M', filterSrc: 'M' });
    const inL = await alice.next(m => m.mt === 'Add' && m.update);
    assert.equal(inL.src, 'L');
    assert.equal(inL.msg.text, 'from M');
    await alice.none(m => m.mt === 'Add', 300);
});

test('liked lists: likes only, once per user, with the stored message; "UnLike" takes the like back', async () => {
    const alice = await connect(unique('alice'));
    const bob = await reader(unique('bob'), alice.sip);
    await bob.request({ mt: 'SetFilter', src: 'liked', liked: true, count: 1 });
    await bob.request({ mt: 'SetFilter', src: 'all', count: 1 });
    const { id } = await post(alice, { topic: alice.sip, text: 'stored text' });
    assert.equal((await bob.next(m => m.mt === 'Add' && m.update)).src, 'all', 'a post goes to the plain list only');

    const { result } = await alice.request({ mt: 'Like', src: 'k', id, text: 'forged', author: 'x' });
    assert.deepEqual([result.mt, result.src, result.id], ['LikeResult', 'k', id]);
    const liked = await bob.next(m => m.mt === 'Add' && m.update);
    assert.equal(liked.src, 'liked');
    assert.deepEqual([liked.msg.id, liked.msg.text, liked.msg.author], [id, 'stored text', alice.sip]);

    // A second like is answered but stores and sends nothing.
    assert.equal((await alice.request({ mt: 'Like', id })).result.id, id);
    await post(alice, { topic: alice.sip, text: 'next' });
    const after = await bob.next(m => m.mt === 'Add' && m.update);
    assert.deepEqual([after.src, after.msg.text], ['all', 'next'], 'no second like update came before');
    assert.equal((await alice.request({ mt: 'Likes', id })).rows.length, 1);

    const unliked = await alice.request({ mt: 'UnLike', src: 'n', id });
    assert.deepEqual([unliked.result.mt, unliked.result.src], ['UnLikeResult', 'n']);
    assert.deepEqual((await alice.request({ mt: 'Likes', id })).rows, []);
    const { rows } = await bob.request({ mt: 'SetFilter', src: 'liked', liked: true, count: 10 });
    assert.deepEqual(rows, []);
});

test('unread counts: a post is unread for the readers\' filters, not the author\'s; "SetRead" counts down for the reader only', async () => {
    const alice = await connect(unique('alice'));
    const bob = await reader(unique('bob'), alice.sip);
    const carol = await reader(unique('carol'), alice.sip);
    const { id } = await post(alice, { topic: alice.sip, text: 'one' });
    const count = await bob.request({ mt: 'SetUnreadFilter', src: 'u', filter: { topics: [alice.sip] } });
    assert.deepEqual([count.result.mt, count.result.src, count.result.count], ['SetUnreadFilterResult', 'u', 1]);
    assert.equal((await alice.request({ mt: 'SetUnreadFilter', src: 'a', filter: {} })).result.count, 0);
    assert.equal((await carol.request({ mt: 'SetUnreadFilter', src: 'c', filter: {} })).result.count, 1);

    await post(alice, { topic: alice.sip, text: 'two' });
    assert.equal((await bob.next(m => m.mt === 'SetUnread')).src, 'u');
    assert.equal((await carol.next(m => m.mt === 'SetUnread')).src, 'c');
    await alice.none(m => m.mt === 'SetUnread', 300);

    const read = await bob.request({ mt: 'SetRead', src: 'r', id });
    assert.deepEqual([read.result.mt, read.result.src, read.result.id], ['SetReadResult', 'r', id]);
    assert.equal((await bob.next(m => m.mt === 'SetRead')).src, 'u');
    assert.equal((await bob.request({ mt: 'SetRead', id })).result.id, undefined, 'read already');
    assert.equal((await bob.request({ mt: 'SetUnreadFilter', src: 'u', filter: { topics: [alice.sip] } })).result.count, 1);
    // carol hears nothing of bob's read mark: her next update is the next post.
    await post(alice, { topic: alice.sip, text: 'three' });
    assert.equal((await carol.next(m => m.mt === 'SetUnread' || m.mt === 'SetRead')).mt, 'SetUnread');
    assert.equal((await bob.next(m => m.mt === 'SetUnread' || m.mt === 'SetRead')).mt, 'SetUnread');
});

test('"Likes" of a message liked by 150 users lists 100 of them', async () => {
    const alice = await connect(unique('alice'));
    const { id } = await post(alice, { topic: alice.sip, text: 'popular' });
    const fans = Array.from({ length: 150 }, () => unique('fan'));
    for (let i = 0; i < fans.length; i += 10) {
        await Promise.all(fans.slice(i, i + 10).map(async fan => {
            const client = await reader(fan, alice.sip);
            assert.equal((await client.request({ mt: 'Like', id })).result.id, id);
            await client.close();
        }));
    }
    const { rows, result } = await alice.request({ mt: 'Likes', src: 'x', id });
    assert.equal(result.src, 'x');
    assert.equal(rows.length, 100);
    for (const row of rows) {
        assert.deepEqual([row.mt, row.src, row.id], ['Like', 'x', id]);
        assert.ok(fans.includes(row.sip), row.sip);
        assert.ok(row.time > 0, JSON.stringify(row));
    }
    assert.equal(new Set(rows.map(row => row.sip)).size, 100);
});

test('edits: only the author updates or deletes a message', async () => {
    const alice = await connect(unique('alice'));
    const bob = await reader(unique('bob'), alice.sip);
    const { id } = await post(alice, { topic: alice.sip, text: 'draft' });
    const refused = await bob.request({ mt: 'Update', src: 'u', id, text: 'bob\'s' });
    assert.deepEqual([refused.result.mt, refused.result.src, refused.result.error], ['UpdateResult', 'u', true]);
    const notDeleted = await bob.request({ mt: 'Delete', src: 'd', id });
    assert.deepEqual([notDeleted.result.mt, notDeleted.result.error], ['DeleteResult', true]);
    const list = () => alice.request({ mt: 'SetFilter', src: 'L', count: 10 });
    assert.deepEqual(texts((await list()).rows), ['draft']);

    const updated = await alice.request({ mt: 'Update', id, text: 'final', tags: ['t'] });
    assert.equal(updated.result.error, undefined);
    assert.ok(updated.result.key > 0 && updated.result.session > 0, JSON.stringify(updated.result));
    const tagged = await alice.request({ mt: 'SetFilter', src: 'T', count: 10, filter: { tags: ['t'] } });
    assert.deepEqual(texts(tagged.rows), ['final']);
    const deleted = await alice.request({ mt: 'Delete', src: 'd', id });
    assert.deepEqual([deleted.result.src, deleted.result.error], ['d', undefined]);
    assert.deepEqual((await list()).rows, []);
});

test('saved filters are added, read, updated and deleted', async () => {
    const alice = await connect(unique('alice'));
    const added = await alice.request({ mt: 'AddFilter', src: 'a', filter: { tags: ['x'], op: 'or' }, text: 'X' });
    assert.equal(added.result.src, 'a');
    const first = added.result.id;
    assert.ok(first > 0, JSON.stringify(added.result));
    const second = (await alice.request({ mt: 'AddFilter', filter: { topics: ['.'] }, text: 'Mine' })).result.id;
    assert.ok(second > first, `${second} after ${first}`);

    const all = await alice.request({ mt: 'GetFilter', src: 'g', id: 0 });
    assert.equal(all.result.mt, 'GetFilterResult');
    assert.deepEqual(all.rows.map(({ mt, src, id, filter, text }) => ({ mt, src, id, filter, text })), [
        { mt: 'AddFilter', src: 'g', id: first, filter: { tags: ['x'], op: 'or' }, text: 'X' },
        { mt: 'AddFilter', src: 'g', id: second, filter: { topics: ['.'] }, text: 'Mine' },
    ]);

    const update = await alice.request({ mt: 'UpdateFilter', src: 'p', id: first, filter: { tags: ['y'] }, text: 'Y', seq: true });
    assert.deepEqual([update.result.mt, update.result.src], ['UpdateFilterResult', 'p']);
    const changed = await alice.request({ mt: 'GetFilter', id: 0 });
    // "seq" moves the filter to the end of the user's order.
    assert.deepEqual(changed.rows.map(({ id, filter, text }) => ({ id, filter, text })), [
        { id: second, filter: { topics: ['.'] }, text: 'Mine' },
        { id: first, filter: { tags: ['y'] }, text: 'Y' },
    ]);

    const del = await alice.request({ mt: 'DelFilter', src: 'x', id: first });
    assert.deepEqual([del.result.mt, del.result.src], ['DelFilterResult', 'x']);
    assert.deepEqual((await alice.request({ mt: 'GetFilter', id: first })).rows, []);
    assert.deepEqual((await alice.request({ mt: 'GetFilter', id: 0 })).rows.map(row => row.id), [second]);
});

test('chats: listed with their unread count, read with marks and attachment URLs, then deleted', async () => {
    const alice = await connect(unique('alice'));
    const bob = await connect(unique('bob'));
    const own = await post(alice, { topic: alice.sip, text: 'not a chat' });
    await post(bob, { type: 1, topic: alice.sip, notify: [bob.sip], text: 'hi' });
    const there = await post(bob, { type: 1, topic: alice.sip, notify: [bob.sip], text: 'there' });
    await sql(`UPDATE messages SET attached = '7/report%20one.pdf' WHERE id = ${there.id}`);
    await alice.request({ mt: 'SetUnreadFilter', src: 'chats', filter: { topics: ['.'] } });

    const chats = await alice.request({ mt: 'ReadChats', src: 'c', unread: true });
    assert.equal(chats.result.src, 'c');
    assert.equal(chats.rows.length, 1);
    assert.deepEqual([chats.rows[0].mt, chats.rows[0].sip, chats.rows[0].unread, chats.rows[0].grp],
        ['ReadChatsInd', bob.sip, 2, undefined]);

    const { rows } = await alice.request({ mt: 'ReadChat', src: 'r', sip: bob.sip, count: 10 });
    assert.deepEqual(rows.map(row => [row.mt, row.msg.text, row.msg.author]),
        [['ReadChatInd', 'there', bob.sip], ['ReadChatInd', 'hi', bob.sip]]);
    assert.equal(rows[0].msg.attached.length, 1);
    assert.equal(rows[0].msg.attached[0].name, 'report one.pdf');
    // Without a user session the URL carries the session's own key.
    assert.equal(rows[0].msg.attached[0].url, `http://${new URL(stack.url).host}/messages/files/7/report+one.pdf`
        + `?session=${own.session}&usersession=0&key=${own.key}`);
    assert.equal(rows[1].msg.attached, undefined);
    // The read reaches the owner's read filters.
    assert.equal((await alice.next(m => m.src === 'chats')).src, 'chats');
    assert.deepEqual((await alice.request({ mt: 'ReadChats', unread: true })).rows, [], 'nothing unread');
    assert.equal((await alice.request({ mt: 'ReadChats', unread: false })).rows[0].unread, undefined);

    const deleted = await alice.request({ mt: 'DeleteChat', src: 'd', sip: bob.sip });
    assert.deepEqual([deleted.result.mt, deleted.result.src], ['DeleteChatResult', 'd']);
    assert.deepEqual((await alice.request({ mt: 'ReadChat', sip: bob.sip, count: 10 })).rows, []);
    const list = await alice.request({ mt: 'SetFilter', src: 'L', count: 10 });
    assert.deepEqual(texts(list.rows), ['not a chat'], 'only the chat is gone');
});

test('groups: named after the app object; the creator administers, plain members add nobody, the app object may', async () => {
    const appName = unique('app');
    const app = await appObject(appName);
    const alice = await connect(unique('alice'), { info: { appobj: appName } });
    const bob = await connect(unique('bob'), { info: { appobj: appName } });
    const noApp = await connect(unique('carol'));
    const carol = noApp.sip;
    assert.equal((await noApp.request({ mt: 'WriteGroup', grp: 'x', dn: 'X' })).result.id, undefined, 'no app object name');

    const group = await alice.request({ mt: 'WriteGroup', src: 'w', grp: 'team', dn: 'Team' });
    const { id } = group.result;
    assert.ok(id > 0, JSON.stringify(group.result));
    assert.deepEqual([group.result.src, group.result.sip], ['w', `${appName}?team`]);
    const groups = await alice.request({ mt: 'ReadGroups', src: 'g' });
    assert.deepEqual(groups.rows.map(({ mt, src, id: gid, sip, dn }) => ({ mt, src, id: gid, sip, dn })),
        [{ mt: 'ReadGroupsInd', src: 'g', id, sip: `${appName}?team`, dn: 'Team' }]);

    assert.equal((await alice.request({ mt: 'WriteMember', src: 'm', grp: id, member: bob.sip })).result.src, 'm');
    await alice.request({ mt: 'WriteMember', grp: id, member: bob.sip.toUpperCase() });
    await bob.request({ mt: 'WriteMember', grp: id, member: carol });
    const members = async () => (await bob.request({ mt: 'ReadMembers', src: 'r', id })).rows;
    assert.deepEqual((await members()).map(m => m.sip).sort(), [alice.sip, bob.sip].sort(),
        'a member is listed once, a plain member adds nobody');
    await app.request({ mt: 'WriteMember', grp: id, member: carol });
    const all = await members();
    assert.deepEqual(all.map(m => m.sip).sort(), [alice.sip, bob.sip, carol].sort(), 'the app object needs no membership');
    assert.ok(all.every(m => m.mt === 'ReadMembersInd' && m.src === 'r'));
    assert.deepEqual(all.filter(m => m.admin).map(m => m.sip), [alice.sip]);

    assert.equal((await bob.request({ mt: 'WriteGroup', id, dn: 'Bob\'s' })).result.id, undefined, 'a plain member renames nothing');
    assert.equal((await app.request({ mt: 'WriteGroup', id, dn: 'Renamed' })).result.id, id);
    assert.equal((await alice.request({ mt: 'ReadGroups' })).rows[0].dn, 'Renamed');
    // An app object makes a group for a user, who administers it.
    const staff = (await app.request({ mt: 'WriteGroup', grp: 'staff', dn: 'Staff', user: bob.sip })).result;
    const staffMembers = (await bob.request({ mt: 'ReadMembers', id: staff.id })).rows;
    assert.deepEqual(staffMembers.map(m => [m.sip, m.admin]), [[bob.sip, true]]);
});

test('"CreateFileBuffer" answers with the buffer\'s id and URL, the name URL-encoded', async () => {
    const client = await connect(unique('buffer'));
    const { result } = await client.request({ mt: 'CreateFileBuffer', src: 'b', name: 'a b/c.txt' });
    assert.equal(result.src, 'b');
    assert.ok(result.id > 0, JSON.stringify(result));
    const key = await sql(`SELECT key FROM files_buffer WHERE id = ${result.id}`);
    assert.equal(key.length, 16);
    assert.equal(result.url, `http://${new URL(stack.url).host}/messages/buffer/${result.id}/${key}/a+b%2Fc.txt`);
});

test('user sessions: an app object opens and closes them and records names; for anybody else nothing is stored', async () => {
    const app = await appObject(unique('app'));
    const [dave, zed, bob] = ['dave', 'zed', 'bob'].map(unique);
    const watcher = await connect(unique('watcher'), { info: { apps: [{ name: dave }, { name: zed }] } });
    await watcher.request({ mt: 'SetFilter', src: 'all', count: 1 });
    const opened = await app.request({ mt: 'Session', src: 's', session: 7, user: dave, dn: 'Dave' });
    assert.deepEqual([opened.result.mt, opened.result.src, opened.result.session], ['SessionResult', 's', 7]);
    await post(app, { author: dave, topic: dave, text: 'by dave' });
    assert.equal((await watcher.next(m => m.mt === 'Add' && m.update)).msg.dn, 'Dave');

    const alice = await connect(unique('alice'));
    const refused = await alice.request({ mt: 'Session', src: 't', session: 9, user: zed, dn: 'Zed' });
    assert.deepEqual([refused.result.mt, refused.result.src, refused.result.session], ['SessionResult', 't', undefined]);
    await post(app, { author: zed, topic: zed, text: 'by zed' });
    const byZed = await watcher.next(m => m.mt === 'Add' && m.update);
    assert.equal(byZed.msg.author, zed);
    assert.equal(byZed.msg.dn, undefined, 'zed has no display name');

    // The user session's key goes into the URLs of dave's chat files, until it is closed.
    const chat = await post(app, { author: bob, type: 1, topic: dave, notify: [bob], text: 'file' });
    await sql(`UPDATE messages SET attached = '5/f.txt' WHERE id = ${chat.id}`);
    const url = async (user = dave) => {
        const { rows } = await app.request({ mt: 'ReadChat', topic: dave, sip: bob, session: 7, user });
        return new URL(rows[0].msg.attached[0].url).searchParams;
    };
    const open = await url();
    assert.equal(open.get('usersession'), '7');
    assert.notEqual(open.get('key'), String(chat.key));
    assert.equal((await url(unique('erin'))).get('usersession'), '0', 'a user session of another user');
    app.send({ mt: 'SessionClose', src: 'z', session: 7, user: dave });
    const closed = await url();
    assert.deepEqual([closed.get('usersession'), closed.get('key')], ['0', String(chat.key)]);
    await app.none(m => m.src === 'z', 200);
});

test('a websocket closed while its post is stored: the message is stored and the other session still sees it live', async () => {
    const alice = await connect(unique('alice'));
    const bob = await reader(unique('bob'), alice.sip);
    await bob.request({ mt: 'SetFilter', src: 'all', count: 10 });
    const lock = await lockTable('messages');
    try {
        alice.send({ mt: 'Post', src: 'p', topic: alice.sip, text: 'while closing' });
        await someoneWaits();
        alice.socket.terminate();
        await alice.closed;
    } finally {
        await lock.release();
    }
    const add = await bob.next(m => m.mt === 'Add' && m.update);
    assert.equal(add.msg.text, 'while closing');
    assert.equal(add.msg.author, alice.sip);
    const { rows } = await bob.request({ mt: 'SetFilter', src: 'all', count: 10 });
    assert.deepEqual(texts(rows), ['while closing']);
    // The instance goes on serving the user.
    const again = await connect(alice.sip);
    await post(again, { topic: alice.sip, text: 'after' });
});
