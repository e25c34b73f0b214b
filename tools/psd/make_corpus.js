// Writes PSD files with ag-psd's writer from scenes that make_corpus.py and make_warnings.py draw
// (scene_for_ag_psd.py): a JSON layer tree, top first, with raw RGBA pixel files beside it.
// Layer properties the scene carries pass to ag-psd as they are (opacity, blendMode, clipping,
// fillOpacity, mask, effects, vectorMask, text, placedLayer ...); ag-psd chooses the channel
// coding itself (PackBits for 8-bit layers, ZIP with prediction for 16-bit ones, which it stores
// in an 'Lr16' block as Photoshop does).
// Usage: node make_corpus.js SCENE_FOLDER...
'use strict';
const fs = require('fs');
const path = require('path');
const ag = require('ag-psd');

ag.initializeCanvas(
    () => { throw new Error('no canvas here'); },
    (width, height) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }));

function readPixels(folder, file, width, height, bits) {
    const bytes = fs.readFileSync(path.join(folder, file));
    const count = width * height * 4;
    if (bits === 8) {
        if (bytes.length !== count) throw new Error(`${file}: ${bytes.length} bytes`);
        return { width, height, data: new Uint8ClampedArray(bytes) };
    }
    if (bytes.length !== count * 2) throw new Error(`${file}: ${bytes.length} bytes`);
    const data = new Uint16Array(count);
    for (let i = 0; i < count; ++i) data[i] = bytes.readUInt16LE(i * 2);
    return { width, height, data };
}

// ag-psd lists children bottom first; scenes list them top first like a layers panel.
function layerOf(node, folder, bits) {
    if (node.children)
        return { name: node.name, hidden: node.hidden, opened: node.opened,
                 children: node.children.map((c) => layerOf(c, folder, bits)).reverse() };
    const { pixels, width, height, mask, ...rest } = node;
    const layer = { ...rest };
    if (pixels) {
        layer.right = node.left + width;
        layer.bottom = node.top + height;
        layer.imageData = readPixels(folder, pixels, width, height, bits);
    }
    if (mask) {
        const { pixels: maskPixels, width: mw, height: mh, ...maskRest } = mask;
        layer.mask = { ...maskRest, right: mask.left + mw, bottom: mask.top + mh,
                       imageData: readPixels(folder, maskPixels, mw, mh, bits) };
    }
    return layer;
}

for (const folder of process.argv.slice(2)) {
    const scene = JSON.parse(fs.readFileSync(path.join(folder, 'scene.json'), 'utf8'));
    const psd = {
        width: scene.width, height: scene.height,
        colorMode: scene.colorMode, bitsPerChannel: scene.bitsPerChannel,
        children: scene.children.map((c) => layerOf(c, folder, scene.bitsPerChannel)).reverse(),
    };
    if (scene.composite)
        psd.imageData = readPixels(folder, scene.composite, scene.width, scene.height,
                                   scene.bitsPerChannel);
    if (scene.linkedFiles.length)
        psd.linkedFiles = scene.linkedFiles.map(
            (f) => ({ ...f, data: new Uint8Array(Buffer.from(f.data, 'base64')) }));
    fs.writeFileSync(scene.out, ag.writePsdBuffer(psd, { generateThumbnail: false }));
    console.log(`${path.basename(scene.out)}: ${fs.statSync(scene.out).size} bytes`);
}
