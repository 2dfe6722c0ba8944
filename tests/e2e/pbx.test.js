// The PBX signalling link against the running stack, with the stand-in PBX
// (platform-pbx) as the real peer: the link itself, presence badges, group
// chats, what happens when statements of the link are still running, and who
// may speak for the PBX.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll, connect, stack, unique } from './lib/client.js';
import { Pbx, closeAllPbx, facility, sigType } from './lib/pbx.js';
import { lockTable, someoneWaits } from './lib/database.js';

after(async () => {
    await closeAllPbx();
    await closeAll();
});

const signal = (call, type) => m => m.mt === 'Signaling' && m.call === call && sigType(m) === type;
const badge = m => facility(m, 'presence_notify');
const chatText = m => facility(m, 'im_message')?.data;

async function post(client, fields) {
    const { result } = await client.request({ mt: 'Post', ...fields });
    assert.ok(result.id > 0, JSON.stringify(result));
    return result.id;
}

// A group whose SIP name is the PBX's app object name, "?" and a name of its
// own, created by `creator` with the display name `dn`, and `members` added.
async function makeGroup(pbx, creator, members, dn = 'Team') {
    const admin = await connect(creator, { info: { appobj: pbx.sip } });
    const { result } = await admin.request({ mt: 'WriteGroup', grp: unique('team'), dn });
    assert.ok(result.id > 0 && result.sip, JSON.stringify(result));
    for (const member of members) await admin.request({ mt: 'WriteMember', grp: result.id, member });
    await admin.close();
    return result.sip;
}

// The first `count` answers ("conn" or "rel") to offered calls, in the order they came.
async function answersTo(pbx, count) {
    const answers = [];
    while (answers.length < count) answers.push(await pbx.next(m => sigType(m) === 'conn' || sigType(m) === 'rel'));
    return answers;
}

// The setups the app sends for placed calls, `count` of them, by called user.
async function setups(pbx, count) {
    const byUser = {};
    for (let i = 0; i < count; i++) {
        const setup = await pbx.next(m => m.mt === 'Signaling' && sigType(m) === 'setup');
        byUser[setup.sig.cd.sip] = setup;
    }
    return byUser;
}

test('the link: one "Register"; call 0, a setup without a known facility or with an id of the app\'s makes nothing', async () => {
    const pbx = await Pbx.start();
    const [user, member] = ['user', 'member'].map(unique);
    const group = await makeGroup(pbx, member, []);
    const setup = (call, cd, fty) => `send ${JSON.stringify({
        mt: 'Signaling', api: 'PbxSignal', call, sig: { type: 'setup', cg: { sip: member }, cd: { sip: cd }, fty },
    })}`;
    pbx.script('send {"mt":"PbxInfo"}', setup(0, user, [{ type: 'presence_subscribe' }]),
        setup(-5, user, [{ type: 'im_message' }, { type: 'name_identification' }]),
        setup(5, group, [{ type: 'im_setup' }]), setup(6, user, [{ type: 'presence_subscribe' }]));
    await pbx.none(m => m.mt === 'Register' || m.mt === 'Signaling', 700);
    // -5 was never taken: a subscription under that id is a new call.
    pbx.script(`subscribe -5 ${user} ${user}`);
    await pbx.next(signal(-5, 'conn'));
    await pbx.close();
});

test('the link: a burst of setups is taken message by message, each once and in order', async () => {
    const pbx = await Pbx.start();
    const user = unique('user');
    const calls = Array.from({ length: 30 }, (_, i) => -(i + 1));
    pbx.script(...calls.map(call => `subscribe ${call} ${user} ${user}`));
    const answers = await answersTo(pbx, calls.length);
    assert.deepEqual(answers.map(m => m.call), calls);
    assert.ok(answers.every(m => sigType(m) === 'conn'));
    await pbx.none(m => sigType(m) === 'conn' || sigType(m) === 'rel', 300);
    await pbx.close();
});

test('badges: a link holds as many subscriptions as a session holds filters; the next one is released', async () => {
    const pbx = await Pbx.start();
    const user = unique('user');
    const calls = Array.from({ length: 101 }, (_, i) => -(i + 1));
    pbx.script(...calls.map(call => `subscribe ${call} ${user} ${user}`));
    const answers = await answersTo(pbx, calls.length);
    assert.deepEqual(answers.map(m => `${m.call}:${sigType(m)}`),
        calls.map(call => `${call}:${call === -101 ? 'rel' : 'conn'}`));
    // Released subscriptions leave room.
    pbx.script('rel -1', `subscribe -102 ${user} ${user}`);
    await pbx.next(signal(-102, 'conn'));
    await pbx.close();
});

