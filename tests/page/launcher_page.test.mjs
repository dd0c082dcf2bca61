import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, afterEach, before, describe, test } from "node:test";

import { kRoot, posted, setState, startHarness } from "./harness.mjs";

const kGetState = '{"cmd":"get_state"}';
const kBuildId = "3f2a9c0d41be7e6a90c2d5b8e1f47a36";

let harness;
let opened = [];

before(async () => {
    harness = await startHarness();
});

after(async () => {
    await harness?.stop();
});

async function open(options) {
    const session = await harness.open(options);
    opened.push(session);
    return session;
}

// No page may reach beyond loopback or raise an error, whatever the test did.
afterEach(async () => {
    for (const { context, refused, errors } of opened) {
        await context.close();
        assert.deepEqual(refused, [], "requests outside 127.0.0.1");
        assert.deepEqual(errors, [], "page errors");
    }
    opened = [];
});

function view(page) {
    return page.evaluate(() => {
        const el = (id) => document.getElementById(id);
        const bar = el("progress");
        return {
            title: el("updateTitle").textContent,
            percent: el("percent").textContent,
            progress: bar.hasAttribute("value") ? bar.value : null,
            indeterminate: bar.matches(":indeterminate"),
            detail: el("updateDetail").textContent,
            detailTip: el("updateDetail").title,
            status: el("clientStatus").textContent,
            dot: el("clientDot").className,
            platform: el("platform").textContent,
            version: el("version").textContent,
            versionTip: el("version").title,
            play: el("play").textContent,
            playDisabled: el("play").disabled,
            repairDisabled: el("repair").disabled,
            retryShown: !el("retry").hidden && el("retry").offsetParent !== null,
        };
    });
}

const state = (fields) => ({
    phase: "checking",
    detail: "",
    platform: "Linux",
    version: "",
    done: 0,
    total: 0,
    ...fields,
});

describe("on load", () => {
    test("shows the initial texts with every control disabled and asks once for the state", async () => {
        const { page } = await open();
        assert.deepEqual(await view(page), {
            title: "Preparando cliente…",
            percent: "",
            progress: null,
            indeterminate: true,
            detail: "",
            detailTip: "",
            status: "Comprobando…",
            dot: "dot maint",
            platform: "—",
            version: "—",
            versionTip: "",
            play: "▶ Play",
            playDisabled: true,
            repairDisabled: true,
            retryShown: false,
        });
        const fields = await page.evaluate(() =>
            ["acc", "pw"].map((id) => {
                const input = document.getElementById(id);
                return [input.type, input.disabled, input.placeholder, input.autocomplete];
            }),
        );
        assert.deepEqual(fields, [
            ["text", true, "Próximamente", "off"],
            ["password", true, "Próximamente", "off"],
        ]);
        const toast = await page.evaluate(() => {
            const t = document.getElementById("toast");
            return [t.textContent, t.classList.contains("show"), getComputedStyle(t).opacity];
        });
        assert.deepEqual(toast, ["", false, "0"]);
        assert.deepEqual(await posted(page), [kGetState]);
    });

    test("a reload asks for the state again", async () => {
        const { page } = await open();
        await page.reload();
        assert.deepEqual(await posted(page), [kGetState]);
    });

    test("every embedded font face decodes", async () => {
        const { page } = await open();
        const faces = await page.evaluate(async () => {
            const all = [...document.fonts];
            await Promise.allSettled(all.map((face) => face.load()));
            return all.map((face) => `${face.family} ${face.weight} ${face.status}`).sort();
        });
        assert.deepEqual(faces, [
            "Cinzel 600 loaded",
            "Cinzel 700 loaded",
            "Inter 400 loaded",
            "Inter 500 loaded",
            "Inter 600 loaded",
            "Rajdhani 500 loaded",
            "Rajdhani 600 loaded",
            "Rajdhani 700 loaded",
        ]);
    });
});

