// What the browser tests share: the stack that scripts/test started (its
// address, the demo users of the stand-in platform and where screenshots go
// come from the environment), Debian's Chromium driven by playwright-core,
// users logged in through the platform's own login page, and a guard that
// no request of a page leaves this machine.
//
//   const browser = await launch();
//   const alice = await userPage(browser, users.alice);   // logged in, own context
//   await alice.page.goto(appUrl('quenlix-topic.htm?app=general'));
//   ...
//   alice.assertLocal();
//   await browser.close();

import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

function required(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run the suite through scripts/test`);
    return value;
}

export const stack = {
    // http://127.0.0.1:PORT, the platform's own page at "/".
    get origin() { return required('MESSAGES_BROWSER_ORIGIN'); },
    // The app's web path, e.g. /messages.
    get webPath() { return required('MESSAGES_BROWSER_WEB_PATH'); },
    // Screenshots are kept here (in the build folder, not the checkout's sources).
    get artifacts() { return required('MESSAGES_BROWSER_ARTIFACTS'); },
};

// The platform's demo users by SIP name, { sip, dn, password, apps }, from the
// lines "SIP<tab>DISPLAY NAME<tab>PASSWORD<tab>APP,APP" of stack_demo_users.
export const users = new Proxy({}, {
    get(cache, sip) {
        if (!cache.list) {
            cache.list = readFileSync(required('MESSAGES_BROWSER_USERS'), 'utf8').split('\n').filter(Boolean)
                .map(line => {
                    const [name, dn, password, apps] = line.split('\t');
                    return { sip: name, dn, password, apps: apps.split(',') };
                });
        }
        return cache.list.find(user => user.sip === sip);
    },
});

export function appUrl(path) {
    return `${stack.origin}${stack.webPath}/${path}`;
}

// The longest any single wait takes before a test fails.
export const deadline = 15000;

// Debian's Chromium, headless, quiet: no sandbox (tests run as root), no GPU,
// no QUIC, none of its own traffic to the internet. Playwright gives every
// launch a new empty profile (--user-data-dir in a fresh temporary folder)
// and removes it on close.
export function launch() {
    return chromium.launch({
        executablePath: process.env.MESSAGES_BROWSER_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        chromiumSandbox: false,
        timeout: 60000,
        args: [
            '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
        ],
    });
}

// A browser context of its own for `user` (cookies apart from every other),
// logged in through the platform's login page. `requests` collects every URL
// its pages asked for; assertLocal() fails on one that left this machine,
// assertClean() also on errors in the pages.
export async function userPage(browser, user, { viewport = { width: 1280, height: 900 }, colorScheme = 'light' } = {}) {
    const context = await browser.newContext({ viewport, colorScheme, locale: 'en-US' });
    context.setDefaultTimeout(deadline);
    const requests = [];
    context.on('request', request => requests.push(request.url()));
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', error => problems.push(`page error: ${error.message}`));
    page.on('console', message => {
        if (message.type() === 'error' && !/^Failed to load resource/.test(message.text()))
            problems.push(`console: ${message.text()}`);
    });
    page.on('response', response => {
        if (response.status() >= 400) problems.push(`${response.status()} for ${response.url()}`);
    });
    await page.goto(`${stack.origin}/`);
    await page.getByLabel('User name').fill(user.sip);
    await page.getByLabel('Password').fill(user.password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Apps' }).waitFor();
    return {
        user,
        context,
        page,
        requests,
        problems,
        // No request left the machine, and the pages had no errors (the
        // platform's page asks who is logged in before the login: its 401 is
        // expected). A test that provokes a failure takes its traces out of
        // `problems` itself.
        assertClean() {
            this.assertLocal();
            const unexpected = problems.filter(p => !/^401 for .*\/platform\/me$/.test(p));
            if (unexpected.length) throw new Error(`${user.sip}: errors in the pages: ${unexpected.join('; ')}`);
        },
        assertLocal() {
            const away = requests.filter(url => {
                const { protocol, hostname } = new URL(url);
                return !['data:', 'blob:'].includes(protocol) && hostname !== '127.0.0.1' && hostname !== 'localhost';
            });
            if (away.length) throw new Error(`requests left the machine: ${away.join(', ')}`);
        },
    };
}

export function screenshot(page, name) {
    mkdirSync(stack.artifacts, { recursive: true });
    return page.screenshot({ path: join(stack.artifacts, `${name}.png`), fullPage: true });
}

// ---- steps of the tests ----

// Polls `check` (a function returning a value or a promise of one) until it
// gives something truthy; fails with `what` after the deadline.
export async function until(check, what, ms = deadline) {
    const end = Date.now() + ms;
    let last;
    for (;;) {
        try {
            last = await check();
            if (last) return last;
        } catch (error) {
            last = error;
        }
        if (Date.now() > end) throw new Error(`waited in vain for ${what} (last: ${last})`);
        await new Promise(resolve => setTimeout(resolve, 100));
    }
}

export function card(user, text) {
    return user.page.locator('li.message', { hasText: text });
}

export async function unreadTitle(user) {
    const match = /^\((\d+)\) /.exec(await user.page.title());
    return match ? Number(match[1]) : 0;
}

// Opens a page of the app and waits until it is logged in and has read its list.
export async function open(user, path) {
    await user.page.goto(appUrl(path));
    await user.page.locator('#list[aria-busy="false"], .thread').first().waitFor({ state: 'attached' });
    await until(() => user.page.evaluate(() => document.querySelector('.banner') &&
        document.querySelector('.banner').hidden), 'the connection');
}

export async function post(user, label, text) {
    const box = user.page.getByRole('textbox', { name: label, exact: true });
    await box.fill(text);
    await box.press('Enter');
    await until(async () => (await box.inputValue()) === '', `${label}: "${text}" sent`);
}
