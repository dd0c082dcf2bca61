// Builds the launcher page as the program ships it: the web fonts from the pinned npm
// packages go into the page as data URIs, so the page needs no network and the program
// reads no file at run time. Writes the page itself and, for the build, a C++ source
// that holds it.
//
//   node cmake/inline_page.mjs --page assets/launcher.html --modules node_modules \
//        --html build/launcher.html [--cpp build/launcher_page.cpp]
//   node cmake/inline_page.mjs --modules node_modules --list-inputs
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const kFontMarker = "/*@FONTS@*/";

// Latin subsets only: the page's texts are Spanish.
export const kFonts = [
    { pkg: "@fontsource/cinzel", id: "cinzel", family: "Cinzel", weights: [600, 700] },
    { pkg: "@fontsource/inter", id: "inter", family: "Inter", weights: [400, 500, 600] },
    { pkg: "@fontsource/rajdhani", id: "rajdhani", family: "Rajdhani", weights: [500, 600, 700] },
];

function faceFiles(modulesDir, font, weight) {
    const dir = path.join(modulesDir, font.pkg);
    return {
        css: path.join(dir, `${weight}.css`),
        woff2: path.join(dir, "files", `${font.id}-latin-${weight}-normal.woff2`),
    };
}

export function fontInputs(modulesDir) {
    return kFonts.flatMap((font) =>
        font.weights.flatMap((weight) => Object.values(faceFiles(modulesDir, font, weight))),
    );
}

// The package's own stylesheet knows which code points its Latin file covers.
function latinUnicodeRange(cssText, font, weight, cssPath) {
    const start = cssText.indexOf(`/* ${font.id}-latin-${weight}-normal */`);
    const end = start < 0 ? -1 : cssText.indexOf("}", start);
    const range = end < 0 ? null : /unicode-range:\s*([^;]+);/.exec(cssText.slice(start, end));
    if (!range) {
        throw new Error(`no Latin unicode-range for ${font.family} ${weight} in ${cssPath}`);
    }
    return range[1].trim();
}

export function fontFaceRules(modulesDir) {
    const rules = [];
    for (const font of kFonts) {
        for (const weight of font.weights) {
            const files = faceFiles(modulesDir, font, weight);
            const range = latinUnicodeRange(readFileSync(files.css, "utf8"), font, weight, files.css);
            const data = readFileSync(files.woff2).toString("base64");
            rules.push(
                `@font-face{font-family:"${font.family}";font-style:normal;font-weight:${weight};` +
                    `font-display:swap;src:url(data:font/woff2;base64,${data}) format("woff2");` +
                    `unicode-range:${range}}`,
            );
        }
    }
    return rules.join("\n");
}

export function inlinePage(sourceHtml, modulesDir) {
    const at = sourceHtml.indexOf(kFontMarker);
    if (at < 0 || sourceHtml.indexOf(kFontMarker, at + 1) >= 0) {
        throw new Error(`the page must hold the font marker ${kFontMarker} exactly once`);
    }
    return sourceHtml.slice(0, at) + fontFaceRules(modulesDir) + sourceHtml.slice(at + kFontMarker.length);
}

// A byte array rather than a string literal: some compilers cap the length of one literal
// far below the page's size. The trailing NUL lets C APIs take the text directly.
export function cppSource(page) {
    const bytes = Buffer.from(page, "utf8");
    const rows = [];
    for (let i = 0; i < bytes.length; i += 20) {
        rows.push(
            "    " +
                Array.from(bytes.subarray(i, i + 20), (b) => `0x${b.toString(16).padStart(2, "0")},`).join(""),
        );
    }
    return `// Generated from assets/launcher.html by cmake/inline_page.mjs. Do not edit.
#include "shell/page/launcher_page.hpp"

namespace brenmoor::shell {
namespace {

constexpr unsigned char kPage[] = {
${rows.join("\n")}
    0x00,
};

}  // namespace

std::string_view launcher_page_html() {
    return {reinterpret_cast<const char*>(kPage), sizeof kPage - 1};
}

}  // namespace brenmoor::shell
`;
}

// Written beside and renamed, so an interrupted build never leaves half a file that
// looks up to date.
function writeAtomically(file, text) {
    mkdirSync(path.dirname(file), { recursive: true });
    const temporary = `${file}.tmp`;
    writeFileSync(temporary, text);
    renameSync(temporary, file);
}

function parseArguments(argv) {
    const options = {};
    for (let i = 0; i < argv.length; i++) {
        const name = argv[i];
        if (name === "--list-inputs") {
            options.listInputs = true;
        } else if (["--page", "--modules", "--html", "--cpp"].includes(name) && i + 1 < argv.length) {
            options[name.slice(2)] = argv[++i];
        } else {
            throw new Error(`unknown argument ${name}`);
        }
    }
    if (!options.modules || (!options.listInputs && (!options.page || !options.html))) {
        throw new Error("usage: inline_page.mjs --modules DIR (--list-inputs | --page FILE --html FILE [--cpp FILE])");
    }
    return options;
}

function main(argv) {
    const options = parseArguments(argv);
    if (options.listInputs) {
        // One per line, with forward slashes, for CMake's DEPENDS.
        process.stdout.write(fontInputs(options.modules).map((p) => p.split(path.sep).join("/")).join("\n") + "\n");
        return;
    }
    const page = inlinePage(readFileSync(options.page, "utf8"), options.modules);
    writeAtomically(options.html, page);
    if (options.cpp) {
        writeAtomically(options.cpp, cppSource(page));
    }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    try {
        main(process.argv.slice(2));
    } catch (error) {
        process.stderr.write(`inline_page: ${error.message}\n`);
        process.exit(1);
    }
}
