// Writes ag-psd's reading of PSD files as reference dumps for the tests of our PSD reader.
// Usage: node tools/psd/dump_ag_psd.js OUT_FOLDER FILE.psd...   (npm install in tools/psd first)
//
// For each FILE.psd, OUT_FOLDER/<file name without .psd>/ receives:
//   layers.txt   one line per layer record in file order (the bottom of the stack first; a group
//                is its end marker, its children, then its own record), tab-separated:
//                record index, section divider (0 layer, 1 open, 2 closed, 3 end marker),
//                hidden (0/1), opacity (0..255), top left bottom right, pixel file or -, name
//                ("*" for an end marker, whose name ag-psd does not report)
//   layer-N.z    the layer's straight (not premultiplied) RGBA pixels, row by row, zlib-deflated:
//                one byte per sample for 8-bit documents, big-endian 16-bit samples for 16-bit
// The first line of layers.txt is: width height colour-mode bits-per-channel.
'use strict';
const fs = require('fs');
const path = require('path');
const ag = require('ag-psd');
const pako = require('pako');

// Straight RGBA without a canvas: ag-psd asks for image data only through this function.
ag.initializeCanvas(
    () => { throw new Error('no canvas here'); },
    (width, height) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }));

function dump(file, outFolder) {
    const psd = ag.readPsd(fs.readFileSync(file),
        { useImageData: true, skipCompositeImageData: true, skipThumbnail: true });
    const lines = [`${psd.width} ${psd.height} ${psd.colorMode} ${psd.bitsPerChannel}`];
    let index = 0;
    const emit = (layer, divider) => {
        let pixels = '-';
        const im = layer && layer.imageData;
        if (im && im.width && im.height) {
            pixels = `layer-${index}.z`;
            let bytes;
            if (im.data instanceof Uint16Array) {
                bytes = Buffer.alloc(im.data.length * 2);
                im.data.forEach((v, i) => bytes.writeUInt16BE(v, 2 * i));
            } else {
                bytes = Buffer.from(im.data.buffer, im.data.byteOffset, im.data.byteLength);
            }
            fs.writeFileSync(path.join(outFolder, pixels), pako.deflate(bytes, { level: 9 }));
        }
        const rect = layer ? [layer.top | 0, layer.left | 0, layer.bottom | 0, layer.right | 0] : [0, 0, 0, 0];
        const opacity = layer ? Math.round((layer.opacity ?? 1) * 255) : 255;
        const name = divider === 3 ? '*' : layer.name;
        lines.push([index, divider, layer && layer.hidden ? 1 : 0, opacity, rect.join(' '), pixels, name].join('\t'));
        ++index;
    };
    const walk = (children) => {
        for (const layer of children) {
            if (layer.children) {
                emit(null, 3);
                walk(layer.children);
                emit(layer, layer.opened === false ? 2 : 1);
            } else {
                emit(layer, 0);
            }
        }
    };
    walk(psd.children || []);
    fs.writeFileSync(path.join(outFolder, 'layers.txt'), lines.join('\n') + '\n');
}

const [outRoot, ...files] = process.argv.slice(2);
if (!outRoot || files.length === 0) {
    console.error('usage: node dump_ag_psd.js OUT_FOLDER FILE.psd...');
    process.exit(2);
}
for (const file of files) {
    const outFolder = path.join(outRoot, path.basename(path.dirname(file)) + '-' + path.basename(file, '.psd'));
    fs.mkdirSync(outFolder, { recursive: true });
    dump(file, outFolder);
}
