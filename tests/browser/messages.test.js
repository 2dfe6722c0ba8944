// The browser client against the running stack: two users in two browser
// contexts, logged in through the stand-in platform, using the topic, the
// read-only topic and the discussion pages as people do. The tests follow
// one another and share the two users' pages.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import {
    appUrl, card, launch, open, post, screenshot, stack, unreadTitle, until, userPage, users,
} from './lib/browser.js';

// Words unique to this run, so that texts of earlier runs do not match.
const run = randomBytes(3).toString('hex');
const sources = new URL('../../src/web/', import.meta.url).pathname;

let browser;
let alice;
let bob;

before(async () => {
    browser = await launch();
    alice = await userPage(browser, users.alice);
    bob = await userPage(browser, users.bob);
});

after(async () => {
    if (!browser) return;
    for (const user of [alice, bob]) {
        if (!user) continue;
        user.assertClean();
    }
    await browser.close();
});

test('the start pages carry the manifest of the fixed file set, and no page writes text as markup', async () => {
    const fixed = [
        'quenlix-topic.htm', 'quenlix-topic~readonly.htm', 'quenlix-discussion.htm', 'quenlix.messages.css|gzip',
        'quenlix.messages.list.js|gzip', 'quenlix.messages.topic.js|gzip', 'quenlix.messages.discussion.js|gzip',
        'quenlix.ManagerMessages.js|gzip', 'quenlix.ManagerMessages.css|gzip', 'quenlix.ManagerMessagesTexts.js|gzip',
        'quenlix-messages.png', 'quenlix-topic.png', 'quenlix-topic~readonly.png',
        'web/appwebsocket/quenlix.appwebsocket.Connection.js|gzip', 'web/fonts/titilliumweb-regular.ttf|gzip',
        'web/corelib/quenlix.corelib.js|gzip', 'web/corelib/quenlix.corelib.css|gzip',
        'web/com.quenlix.portrait/com.quenlix.portrait.js|gzip', 'web/widgets.base/quenlix.widgets.base.js|gzip',
        'web/widgets.scroll/quenlix.widgets.scroll.js|gzip', 'web/widgets.vector/quenlix.widgets.vector.js|gzip',
        'web/widgets.edit/quenlix.widgets.edit.js|gzip', 'web/widgets.edit/widgets.edit.png|gzip',
        'web/widgets.popup/quenlix.widgets.popup.js|gzip', 'web/widgets.file/quenlix.widgets.file.js|gzip',
        'web/shared/quenlix.shared.crypto.js|gzip',
    ];
    for (const name of ['quenlix-topic.htm', 'quenlix-topic~readonly.htm', 'quenlix-discussion.htm']) {
        const response = await fetch(appUrl(name));
        assert.equal(response.status, 200, name);
        assert.match(response.url, new RegExp(`${stack.webPath}/\\d+/${name}$`), 'redirected into the build');
        const text = await response.text();
        const manifest = /^<!-- quenlix\.manifest\n(.*)\n-->\n<!DOCTYPE html>/s.exec(text);
        assert.ok(manifest, `${name} begins with the manifest`);
        assert.deepEqual(JSON.parse(manifest[1]).files, fixed);
    }
    // Every file the manifest names is served.
    for (const entry of fixed) {
        const response = await fetch(appUrl(entry.replace('|gzip', '')), { method: 'HEAD' });
        assert.equal(response.status, 200, entry);
    }
    const markup = /\.(innerHTML|outerHTML)\b|insertAdjacentHTML|document\.write|createContextualFragment|\beval\(|new Function\(/;
    const walk = dir => readdirSync(dir).flatMap(name => {
        const path = join(dir, name);
        return statSync(path).isDirectory() ? walk(path) : [path];
    });
    for (const file of walk(sources).filter(path => /\.(js|htm)$/.test(path))) {
        assert.doesNotMatch(readFileSync(file, 'utf8'), markup, file);
    }
});

test('the manager\'s view of the instance names its build and finds its database working', async () => {
    const build = /\/(\d+)\/quenlix-topic\.htm$/.exec((await fetch(appUrl('quenlix-topic.htm'))).url)[1];
    await alice.page.goto(`${stack.origin}/`);
    const view = alice.page.locator('.manager-messages');
    await view.locator('.state-working').waitFor();
    const rows = await view.locator('dd').allTextContents();
    assert.deepEqual(rows, [stack.webPath.slice(1), rows[1], stack.webPath, build, 'working']);
    assert.match(rows[1], /\S/, 'the domain');
});

test('a post with a tag and a mention appears live at the other user, unread, and the mention notifies', async () => {
    await open(alice, 'quenlix-topic.htm?app=general');
    await open(bob, 'quenlix-topic.htm?app=general');
    const before = await unreadTitle(bob);
    // Bob has allowed notifications and looks at another tab.
    await bob.page.evaluate(() => {
        window.notes = [];
        window.Notification = function (title, options) { window.notes.push({ title, body: options.body }); };
        window.Notification.permission = 'granted';
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    });
    const text = `Plans for the #release-${run} with @bob, <b>not bold</b>`;
    await post(alice, 'Start a discussion in general', text);
    const mine = card(alice, `release-${run}`);
    await mine.waitFor();
    assert.equal(await mine.evaluate(node => node.classList.contains('unread')), false, 'own posts are read');

    const seen = card(bob, `release-${run}`);
    await seen.waitFor();
    // Text stays text: the markup in it is shown, not applied.
    assert.equal(await seen.locator('b').count(), 0);
    assert.match(await seen.locator('.message-text').textContent(), /<b>not bold<\/b>/);
    assert.equal(await seen.locator('.token.tag').textContent(), `#release-${run}`);
    assert.equal(await seen.locator('.token.mention').textContent(), '@bob');
    assert.ok(await seen.evaluate(node => node.classList.contains('unread')), 'marked unread');
    assert.equal(await seen.locator('.new-mark').textContent(), '1 new');
    assert.equal(await seen.locator('.author').textContent(), 'Alice Example');
    const time = seen.locator('time');
    assert.equal(await time.textContent(), 'just now');
    assert.ok((await time.getAttribute('title')).length > 10, 'the full time on hover');
    await until(async () => (await unreadTitle(bob)) === before + 1, 'the unread count in the title');
    const notes = await until(() => bob.page.evaluate(() => window.notes.length && window.notes), 'the notification');
    assert.equal(notes[0].title, 'Alice Example mentioned you in general');
    // Newest activity first.
    assert.match(await bob.page.locator('li.message').first().textContent(), new RegExp(`release-${run}`));
    await screenshot(bob.page, 'topic');
});

test('a reply and a like arrive live in the discussion; reading clears the unread marks', async () => {
    await open(bob, 'quenlix-topic.htm?app=general');
    const before = await unreadTitle(bob);
    await card(bob, `release-${run}`).locator('.message-text').click();
    await bob.page.waitForURL(/quenlix-discussion\.htm/);
    const root = card(bob, `release-${run}`);
    await root.waitFor();
    // Read as it comes into view: the mark goes, and the count in the title.
    await until(() => root.evaluate(node => !node.classList.contains('unread')), 'the read mark');
    await until(async () => (await unreadTitle(bob)) === before - 1, 'the title count going down');

    await alice.page.goto(bob.page.url());
    await card(alice, `release-${run}`).waitFor();
    await post(bob, 'Reply', `Sounds good ${run}`);
    const reply = card(alice, `Sounds good ${run}`);
    await reply.waitFor();
    assert.equal(await reply.locator('.author').textContent(), 'Bob Builder');

    await reply.getByRole('button', { name: 'Like', exact: true }).click();
    await until(async () => (await reply.locator('.likes').textContent()) === '1', 'the like count at the liker');
    assert.equal(await reply.getByRole('button', { name: 'Liked', exact: true }).getAttribute('aria-pressed'), 'true');
    const liked = card(bob, `Sounds good ${run}`);
    await until(async () => (await liked.locator('.likes').textContent()) === '1', 'the like count live');
    await liked.locator('.likes').click();
    const dialog = bob.page.getByRole('dialog');
    await dialog.getByText('Alice Example').waitFor();
    assert.equal(await dialog.getByRole('heading').textContent(), '1 like');
    await bob.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    // Back on the topic page the discussion shows its reply, and nothing unread for Bob.
    await open(bob, 'quenlix-topic.htm?app=general');
    const entry = card(bob, `release-${run}`);
    assert.equal(await entry.locator('.replies .count').textContent(), '1');
    assert.equal(await entry.evaluate(node => node.classList.contains('unread')), false);
    await screenshot(alice.page, 'discussion');
});

test('own messages can be edited and deleted; another\'s offer neither', async () => {
    await alice.page.reload();
    const bobs = card(alice, `Sounds good ${run}`);
    await bobs.waitFor();
    assert.equal(await bobs.getByRole('button', { name: 'More actions' }).count(), 0);

    await post(alice, 'Reply', `A typo ${run}`);
    const own = card(alice, `A typo ${run}`);
    await own.waitFor();
    await own.getByRole('button', { name: 'More actions' }).click();
    await alice.page.getByRole('menuitem', { name: 'Edit' }).click();
    const box = own.getByLabel('Edit message');
    await box.fill(`Fixed the typo ${run}`);
    await box.press('Enter');
    const fixed = card(alice, `Fixed the typo ${run}`);
    await fixed.waitFor();
    assert.equal(await fixed.locator('.edited').isVisible(), true);
    await alice.page.reload();
    await fixed.waitFor();
    assert.equal(await card(alice, `A typo ${run}`).count(), 0, 'the edit was stored');

    await fixed.getByRole('button', { name: 'More actions' }).click();
    await alice.page.getByRole('menuitem', { name: 'Delete' }).click();
    await alice.page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await fixed.waitFor({ state: 'detached' });
    await alice.page.reload();
    await card(alice, `Sounds good ${run}`).waitFor();
    assert.equal(await card(alice, `Fixed the typo ${run}`).count(), 0, 'the deletion was stored');
});

test('a saved view keeps its filter and counts its unread messages live', async () => {
    await open(bob, 'quenlix-topic.htm?app=general');
    const filter = bob.page.getByLabel('Filter by #tag, @mention or from:author');
    await filter.fill(`#release-${run}`);
    await filter.press('Enter');
    await card(bob, `release-${run}`).waitFor();
    await bob.page.getByRole('button', { name: 'Save view' }).click();
    const name = bob.page.getByRole('dialog').getByLabel('Name of the view');
    await name.fill(`Release ${run}`);
    await name.press('Enter');
    const view = bob.page.locator('.view', { hasText: `Release ${run}` });
    await view.waitFor();

    await bob.page.locator('.view', { hasText: 'All discussions' }).click();
    await open(alice, 'quenlix-topic.htm?app=general');
    await post(alice, 'Start a discussion in general', `Second round for #release-${run}`);
    await post(alice, 'Start a discussion in general', `Off topic ${run}`);
    await until(async () => (await view.locator('.view-count').textContent()) === '1', 'the view\'s unread count');

    await view.click();
    await card(bob, `Second round for #release-${run}`).waitFor();
    assert.equal(await card(bob, `Off topic ${run}`).count(), 0, 'the view filters');
    // The view survives a reload, with its count.
    await bob.page.reload();
    await card(bob, `Second round for #release-${run}`).waitFor();
    await until(async () => (await view.locator('.view-count').textContent()) === '1', 'the count after a reload');
    assert.equal(await bob.page.locator('.view.active').textContent(), `Release ${run}1`);
});

test('the read-only page offers no posting but shows posts live', async () => {
    await bob.page.goto(`${stack.origin}/`);
    await bob.page.getByRole('link', { name: 'news (read only)' }).click();
    await bob.page.waitForURL(/quenlix-topic~readonly\.htm\?app=news~readonly/);
    await bob.page.locator('#list[aria-busy="false"]').waitFor({ state: 'attached' });
    assert.equal(await bob.page.getByRole('textbox', { name: /Start a discussion/ }).count(), 0);

    await open(alice, 'quenlix-topic.htm?app=news');
    await post(alice, 'Start a discussion in news', `News of the day ${run}`);
    const news = card(bob, `News of the day ${run}`);
    await news.waitFor();
    await news.locator('.message-text').click();
    await bob.page.waitForURL(/quenlix-discussion\.htm/);
    await card(bob, `News of the day ${run}`).waitFor();
    assert.equal(await bob.page.getByRole('button', { name: 'Reply' }).count(), 0);
    assert.equal(await bob.page.getByRole('textbox').count(), 0);
});

test('older discussions are read as the list is scrolled to its end', async () => {
    await open(alice, 'quenlix-topic.htm?app=news');
    for (let i = 0; i < 31; i++) await post(alice, 'Start a discussion in news', `Bulletin ${i} ${run}`);
    await open(alice, 'quenlix-topic.htm?app=news');
    const entries = alice.page.locator('li.message');
    assert.equal(await entries.count(), 30, 'one page at first');
    assert.equal(await card(alice, `Bulletin 0 ${run}`).count(), 0);
    await alice.page.locator('#more').scrollIntoViewIfNeeded();
    await card(alice, `Bulletin 0 ${run}`).waitFor();
    assert.ok(await entries.count() > 30);
});

test('a lost connection is shown, comes back, and what came meanwhile is read', async () => {
    // Bob's network, as far as his websocket goes: cut on demand, and refusing while cut.
    let cut = false;
    const sockets = [];
    await bob.page.routeWebSocket(url => new URL(url).pathname === stack.webPath, ws => {
        if (cut) return ws.close();
        ws.connectToServer();
        sockets.push(ws);
    });
    await open(bob, 'quenlix-topic.htm?app=general');
    await open(alice, 'quenlix-topic.htm?app=general');
    cut = true;
    for (const ws of sockets.splice(0)) await ws.close();
    const banner = bob.page.locator('.banner');
    await until(async () => /Connection lost/.test(await banner.textContent()), 'the banner');
    await post(alice, 'Start a discussion in general', `While you were away ${run}`);
    cut = false;
    await bob.page.getByRole('button', { name: 'Reconnect now' }).click();
    await card(bob, `While you were away ${run}`).waitFor();
    await banner.waitFor({ state: 'hidden' });
});

test('readable at 320 px in the dark scheme, and usable with the keyboard', async () => {
    const phone = await userPage(browser, users.alice, { viewport: { width: 320, height: 640 }, colorScheme: 'dark' });
    try {
        await open(phone, 'quenlix-topic.htm?app=general');
        await card(phone, `release-${run}`).first().waitFor();
        const width = await phone.page.evaluate(() => document.documentElement.scrollWidth);
        await screenshot(phone.page, 'topic-320-dark');
        assert.ok(width <= 320, `no sideways scrolling (${width} px)`);
        const background = await phone.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        assert.equal(background, 'rgb(18, 20, 25)', 'the dark scheme');

        // Tab reaches the editor; the focused element is outlined.
        await phone.page.keyboard.press('Tab');
        await phone.page.keyboard.press('Tab');
        const outline = await phone.page.evaluate(() => {
            const style = getComputedStyle(document.activeElement);
            return { tag: document.activeElement.tagName, outline: style.outlineStyle };
        });
        assert.notEqual(outline.outline, 'none', `focus is visible on ${outline.tag}`);
        phone.assertLocal();
    } finally {
        await phone.context.close();
    }
});
