// Shared set-up of the page tests: the page exactly as the program embeds it, served from
// 127.0.0.1, in Debian's Chromium, with every request outside loopback refused.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import { inlinePage } from "../../cmake/inline_page.mjs";

export const kRoot = fileURLToPath(new URL("../..", import.meta.url));
export const kViewport = { width: 1060, height: 740 };

// The build's own generator, so the browser loads the same bytes the program holds.
function buildPage() {
    return inlinePage(
        readFileSync(path.join(kRoot, "assets", "launcher.html"), "utf8"),
        path.join(kRoot, "node_modules"),
    );
}

function serve(body) {
    const server = createServer((request, response) => {
        if (request.url !== "/") {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(body);
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => resolve(server));
    });
}

// The same channel the launcher's web view injects before any page script, recording
// what the page posts.
function installIpcStub() {
    const posted = [];
    Object.defineProperty(window, "__posted", { value: posted });
    Object.defineProperty(window, "ipc", {
        value: Object.freeze({ postMessage: (s) => void posted.push(s) }),
    });
}

export async function startHarness() {
    const server = await serve(buildPage());
    const args = [
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    ];
    if (process.getuid?.() === 0) {
        args.push("--no-sandbox");
    }
    let browser;
    try {
        browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
    } catch (error) {
        // A listening server would keep the test process alive.
        server.close();
        throw error;
    }
    const url = `http://127.0.0.1:${server.address().port}/`;

    // Opens the page in a fresh context. Returns the page, the requests refused for leaving
    // loopback, and the page errors seen.
    async function open({ ipc = true, clock = false, reducedMotion = "no-preference" } = {}) {
        const context = await browser.newContext({ viewport: kViewport, reducedMotion });
        const refused = [];
        await context.route("**/*", (route) => {
            const target = new URL(route.request().url());
            if (target.protocol === "data:" || target.hostname === "127.0.0.1") {
                return route.continue();
            }
            refused.push(target.href);
            return route.abort("blockedbyclient");
        });
        if (ipc) {
            await context.addInitScript(installIpcStub);
        }
        const page = await context.newPage();
        const errors = [];
        page.on("pageerror", (error) => errors.push(error.message));
        page.on("console", (message) => {
            if (message.type() === "error") errors.push(message.text());
        });
        if (clock) {
            await page.clock.install();
        }
        await page.goto(url);
        await page.evaluate(() => document.fonts.ready);
        if (clock) {
            // Stops the fake clock, so only the test moves it.
            await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
        }
        return { page, context, refused, errors };
    }

    async function stop() {
        await browser.close();
        await new Promise((resolve) => server.close(resolve));
    }

    return { open, stop };
}

export const posted = (page) => page.evaluate(() => [...window.__posted]);
export const setState = (page, state) => page.evaluate((s) => window.__setState(s), state);
