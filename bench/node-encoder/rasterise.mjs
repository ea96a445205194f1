// Rasterises a picture with the receipt printer encoder, as the image benchmark's
// point of comparison: raw RGBA pixels in, ESC/POS raster bytes out, dithered with
// Floyd-Steinberg like the print server's default.
//
//   node rasterise.mjs <rgba file> <width> <height> <iterations>
//
// Prints one line: {"msPerImage": <mean>, "bytes": <length of one encoding>}.
import { readFileSync } from 'node:fs';
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';

const [file, w, h, n] = process.argv.slice(2);
const width = Number(w), height = Number(h), iterations = Number(n);
const pixels = new Uint8ClampedArray(readFileSync(file));

function once() {
  const encoder = new ReceiptPrinterEncoder({ language: 'esc-pos', imageMode: 'raster', columns: 48 });
  // A fresh copy each time: the encoder may work on the pixels in place.
  const image = { data: new Uint8ClampedArray(pixels), width, height };
  return encoder.image(image, width, height, 'floydsteinberg').encode();
}

let bytes = once().length;  // warm-up
const start = process.hrtime.bigint();
for (let i = 0; i < iterations; ++i) bytes = once().length;
const ms = Number(process.hrtime.bigint() - start) / 1e6 / iterations;
console.log(JSON.stringify({ msPerImage: ms, bytes }));