describe("__setState", () => {
    // phase, title, status, dot, Play text, Play enabled, repair enabled, retry shown
    const phases = [
        ["checking", "Buscando actualizaciones…", "Actualizando…", "busy", "▶ Play", false, false, false],
        ["downloading", "Descargando actualización…", "Actualizando…", "busy", "▶ Play", false, false, false],
        ["installing", "Instalando actualización…", "Actualizando…", "busy", "▶ Play", false, false, false],
        ["ready", "Listo para jugar", "Listo para jugar", "ok", "▶ Play", true, true, false],
        ["error", "No se pudo actualizar", "Requiere atención", "full", "▶ Play", false, true, true],
        ["running", "Juego en ejecución", "En ejecución", "busy", "En ejecución", false, false, false],
        ["missing", "Cliente no encontrado", "Sin instalar", "maint", "▶ Play", false, true, true],
        ["paused", "Preparando cliente…", "Sin instalar", "maint", "▶ Play", false, true, false],
        ["Ready", "Preparando cliente…", "Sin instalar", "maint", "▶ Play", false, true, false],
    ];

    test("shows each phase's title, status, dot and controls", async () => {
        const { page } = await open();
        for (const [phase, title, status, dot, play, playEnabled, repairEnabled, retryShown] of phases) {
            await setState(page, state({ phase }));
            const shown = await view(page);
            assert.deepEqual(
                {
                    title: shown.title,
                    status: shown.status,
                    dot: shown.dot,
                    play: shown.play,
                    playDisabled: shown.playDisabled,
                    repairDisabled: shown.repairDisabled,
                    retryShown: shown.retryShown,
                },
                {
                    title,
                    status,
                    dot: `dot ${dot}`,
                    play,
                    playDisabled: !playEnabled,
                    repairDisabled: !repairEnabled,
                    retryShown,
                },
                phase,
            );
        }
    });

    test("shows the detail, platform and version, shortening only a lowercase build id", async () => {
        const { page } = await open();
        // detail, platform, version -> version shown, platform shown
        const cases = [
            [kBuildId, "3f2a9c0d41be", "Linux"],
            [kBuildId.toUpperCase(), kBuildId.toUpperCase(), "Linux"],
            [kBuildId.slice(0, 31), kBuildId.slice(0, 31), "Linux"],
            [`${kBuildId}0`, `${kBuildId}0`, "Linux"],
            ["1.4.2", "1.4.2", "Windows"],
            ["Local", "Local", "Linux"],
            ["", "—", ""],
        ];
        for (const [version, shownVersion, platform] of cases) {
            const detail = `Detalle de ${version || "nada"}`;
            await setState(page, state({ phase: "ready", detail, platform, version }));
            const shown = await view(page);
            assert.deepEqual(
                [shown.version, shown.versionTip, shown.platform, shown.detail, shown.detailTip],
                [shownVersion, version, platform || "—", detail, detail],
                version,
            );
        }
        await setState(page, state({ detail: "" }));
        const cleared = await view(page);
        assert.deepEqual([cleared.detail, cleared.detailTip], ["", ""]);
    });

    test("keeps a long detail on one line, except a failure's, which wraps onto three at most", async () => {
        const { page } = await open();
        const detail = "Descargando archivos · Tandril_Data/StreamingAssets/aa/StandaloneWindows64/".repeat(4);
        const failure =
            "No se puede conectar con el servidor de actualizaciones. Comprueba tu conexión a Internet y " +
            "vuelve a intentarlo. (Failed to connect to 127.0.0.1 port 18099 after 0 ms: Couldn't connect to server)";
        const measure = () =>
            page.evaluate(() => {
                const d = document.getElementById("updateDetail");
                return {
                    height: d.clientHeight,
                    clippedAcross: d.scrollWidth > d.clientWidth,
                    clippedBelow: d.scrollHeight > d.clientHeight,
                    tip: d.title,
                };
            });
        await setState(page, state({ phase: "downloading", detail, done: 1, total: 2 }));
        assert.deepEqual(await measure(), { height: 15, clippedAcross: true, clippedBelow: false, tip: detail });
        await setState(page, state({ phase: "error", detail: failure }));
        assert.deepEqual(await measure(), { height: 45, clippedAcross: false, clippedBelow: false, tip: failure });
        // Longer than three lines, it scrolls rather than pushing the layout.
        await setState(page, state({ phase: "error", detail: failure.repeat(3) }));
        const long = await measure();
        assert.deepEqual([long.height, long.clippedAcross, long.clippedBelow], [45, false, true]);
    });

    test("names a first installation and a client folder held by the game or another update", async () => {
        const { page } = await open();
        // phase, first_install, lock_held -> title
        const cases = [
            ["downloading", true, false, "Instalando Tandril…"],
            ["downloading", false, false, "Descargando actualización…"],
            ["installing", true, false, "Instalando actualización…"],
            ["error", false, true, "Tandril está abierto o se está actualizando"],
            ["error", false, false, "No se pudo actualizar"],
            ["ready", true, true, "Listo para jugar"],
        ];
        for (const [phase, first_install, lock_held, title] of cases) {
            await setState(page, state({ phase, first_install, lock_held }));
            assert.equal((await view(page)).title, title, `${phase} ${first_install} ${lock_held}`);
        }
    });

    test("shows sizes, speed and time left from the pushed counts over the last seconds", async () => {
        const { page } = await open({ clock: true });
        const MB = 1e6;
        // milliseconds since the previous push, phase, done, total -> transfer line
        const steps = [
            [0, "downloading", 0, 250 * MB, ""],
            [500, "downloading", 4 * MB, 250 * MB, ""],
            [500, "downloading", 8.1 * MB, 250 * MB, "8,1 MB de 250 MB · 8,1 MB/s · 0:30 restantes"],
            [1000, "downloading", 16.2 * MB, 250 * MB, "16,2 MB de 250 MB · 8,1 MB/s · 0:29 restantes"],
            [1000, "downloading", 24.3 * MB, 250 * MB, "24,3 MB de 250 MB · 8,1 MB/s · 0:28 restantes"],
            [1000, "downloading", 32.4 * MB, 250 * MB, "32,4 MB de 250 MB · 8,1 MB/s · 0:27 restantes"],
            [1000, "downloading", 40.5 * MB, 250 * MB, "40,5 MB de 250 MB · 8,1 MB/s · 0:26 restantes"],
            [1000, "downloading", 48.6 * MB, 250 * MB, "48,6 MB de 250 MB · 8,1 MB/s · 0:25 restantes"],
            // The rate falls to 2 MB/s; five seconds on, the window holds only the slow part.
            [1000, "downloading", 50.6 * MB, 250 * MB, "50,6 MB de 250 MB · 6,9 MB/s · 0:29 restantes"],
            [1000, "downloading", 52.6 * MB, 250 * MB, "52,6 MB de 250 MB · 5,7 MB/s · 0:35 restantes"],
            [1000, "downloading", 54.6 * MB, 250 * MB, "54,6 MB de 250 MB · 4,4 MB/s · 0:45 restantes"],
            [1000, "downloading", 56.6 * MB, 250 * MB, "56,6 MB de 250 MB · 3,2 MB/s · 1:01 restantes"],
            [1000, "downloading", 58.6 * MB, 250 * MB, "58,6 MB de 250 MB · 2 MB/s · 1:36 restantes"],
            // Nothing arrives for the whole window: no rate to tell.
            [5000, "downloading", 58.6 * MB, 250 * MB, ""],
            // Other phases show no transfer, and the next download starts its own measure.
            [1000, "installing", 250 * MB, 250 * MB, ""],
            [1000, "downloading", 0, 4e9, ""],
            [1500, "downloading", 1.5e6, 4e9, "1,5 MB de 4 GB · 1 MB/s · 1:06:39 restantes"],
            // A smaller count than before is a new download too.
            [1000, "downloading", 0.5e6, 4e9, ""],
            [2000, "downloading", 900e6, 4e9, "900 MB de 4 GB · 450 MB/s · 0:07 restantes"],
        ];
        for (const [wait, phase, done, total, expected] of steps) {
            if (wait) await page.clock.runFor(wait);
            await setState(page, state({ phase, done, total }));
            const line = await page.evaluate(() => document.getElementById("transfer").textContent);
            assert.equal(line, expected, `${phase} ${done}/${total}`);
        }
    });

    test("shows progress as a whole percentage, full when ready or running, indeterminate otherwise", async () => {
        const { page } = await open();
        // phase, done, total -> bar value (null: indeterminate), percent text
        const cases = [
            ["downloading", 50, 200, 25, "25%"],
            ["downloading", 1, 3, 33, "33%"],
            ["downloading", 999, 1000, 99, "99%"],
            ["installing", 7, 7, 100, "100%"],
            ["downloading", 500, 100, 100, "100%"],
            ["downloading", 0, 734003200, 0, "0%"],
            ["downloading", 4611686018427387904, 9223372036854775807, 50, "50%"],
            ["checking", 0, 0, null, ""],
            ["ready", 0, 0, 100, ""],
            ["running", 3, 0, 100, ""],
            ["error", 0, 0, null, ""],
            ["missing", 0, 0, null, ""],
            ["ready", 12, 48, 25, "25%"],
        ];
        for (const [phase, done, total, value, percent] of cases) {
            await setState(page, state({ phase, done, total }));
            const shown = await view(page);
            assert.deepEqual(
                [shown.progress, shown.indeterminate, shown.percent],
                [value, value === null, percent],
                `${phase} ${done}/${total}`,
            );
        }
    });

    test("accepts a state with missing members", async () => {
        const { page } = await open();
        await setState(page, { phase: "ready" });
        const shown = await view(page);
        assert.deepEqual(
            [shown.title, shown.detail, shown.platform, shown.version, shown.progress, shown.playDisabled],
            ["Listo para jugar", "", "—", "—", 100, false],
        );
    });
});