test('badges: three unread messages read "#badge:3" (name cut at "~" and "@"), nothing unread carries no "note"', async () => {
    const reader = unique('reader');
    const writer = await connect(unique('writer'));
    for (let i = 0; i < 3; i++) await post(writer, { topic: reader, text: `unread ${i}` });
    const pbx = await Pbx.start();
    pbx.script(`subscribe -1 ${reader} ${reader}~topic@some.domain`, `subscribe -2 ${reader} ${unique('quiet')}`);
    assert.equal(sigType(await pbx.next(m => m.call === -1)), 'conn');
    assert.deepEqual(badge(await pbx.next(signal(-1, 'facility'))),
        { type: 'presence_notify', status: 'open', note: '#badge:3', contact: 'app:' });
    assert.equal(sigType(await pbx.next(m => m.call === -2)), 'conn');
    assert.deepEqual(badge(await pbx.next(signal(-2, 'facility'))),
        { type: 'presence_notify', status: 'open', contact: 'app:' });
    await pbx.close();
});

test('badges: a post by another user raises the badge, the subscriber\'s own does not, "SetRead" lowers it', async () => {
    const reader = await connect(unique('reader'));
    const writer = await connect(unique('writer'));
    const first = await post(writer, { topic: reader.sip, text: 'one' });
    await post(writer, { topic: reader.sip, text: 'two' });
    const pbx = await Pbx.start();
    pbx.script(`subscribe -1 ${reader.sip} ${reader.sip}`);
    assert.equal(badge(await pbx.next(signal(-1, 'facility'))).note, '#badge:2');

    await post(writer, { topic: reader.sip, text: 'three' });
    assert.equal(badge(await pbx.next(signal(-1, 'facility'))).note, '#badge:3');
    await post(reader, { topic: reader.sip, text: 'my own' });
    await pbx.none(signal(-1, 'facility'), 500);
    const { result } = await reader.request({ mt: 'SetRead', id: first });
    assert.equal(result.id, first);
    assert.equal(badge(await pbx.next(signal(-1, 'facility'))).note, '#badge:2');
    await pbx.close();
});

test('badges: a chat read sets the chat badge to the count it brings; a topic badge is counted again', async () => {
    const owner = await connect(unique('owner'));
    const alice = await connect(unique('alice'));
    const carol = await connect(unique('carol'));
    const chat = (from, text) => post(from, { type: 1, topic: owner.sip, text, notify: [from.sip] });
    await chat(alice, 'a1');
    await chat(alice, 'a2');
    await chat(carol, 'c1');
    // The owner's topic holds the chats and one post besides.
    await post(carol, { topic: owner.sip, text: 'a post' });
    const pbx = await Pbx.start();
    pbx.script(`subscribe -1 ${owner.sip} chat~inbox@${stack.domain}`, `subscribe -2 ${owner.sip} ${owner.sip}`);
    assert.equal(badge(await pbx.next(signal(-1, 'facility'))).note, '#badge:3');
    assert.equal(badge(await pbx.next(signal(-2, 'facility'))).note, '#badge:4');
    const { rows } = await owner.request({ mt: 'ReadChat', topic: owner.sip, sip: alice.sip, count: 10 });
    assert.equal(rows.length, 2);
    assert.equal(badge(await pbx.next(signal(-1, 'facility'))).note, '#badge:1');
    // The chat read's count covers the chats only: the topic's badge is counted again.
    assert.equal(badge(await pbx.next(signal(-2, 'facility'))).note, '#badge:2');
    await pbx.close();
});

test('badges: "rel" while the count runs ends the subscription; its count never answers', async () => {
    const reader = unique('reader');
    const writer = await connect(unique('writer'));
    await post(writer, { topic: reader, text: 'unread' });
    const pbx = await Pbx.start();
    const lock = await lockTable('message_read');
    try {
        pbx.script(`subscribe -1 ${reader} ${reader}`);
        await pbx.next(signal(-1, 'conn'));
        await someoneWaits();
        // The second subscription's answer tells that "rel" has been handled.
        pbx.script('rel -1', `subscribe -2 ${reader} ${reader}`);
        await pbx.next(signal(-2, 'conn'));
    } finally {
        await lock.release();
    }
    assert.equal(badge(await pbx.next(signal(-2, 'facility'))).note, '#badge:1');
    await pbx.none(signal(-1, 'facility'), 500);
    // A post now reaches only the subscription that lives.
    await post(writer, { topic: reader, text: 'later' });
    assert.equal(badge(await pbx.next(signal(-2, 'facility'))).note, '#badge:2');
    await pbx.none(m => m.call === -1, 300);
    await pbx.close();
});

