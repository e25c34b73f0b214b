// Writes layered menu PSD files with ag-psd's writer, as a designer's tool would, for the tests
// and the benchmark.
// Usage: node make_menu_psd.js small OUT.psd      a 720x480 two-page menu with designer habits
//        node make_menu_psd.js bench OUT.psd      a 1920x1080 page of 20 buttons in 3 states
//        node make_menu_psd.js play OUT.psd       a 1920x1080 page of 3 buttons in a row
// (The README demo's menus, with labels and glows, are drawn by make_demo_menus.py.)
'use strict';
const fs = require('fs');
const ag = require('ag-psd');

ag.initializeCanvas(
    () => { throw new Error('no canvas here'); },
    (width, height) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }));

// A layer of width x height at (left, top) drawn by pixel(x, y) -> [r, g, b, a].
function layer(name, left, top, width, height, pixel, extra = {}) {
    const data = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; ++y)
        for (let x = 0; x < width; ++x)
            data.set(pixel(x, y), (y * width + x) * 4);
    return { name, left, top, right: left + width, bottom: top + height,
             imageData: { width, height, data }, ...extra };
}

// A rounded button face: an outlined box with a soft edge, in the colour given.
function face(width, height, [r, g, b]) {
    return (x, y) => {
        const edge = Math.min(x, y, width - 1 - x, height - 1 - y);
        if (edge < 2) return [255, 255, 255, 255];
        if (edge < 4) return [r, g, b, 128];
        return [r, g, b, 255];
    };
}

function group(name, children, extra = {}) {
    // ag-psd lists children bottom first; we write them top first like a layers panel.
    return { name, opened: true, children: children.slice().reverse(), ...extra };
}

// options.selected and options.activated colour those states (by default a lighter colour and
// white).
function button(name, left, top, width, height, colour, options = {}) {
    const lighter = options.selected || colour.map((c) => Math.min(255, c + 90));
    const pressed = options.activated || [255, 255, 255];
    const states = [
        layer('A:pressed', left, top, width, height, face(width, height, pressed),
              { hidden: true }),
        layer('S:selected', left, top, width, height, face(width, height, lighter),
              { hidden: options.hideSelected !== false }),
        layer('N:normal', left, top, width, height, face(width, height, colour)),
    ];
    if (options.glow)
        states.splice(1, 0, layer('S:glow', left - 4, top - 4, width + 8, height + 8,
                                  () => [255, 255, 160, 255], { opacity: 0.5, hidden: true }));
    if (options.artwork)
        states.push(group('Label art', [layer('Shadow', left + 3, top + 3, width, height,
                                              () => [0, 0, 0, 96])]));
    return group('B:' + name, states);
}

function small() {
    const w = 720, h = 480;
    return {
        width: w, height: h,
        children: [
            group('IG:Top menu', [
                group('DS:Main', [
                    group('P:Main: Start page', [
                        group('Grid guides', [layer('guide', 0, 240, w, 1, () => [0, 255, 255, 255])],
                              { hidden: true }),
                        group('BOG:play', [button('New Version', 80, 380, 160, 48, [200, 40, 40],
                                                  { glow: true, artwork: true })]),
                        group('BOG:extras', [button('Page', 280, 380, 160, 48, [40, 160, 40])]),
                        group('BOG:setup', [button('Audio', 480, 380, 160, 48, [40, 40, 200])]),
                    ]),
                    group('P:Audio', [
                        group('BOG:', [button('Back', 80, 80, 120, 40, [120, 120, 40])]),
                        group('BOG:', [button('Audio', 80, 160, 120, 40, [40, 120, 120])]),
                    ]),
                ]),
                layer('Title', 40, 20, 300, 40, () => [240, 240, 240, 255]),
            ]),
            layer('Background', 0, 0, w, h, (x, y) => [20, 20, 20 + (y >> 4), 255]),
        ],
    };
}

function bench() {
    const w = 1920, h = 1080, buttons = [];
    for (let i = 0; i < 20; ++i) {
        const col = i % 5, row = Math.floor(i / 5);
        buttons.push(group(`BOG:${i}`, [button(`Button ${i}`, 160 + col * 330, 200 + row * 200,
                                              280, 120, [40 + i * 10, 200 - i * 8, 90 + (i % 3) * 50])]));
    }
    return {
        width: w, height: h,
        children: [group('IG:Bench', [group('DS:Set', [group('P:Page', buttons)])]),
                   layer('Background', 0, 0, w, h, (x, y) => [x >> 3, y >> 3, 60, 255])],
    };
}

// Three buttons in a row over a 1920x1080 page, for playing in a player library.
function play() {
    return {
        width: 1920, height: 1080,
        children: [group('IG:Play', [group('DS:Set', [group('P:Only', [
            group('BOG:a', [button('Left', 400, 800, 200, 64, [40, 60, 200], { hideSelected: true })]),
            group('BOG:b', [button('Middle', 800, 800, 200, 64, [40, 160, 40])]),
            group('BOG:c', [button('Right', 1200, 800, 200, 64, [160, 40, 160])])])])])],
    };
}

const [kind, out] = process.argv.slice(2);
const make = { small, bench, play }[kind];
if (!make || !out) {
    console.error('usage: node make_menu_psd.js small|bench|play OUT.psd');
    process.exit(2);
}
fs.writeFileSync(out, ag.writePsdBuffer(make(), { generateThumbnail: false, noBackground: false }));