describe("__showDisabled", () => {
    const toast = (page) =>
        page.evaluate(() => {
            const t = document.getElementById("toast");
            return t.classList.contains("show") ? t.textContent : null;
        });
    const kNotice = "El inicio de sesión está deshabilitado por el momento.";

    test("shows the notice for 3000 ms, restarted by a second call", async () => {
        const { page } = await open({ clock: true });
        await page.evaluate(() => window.__showDisabled());
        assert.equal(await toast(page), kNotice);
        await page.clock.runFor(2999);
        assert.equal(await toast(page), kNotice);
        await page.clock.runFor(1);
        assert.equal(await toast(page), null);

        await page.evaluate(() => window.__showDisabled());
        await page.clock.runFor(2000);
        await page.evaluate(() => window.__showDisabled());
        await page.clock.runFor(2999);
        assert.equal(await toast(page), kNotice);
        await page.clock.runFor(1);
        assert.equal(await toast(page), null);
        assert.deepEqual(await posted(page), [kGetState]);
    });

    test("the toast never takes the mouse", async () => {
        const { page } = await open();
        await page.evaluate(() => window.__showDisabled());
        const hit = await page.evaluate(() => {
            const box = document.getElementById("toast").getBoundingClientRect();
            const x = box.left + box.width / 2;
            const y = box.top + box.height / 2;
            return document.elementFromPoint(x, y).id;
        });
        assert.notEqual(hit, "toast");
    });
});