test('group chat: a caller who is no member is released after the check', async () => {
    const pbx = await Pbx.start();
    const group = await makeGroup(pbx, unique('admin'), [unique('member')]);
    pbx.script(`chat -1 ${unique('outsider')} ${group}`);
    assert.equal(sigType(await pbx.next(m => m.call === -1)), 'rel');
    await pbx.none(m => sigType(m) === 'setup', 300);
    await pbx.close();
});

test('group chat of four: the caller is answered, the three others called with the group\'s name', async () => {
    const pbx = await Pbx.start();
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map(unique);
    const group = await makeGroup(pbx, a, [b, c, d], 'Team of four');
    pbx.script(`chat -1 ${a} ${group}`);
    await pbx.next(signal(-1, 'conn'));
    const placed = await setups(pbx, 3);
    assert.deepEqual(Object.keys(placed).sort(), [b, c, d].sort());
    for (const setup of Object.values(placed)) {
        assert.ok(setup.call >= 1 && setup.call <= 999999, JSON.stringify(setup));
        assert.equal(setup.sig.cg.sip, group);
        assert.deepEqual(setup.sig.fty, [{ type: 'im_setup' }, { type: 'name_identification', name: 'Team of four' }]);
    }
    await pbx.none(m => m.call === -1, 300);
    await pbx.close();
});

test('group chat: each other party gets a message once, a party with two calls too; one who hung up is called again', async () => {
    const pbx = await Pbx.start();
    const [a, b, c, d] = ['a', 'b', 'c', 'd'].map(unique);
    const group = await makeGroup(pbx, a, [b, c, d]);
    pbx.script(`chat -1 ${a} ${group}`);
    await pbx.next(signal(-1, 'conn'));
    const placed = await setups(pbx, 3);
    pbx.script(...[b, c, d].map(user => `answer ${placed[user].call}`));
    // b chats from a second device as well.
    pbx.script(`chat -2 ${b} ${group}`);
    await pbx.next(signal(-2, 'conn'));

    pbx.script('say -1 hello');
    const relayed = await pbx.collect(m => chatText(m) === 'hello', 700);
    const to = relayed.map(m => m.call).sort((x, y) => x - y);
    assert.equal(relayed.length, 3, JSON.stringify(relayed));
    assert.ok(to.includes(placed[c].call) && to.includes(placed[d].call), JSON.stringify(to));
    assert.ok(to.includes(-2) !== to.includes(placed[b].call), `b once: ${JSON.stringify(to)}`);
    assert.ok(!to.includes(-1));
    assert.deepEqual(facility(relayed[0], 'im_message'),
        { type: 'im_message', data: 'hello', sender: a, sender_dn: a, mime: 'text/plain' });

    // c hangs up; the next message calls c again and waits for the answer.
    pbx.script(`rel ${placed[c].call}`, `say -2 again`);
    const again = await pbx.collect(m => chatText(m) === 'again' || sigType(m) === 'setup', 700);
    const recall = again.find(m => sigType(m) === 'setup');
    assert.ok(recall && recall.sig.cd.sip === c && recall.call !== placed[c].call, JSON.stringify(again));
    const got = again.filter(m => chatText(m) === 'again').map(m => m.call).sort((x, y) => x - y);
    assert.deepEqual(got, [-1, placed[d].call].sort((x, y) => x - y));
    pbx.script(`alert ${recall.call}`);
    const queued = await pbx.next(m => m.call === recall.call);
    assert.equal(chatText(queued), 'again');
    assert.equal(facility(queued, 'im_message').sender, b);
    await pbx.close();
});

