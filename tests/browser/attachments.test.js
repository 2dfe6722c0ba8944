// Files in messages through the browser client: picked or dropped, sent with
// their progress, offered as download links with their sizes that give the
// very bytes back, refused uploads told in words, and only the author
// offered the controls. The tests follow one another and share the pages.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import {
    appUrl, card, launch, open, post, screenshot, stack, until, userPage, users,
} from './lib/browser.js';

const run = randomBytes(3).toString('hex');
const root = `Files for the audit ${run}`;
const notes = { name: `notes ${run}.bin`, mimeType: 'application/octet-stream', buffer: randomBytes(40960) };

let browser;
let alice;
let bob;
let discussion;

before(async () => {
    browser = await launch();
    alice = await userPage(browser, users.alice);
    bob = await userPage(browser, users.bob);
});

after(async () => {
    if (!browser) return;
    for (const user of [alice, bob]) if (user) user.assertClean();
    await browser.close();
});

// The bytes behind a download link, fetched by the page as a click would.
function download(user, link) {
    return user.page.evaluate(async href => {
        const response = await fetch(href);
        return { status: response.status, bytes: Array.from(new Uint8Array(await response.arrayBuffer())) };
    }, link);
}

function fileLink(user, text, name) {
    return card(user, text).locator('a.attachment', { hasText: name });
}

test('a file picked for a reply is sent with its progress and offered as a link of its size, byte for byte', async () => {
    await open(alice, 'quenlix-topic.htm?app=general');
    await post(alice, 'Start a discussion in general', root);
    await card(alice, root).locator('.message-text').click();
    await alice.page.waitForURL(/quenlix-discussion\.htm/);
    discussion = alice.page.url();
    await card(alice, root).waitFor();

    // The upload is held until its progress bar was seen.
    let release;
    const held = new Promise(resolve => { release = resolve; });
    const upload = url => new URL(url).pathname === `${stack.webPath}/` && new URL(url).searchParams.has('file-name');
    await alice.page.route(upload, async route => {
        await held;
        await route.continue();
    });
    await alice.page.evaluate(() => {
        window.progress = [];
        new MutationObserver(records => records.forEach(record => {
            if (record.attributeName === 'aria-valuenow') window.progress.push(Number(record.target.getAttribute('aria-valuenow')));
        })).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['aria-valuenow'] });
    });

    const compose = alice.page.locator('#compose');
    const chooser = alice.page.waitForEvent('filechooser');
    await compose.getByRole('button', { name: 'Attach files' }).click();
    await (await chooser).setFiles(notes);
    const pending = compose.locator('.chip.file');
    assert.equal(await pending.locator('.file-name').textContent(), notes.name);
    assert.equal(await pending.locator('.file-size').textContent(), '40 KB');
    await post(alice, 'Reply', `The notes ${run}`);

    const bar = card(alice, `The notes ${run}`).getByRole('progressbar', { name: `Sending ${notes.name}` });
    await bar.waitFor();
    assert.equal(await bar.getAttribute('aria-valuemin'), '0');
    assert.equal(await bar.getAttribute('aria-valuemax'), '100');
    assert.equal(await compose.locator('.chip.file').count(), 0, 'the editor let go of the file');
    await screenshot(alice.page, 'discussion-file-sending');
    release();

    const link = fileLink(alice, `The notes ${run}`, notes.name);
    await link.waitFor();
    await alice.page.unroute(upload);
    assert.equal(await bar.count(), 0, 'the progress bar went');
    assert.ok((await alice.page.evaluate(() => window.progress)).includes(100), 'the progress reached 100 %');
    assert.equal(await link.locator('.file-size').textContent(), '40 KB');
    assert.equal(await link.getAttribute('download'), notes.name);
    // Below the app's web path, not below the page's build folder.
    const href = await link.getAttribute('href');
    assert.ok(href.startsWith(appUrl('files/')), href);
    const fetched = await download(alice, href);
    assert.equal(fetched.status, 200);
    assert.ok(Buffer.from(fetched.bytes).equals(notes.buffer), 'the same bytes come back');
    // And with Node, which has no cookies: the link alone carries the right.
    assert.ok(Buffer.from(await (await fetch(href)).arrayBuffer()).equals(notes.buffer));
});

test('files dropped onto one\'s own message or onto the reply box are sent', async () => {
    const drop = (selector, name, text) => alice.page.evaluate(({ selector, name, text }) => {
        const target = document.querySelector(selector);
        const data = new DataTransfer();
        data.items.add(new File([text], name, { type: 'text/plain' }));
        for (const type of ['dragenter', 'dragover', 'drop']) {
            target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
        }
    }, { selector, name, text });

    const rootId = await card(alice, root).getAttribute('data-id');
    await drop(`li.message[data-id="${rootId}"] .message-text`, `plan ${run}.txt`, 'x'.repeat(1536));
    const dropped = fileLink(alice, root, `plan ${run}.txt`);
    await dropped.waitFor();
    assert.equal(await dropped.locator('.file-size').textContent(), '1.5 KB');

    await drop('#compose .editor', `minutes ${run}.txt`, 'minutes');
    await alice.page.locator('#compose .chip.file', { hasText: `minutes ${run}.txt` }).waitFor();
    await alice.page.locator('#compose').getByRole('button', { name: 'Reply' }).click();
    // A message of files alone says which.
    const link = fileLink(alice, `minutes ${run}.txt`, `minutes ${run}.txt`);
    await link.waitFor();
    assert.equal(await link.locator('.file-size').textContent(), '7 bytes');
});