describe("commands", () => {
    test("the buttons post their commands", async () => {
        const { page } = await open();
        await setState(page, state({ phase: "ready" }));
        await page.click("#play");
        await page.click("#repair");
        await setState(page, state({ phase: "error", detail: "Sin conexión" }));
        await page.click("#retry");
        await page.click("button[title=Minimizar]");
        await page.click("button[title=Cerrar]");
        assert.deepEqual(await posted(page), [
            kGetState,
            '{"cmd":"launch"}',
            '{"cmd":"repair"}',
            '{"cmd":"check_update"}',
            '{"cmd":"minimize"}',
            '{"cmd":"close"}',
        ]);
    });

    test("pressing the primary button on the title bar posts drag, except on its buttons", async () => {
        const { page } = await open();
        const press = async (x, y, button = "left") => {
            await page.mouse.move(x, y);
            await page.mouse.down({ button });
            await page.mouse.up({ button });
        };
        const centre = (selector) =>
            page.$eval(selector, (node) => {
                const box = node.getBoundingClientRect();
                return [box.left + box.width / 2, box.top + box.height / 2];
            });

        await press(...(await centre(".mark")));
        await press(400, 27);
        await press(400, 27, "right");
        await press(400, 27, "middle");
        await press(...(await centre("button[title=Minimizar]")));
        await press(...(await centre("button[title=Cerrar]")));
        await press(...(await centre(".links button")));
        await press(500, 300);
        assert.deepEqual(await posted(page), [
            kGetState,
            '{"cmd":"drag"}',
            '{"cmd":"drag"}',
            '{"cmd":"minimize"}',
            '{"cmd":"close"}',
        ]);
    });

    test("without window.ipc the page works and posts nothing", async () => {
        const { page } = await open({ ipc: false });
        assert.equal(await page.evaluate(() => typeof window.ipc), "undefined");
        await setState(page, state({ phase: "ready" }));
        await page.click("#play");
        await page.click("#repair");
        await page.click("button[title=Cerrar]");
        await page.mouse.move(400, 27);
        await page.mouse.down();
        await page.mouse.up();
        assert.equal((await view(page)).title, "Listo para jugar");
        // afterEach fails the test on any page error.
    });
});