test('group chat: when every other call is released, the chat and its calls still in setup go', async () => {
    const pbx = await Pbx.start();
    const [a, b, c] = ['a', 'b', 'c'].map(unique);
    const group = await makeGroup(pbx, a, [b, c]);
    pbx.script(`chat -1 ${a} ${group}`);
    await pbx.next(signal(-1, 'conn'));
    const placed = await setups(pbx, 2);
    pbx.script('rel -1');
    const released = await pbx.collect(m => sigType(m) === 'rel', 700);
    assert.deepEqual(released.map(m => m.call).sort(), [placed[b].call, placed[c].call].sort());
    // The chat is gone: a new call starts a new one, which calls the members afresh.
    pbx.script(`chat -3 ${a} ${group}`);
    await pbx.next(signal(-3, 'conn'));
    assert.deepEqual(Object.keys(await setups(pbx, 2)).sort(), [b, c].sort());
    await pbx.close();
});

test('group chat: a call still being checked gets nothing; what it sends is relayed once it passes, never when it fails', async () => {
    const pbx = await Pbx.start();
    const [a, b, c] = ['a', 'b', 'c'].map(unique);
    const outsider = unique('outsider');
    const group = await makeGroup(pbx, a, [b, c]);
    pbx.script(`chat -1 ${a} ${group}`);
    await pbx.next(signal(-1, 'conn'));
    const placed = await setups(pbx, 2);
    pbx.script(`answer ${placed[b].call}`, `answer ${placed[c].call}`);
    const lock = await lockTable('members');
    try {
        pbx.script(`chat -2 ${c} ${group}`, `chat -3 ${outsider} ${group}`);
        await someoneWaits();
        pbx.script('say -2 early from c', 'say -3 from the outsider', 'say -1 while they are checked');
        const relayed = await pbx.collect(m => facility(m, 'im_message'), 700);
        assert.deepEqual(relayed.map(m => [m.call, chatText(m)]).sort(),
            [[placed[b].call, 'while they are checked'], [placed[c].call, 'while they are checked']].sort());
    } finally {
        await lock.release();
    }
    await pbx.next(signal(-2, 'conn'));
    const held = await pbx.collect(m => facility(m, 'im_message'), 700);
    assert.deepEqual(held.map(m => [m.call, chatText(m)]).sort(),
        [[-1, 'early from c'], [placed[b].call, 'early from c']].sort());
    assert.equal(sigType(await pbx.next(m => m.call === -3)), 'rel');
    await pbx.none(m => chatText(m) === 'from the outsider', 300);
    await pbx.close();
});

test('group chat: the websocket closes while a membership check runs; the app goes on', async () => {
    const pbx = await Pbx.start();
    const [a, b] = ['a', 'b'].map(unique);
    const group = await makeGroup(pbx, a, [b]);
    const lock = await lockTable('members');
    try {
        pbx.script(`chat -1 ${a} ${group}`);
        await someoneWaits();
        await pbx.close();
    } finally {
        await lock.release();
    }
    const again = await Pbx.start();
    again.script(`chat -1 ${a} ${group}`);
    await again.next(signal(-1, 'conn'));
    assert.deepEqual(Object.keys(await setups(again, 1)), [b]);
    await again.close();
});

test('only the PBX speaks for the PBX: an ordinary session\'s "PbxInfo" and setups make no link and join nothing', async () => {
    const pbx = await Pbx.start();
    const [a, b] = ['a', 'b'].map(unique);
    const group = await makeGroup(pbx, a, [b]);
    pbx.script(`chat -1 ${a} ${group}`);
    await pbx.next(signal(-1, 'conn'));
    const placed = await setups(pbx, 1);

    // b's own browser session, logged in with the PBX's app object name.
    const browser = await connect(b, { info: { appobj: pbx.sip } });
    const setup = (call, cd, type) => ({
        mt: 'Signaling', api: 'PbxSignal', call, sig: { type: 'setup', cg: { sip: b }, cd: { sip: cd }, fty: [{ type }] },
    });
    browser.send({ mt: 'PbxInfo' });
    browser.send(setup(-7, group, 'im_setup'));
    browser.send(setup(-8, b, 'presence_subscribe'));
    browser.send({ mt: 'Signaling', api: 'PbxSignal', call: placed[b].call, sig: { type: 'conn' } });
    await browser.none(m => m.mt === 'Register' || m.api === 'PbxSignal', 700);
    // The session is served as before, and the PBX's chat did not hear of it.
    await post(browser, { topic: b, text: 'still a browser' });
    pbx.script('say -1 members only');
    const relayed = await pbx.collect(m => chatText(m) === 'members only', 500);
    assert.deepEqual(relayed.map(m => m.call), [placed[b].call]);
    await pbx.close();
});