test('an upload that fails says why, in words', async () => {
    await open(bob, 'quenlix-topic.htm?app=general');
    await post(bob, 'Start a discussion in general', `Bob's own ${run}`);
    const bobsId = await card(bob, `Bob's own ${run}`).getAttribute('data-id');
    const target = card(alice, root);
    const cases = [
        // Into another user's message, by a tampered id: the server refuses.
        [route => {
            const url = new URL(route.request().url());
            url.searchParams.set('msg-id', bobsId);
            return route.continue({ url: url.href });
        }, 'the server does not take files for this message from you any more; reload the page'],
        [route => route.abort('internetdisconnected'), 'the connection to the server was lost'],
    ];
    for (const [index, [handler, why]] of cases.entries()) {
        const name = `refused ${index} ${run}.txt`;
        const upload = url => new URL(url).searchParams.get('file-name') === name;
        await alice.page.route(upload, handler);
        await target.getByRole('button', { name: 'More actions' }).click();
        const chooser = alice.page.waitForEvent('filechooser');
        await alice.page.getByRole('menuitem', { name: 'Attach files' }).click();
        await (await chooser).setFiles({ name, mimeType: 'text/plain', buffer: Buffer.from('no') });
        const error = target.locator('.upload.failed').getByRole('alert');
        await until(async () => (await error.textContent()) === `Could not send \u201c${name}\u201d: ${why}.`,
            `the reason "${why}"`);
        if (!index) await screenshot(alice.page, 'discussion-file-refused');
        await target.locator('.upload.failed').getByRole('button', { name: 'Dismiss' }).click();
        await error.waitFor({ state: 'detached' });
        await alice.page.unroute(upload);
    }
    assert.equal(await fileLink(alice, root, 'refused').count(), 0, 'nothing refused is offered');
    assert.equal(await fileLink(bob, `Bob's own ${run}`, 'refused').count(), 0);
    // The refusal was meant: its traces are no error of the page.
    for (let i = alice.problems.length - 1; i >= 0; i--) {
        if (/^404 for .*[?&]file-name=refused/.test(alice.problems[i])) alice.problems.splice(i, 1);
    }
});

test('another user gets the links with their sizes but without any control over the files', async () => {
    await bob.page.goto(discussion);
    const link = fileLink(bob, `The notes ${run}`, notes.name);
    await link.waitFor();
    assert.equal(await link.locator('.file-size').textContent(), '40 KB', 'the size comes from the server');
    const fetched = await download(bob, await link.getAttribute('href'));
    assert.ok(Buffer.from(fetched.bytes).equals(notes.buffer), 'Bob\'s link gives the bytes too');
    for (const text of [root, `The notes ${run}`]) {
        const other = card(bob, text);
        assert.equal(await other.getByRole('button', { name: /Attach files|Delete/ }).count(), 0, text);
        assert.equal(await other.locator('input[type=file]').count(), 0, text);
    }
    // A drop onto Alice's message is not taken.
    const rootId = await card(bob, root).getAttribute('data-id');
    const taken = await bob.page.evaluate(id => {
        const data = new DataTransfer();
        data.items.add(new File(['x'], 'stray.txt'));
        const event = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
        document.querySelector(`li.message[data-id="${id}"] .message-text`).dispatchEvent(event);
        return event.defaultPrevented;
    }, rootId);
    assert.equal(taken, false);
});

test('the author deletes a file of a message', async () => {
    const dropped = fileLink(alice, root, `plan ${run}.txt`);
    await card(alice, root).getByRole('button', { name: `Delete plan ${run}.txt` }).click();
    await alice.page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await dropped.waitFor({ state: 'detached' });
    await alice.page.reload();
    await fileLink(alice, `The notes ${run}`, notes.name).waitFor();
    assert.equal(await dropped.count(), 0, 'the deletion was stored');
});

test('the files look right in both schemes and at 320 px', async () => {
    await alice.page.goto(discussion);
    await fileLink(alice, `The notes ${run}`, notes.name).waitFor();
    await screenshot(alice.page, 'discussion-files');
    const phone = await userPage(browser, users.alice, { viewport: { width: 320, height: 640 }, colorScheme: 'dark' });
    try {
        await phone.page.goto(discussion);
        await fileLink(phone, `The notes ${run}`, notes.name).waitFor();
        const width = await phone.page.evaluate(() => document.documentElement.scrollWidth);
        await screenshot(phone.page, 'discussion-files-320-dark');
        assert.ok(width <= 320, `no sideways scrolling (${width} px)`);
        phone.assertClean();
    } finally {
        await phone.context.close();
    }
});