describe("frame", () => {
    test("is cut to the window's octagon with an even metal rim, under a tassel that ignores the mouse", async () => {
        const { page } = await open();
        const hits = await page.evaluate(() => {
            const what = (x, y) => {
                const node = document.elementFromPoint(x, y);
                if (!node || node === document.documentElement || node === document.body) return "outside";
                if (node.classList.contains("frame")) return "rim";
                return node.closest(".surface") ? "surface" : node.className;
            };
            const w = innerWidth;
            const h = innerHeight;
            // The diagonal x + y = 22 bounds the window; the surface starts about 5.7 px further in.
            const corners = [
                [(x, y) => [x, y]],
                [(x, y) => [w - 1 - x, y]],
                [(x, y) => [x, h - 1 - y]],
                [(x, y) => [w - 1 - x, h - 1 - y]],
            ];
            return corners.map(([at]) => [what(...at(9, 9)), what(...at(12, 12)), what(...at(16, 16))]);
        });
        assert.deepEqual(hits, Array(4).fill(["outside", "rim", "surface"]));

        const tassel = await page.evaluate(() => {
            const box = document.querySelector(".tassel").getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + 60);
            const mark = document.querySelector(".mark").getBoundingClientRect();
            return {
                left: Math.round(box.left),
                width: Math.round(box.width),
                takesMouse: hit.closest(".tassel") !== null,
                clearOfMark: mark.right < box.left,
            };
        });
        assert.deepEqual(tassel, { left: 242, width: 26, takesMouse: false, clearOfMark: true });
    });

    test("fits the 1060 x 740 window, each region holding its content, long texts included", async () => {
        const { page } = await open();
        await setState(
            page,
            state({ phase: "error", detail: "x".repeat(500), platform: "p".repeat(80), version: "v".repeat(80) }),
        );
        const layout = await page.evaluate(() => {
            const spills = [];
            for (const selector of [".titlebar", ".rail.left", ".center", ".rail.right", ".news", ".banner", ".legal"]) {
                const area = document.querySelector(selector).getBoundingClientRect();
                for (const node of document.querySelector(selector).querySelectorAll("*")) {
                    if (node.closest("svg")) continue;
                    const box = node.getBoundingClientRect();
                    if (box.width === 0 && box.height === 0) continue;
                    if (box.left < area.left - 1 || box.right > area.right + 1 ||
                        box.top < area.top - 1 || box.bottom > area.bottom + 1) {
                        spills.push(`${selector}: ${node.tagName} ${node.id || node.className}`);
                    }
                }
            }
            const rows = [...document.querySelector(".surface").children].map((row) =>
                Math.round(row.getBoundingClientRect().height),
            );
            const columns = [...document.querySelector(".main").children].map((column) =>
                Math.round(column.getBoundingClientRect().width),
            );
            const root = document.documentElement;
            return { spills, rows, columns, page: [root.scrollWidth, root.scrollHeight] };
        });
        assert.deepEqual(layout, {
            spills: [],
            rows: [54, 432, 210, 36],
            columns: [232, 650, 170],
            page: [1060, 740],
        });
    });

    test("labels the centered panel, not its column, as the access to the game", async () => {
        const { page } = await open();
        const panel = await page.evaluate(() => {
            const labelled = [...document.querySelectorAll('[aria-label="Acceso al juego"]')];
            const box = labelled[0].getBoundingClientRect();
            const column = document.querySelector(".center").getBoundingClientRect();
            return {
                count: labelled.length,
                holdsPlay: labelled[0].contains(document.getElementById("play")),
                width: Math.round(box.width),
                margins: [Math.round(box.left - column.left), Math.round(column.right - box.right)],
            };
        });
        assert.deepEqual(panel, { count: 1, holdsPlay: true, width: 420, margins: [115, 115] });
    });

    test("switches every transition off when the user prefers reduced motion", async () => {
        const { page } = await open({ reducedMotion: "reduce" });
        await setState(page, state({ phase: "checking" }));
        const timings = await page.evaluate(() => {
            const style = (selector) => getComputedStyle(document.querySelector(selector));
            return [
                style("#toast").transitionDuration,
                style("#acc").transitionDuration,
                style("#clientDot").animationName,
            ];
        });
        assert.deepEqual(timings, ["0s", "0s", "none"]);
    });
});

describe("screenshots", () => {
    const kShots = path.join(kRoot, "test-results");

    test("ready and downloading", async () => {
        mkdirSync(kShots, { recursive: true });
        const { page } = await open();
        await setState(
            page,
            state({ phase: "ready", detail: "Cliente actualizado", version: kBuildId }),
        );
        await page.screenshot({ path: path.join(kShots, "launcher-ready.png"), animations: "disabled" });
        await setState(
            page,
            state({
                phase: "downloading",
                detail: "Descargando archivos · Tandril_Data/sharedassets3.assets",
                version: kBuildId,
                done: 318767104,
                total: 734003200,
            }),
        );
        await page.screenshot({ path: path.join(kShots, "launcher-downloading.png"), animations: "disabled" });
    });
});
