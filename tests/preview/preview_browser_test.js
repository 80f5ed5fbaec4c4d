// Opens pages written by tolvex --preview in headless Chromium and checks what a user
// sees: the first frame, no console error, the counts the page reports against the
// run's JSON summary, and screenshots that change as the controls are used.
//
//   node preview_browser_test.js TOLVEX MESH CHROMIUM WORKDIR [--screenshot FILE.png]
//
// playwright-core comes from the build tree's node_modules (NODE_PATH); it drives the
// given browser binary and never downloads one.
'use strict';
const assert = require('assert');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const { chromium } = require('playwright-core');

const [tolvex, meshPath, browserPath, workDir, ...rest] = process.argv.slice(2);
if (!workDir) {
  console.error('usage: node preview_browser_test.js TOLVEX MESH CHROMIUM WORKDIR [--screenshot FILE.png]');
  process.exit(2);
}
const screenshotPath = rest[0] === '--screenshot' ? rest[1] : null;
const BACKGROUND = [0x1d, 0x21, 0x27];  // the page's clear colour

function run(args) {
  execFileSync(tolvex, args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

// Pixel statistics of PNG screenshots, decoded by the browser itself, and the pixels
// that differ between the images of each pair of indices.
async function pixels(page, pngs, pairs = []) {
  return page.evaluate(async ({ images, background, pairs }) => {
    async function load(base64) {
      const image = new Image();
      image.src = 'data:image/png;base64,' + base64;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return context.getImageData(0, 0, image.width, image.height);
    }
    const decoded = [];
    for (const base64 of images) decoded.push(await load(base64));
    const far = (d, i, rgb) => Math.abs(d[i] - rgb[0]) + Math.abs(d[i + 1] - rgb[1]) + Math.abs(d[i + 2] - rgb[2]) > 24;
    const stats = decoded.map((image) => {
      const d = image.data;
      let count = 0, sx = 0, sy = 0;
      let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
      const points = [];
      for (let y = 0; y < image.height; y++) {
        for (let x = 0; x < image.width; x++) {
          if (!far(d, 4 * (y * image.width + x), background)) continue;
          count++; sx += x; sy += y;
          x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
          if ((x + y) % 7 === 0) points.push([x, y]);
        }
      }
      const cx = sx / Math.max(count, 1), cy = sy / Math.max(count, 1);
      let spread = 0;
      for (const [x, y] of points) spread += Math.hypot(x - cx, y - cy);
      return {
        total: image.width * image.height,
        foreground: count,
        box: count ? (x1 - x0 + 1) * (y1 - y0 + 1) : 0,
        spread: points.length ? spread / points.length : 0,
      };
    });
    const changed = [];
    for (const [first, second] of pairs) {
      const a = decoded[first].data, b = decoded[second].data;
      if (a.length !== b.length) {
        changed.push(-1);
        continue;
      }
      let n = 0;
      for (let i = 0; i < a.length; i += 4) {
        if (far(a, i, [b[i], b[i + 1], b[i + 2]])) n++;
      }
      changed.push(n);
    }
    return { stats, changed };
  }, { images: pngs.map((png) => png.toString('base64')), background: BACKGROUND, pairs });
}

async function open(browser, file, viewport = { width: 1100, height: 700 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(pathToFileURL(file).href);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return { page, errors };
}

// Waits until the page has drawn a frame after the action and has nothing pending.
async function act(page, action) {
  const before = await page.evaluate(() => window.tolvexPreview.frames);
  await action();
  await page.waitForFunction((n) => window.tolvexPreview.frames > n && !window.tolvexPreview.exploding, before);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// The pixels the renderer drew, as PNG: the canvas alone, without the header, the
// panel or the help text laid over the view.
async function shot(page) {
  const url = await page.evaluate(() => document.querySelector('#view canvas').toDataURL('image/png'));
  return Buffer.from(url.slice(url.indexOf(',') + 1), 'base64');
}

// A figure as the page shows it (four or five significant digits) against the summary's value.
function assertShown(figures, label, expected, what) {
  assert.ok(label in figures, `${what} shows no ${label}: ${JSON.stringify(figures)}`);
  const value = Number(figures[label]);
  assert.ok(Math.abs(value - expected) <= 1e-3 * Math.abs(expected) + 1e-12,
            `${what}: ${label} shows ${figures[label]}, the summary has ${expected}`);
}

// The header's figures and the hull list's rows against the run's summary.
async function checkFigures(page, summary, method) {
  const header = await page.locator('header').innerText();
  assert.match(header, /mug\.obj/);
  assert.match(header, new RegExp('hulls\\s+' + summary.totals.hulls));
  assert.match(header, new RegExp('max vertices\\s+' + summary.parameters.maxVertices));
  assert.match(header, new RegExp('method\\s+' + method));
  // The run's figures, label to value, as the header's first line shows them.
  const figures = Object.fromEntries(await page.locator('header .figures .figure').evaluateAll(
      (spans) => spans.map((span) => [span.firstChild.textContent.trim(), span.querySelector('b').textContent])));
  assert.ok(summary.quality, 'the summary has its quality figures');
  assertShown(figures, 'coverage', summary.quality.coverage, 'header');
  assertShown(figures, 'volume ratio', summary.quality.volumeRatio, 'header');
  assertShown(figures, 'error', summary.quality.error, 'header');
  assertShown(figures, 'hulls', summary.totals.hulls, 'header');
  assert.match(header, new RegExp('coverage\\s+[0-9]'));
  assert.match(header, new RegExp('volume ratio\\s+[0-9]'));
  assert.strictEqual(await page.locator('#hull-list li').count(), summary.totals.hulls, 'hull list rows');
  const rows = await page.locator('#hull-list li').evaluateAll((items) => items.map((item) => ({
    name: item.querySelector('.name').textContent,
    facts: Object.fromEntries(item.querySelector('.facts').textContent.split(' · ').map((fact) => {
      const space = fact.lastIndexOf(' ');
      return [fact.slice(0, space), fact.slice(space + 1)];
    })),
  })));
  summary.hulls.forEach((hull, k) => {
    assert.strictEqual(rows[k].name, hull.name);
    assertShown(rows[k].facts, 'corners', hull.vertices, hull.name);
    assert.strictEqual(typeof hull.error, 'number', hull.name + ' has its error in the summary');
    assertShown(rows[k].facts, 'error', hull.error, hull.name);
  });
}

// Explodes the hulls with the mesh hidden and back: they must move apart, then return.
async function checkExplode(page, what) {
  await act(page, () => page.click('#mesh-hidden'));
  const hidden = await shot(page);
  await act(page, () => page.click('#explode'));
  assert.strictEqual(await page.evaluate(() => window.tolvexPreview.explode), 1, 'explode reaches its end');
  const exploded = await shot(page);
  await act(page, () => page.click('#explode'));
  const assembled = await shot(page);
  const { stats, changed } = await pixels(page, [hidden, exploded, assembled], [[0, 1]]);
  const [sHidden, sExploded, sAssembled] = stats;
  assert.ok(sHidden.foreground / sHidden.total > 0.02, what + ': the hulls are drawn');
  assert.ok(changed[0] / sHidden.total > 0.01, what + ': exploding changes the picture');
  assert.ok(sExploded.box > sHidden.box * 1.1, what + ': exploded hulls take a larger box');
  assert.ok(sExploded.spread > sHidden.spread * 1.1, what + ': exploded hulls lie farther from their centre');
  assert.ok(Math.abs(sAssembled.spread - sHidden.spread) < 0.02 * sHidden.spread, what + ': assembling puts hulls back');
}

async function main() {
  fs.mkdirSync(workDir, { recursive: true });
  const pagePath = path.join(workDir, 'mug.html');
  const summaryPath = path.join(workDir, 'mug.json');
  run([meshPath, '-q', '-o', path.join(workDir, 'mug.hulls.obj'), '--json', summaryPath, '--preview', pagePath]);
  const summary = JSON.parse(fs.readFileSync(summaryPath, 'utf8'));
  const decimatedPath = path.join(workDir, 'mug-decimated.html');
  run([meshPath, '-q', '-o', path.join(workDir, 'mug2.hulls.obj'), '--preview', decimatedPath,
       '--preview-triangles', '1000']);
  const precisePath = path.join(workDir, 'mug-precise.html');
  const preciseSummaryPath = path.join(workDir, 'mug-precise.json');
  run([meshPath, '-q', '--method', 'precise', '-o', path.join(workDir, 'mug3.hulls.obj'), '--json', preciseSummaryPath,
       '--preview', precisePath]);
  const preciseSummary = JSON.parse(fs.readFileSync(preciseSummaryPath, 'utf8'));

  const args = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--hide-scrollbars'];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: browserPath, headless: true, args });
  try {
    const { page, errors } = await open(browser, pagePath);
    const reported = await page.evaluate(() => ({ ...document.body.dataset }));
    assert.strictEqual(Number(reported.hulls), summary.totals.hulls, 'hull count');
    assert.strictEqual(Number(reported.hullTriangles), summary.totals.triangles, 'hull triangles');
    assert.strictEqual(Number(reported.meshTriangles), summary.input.triangles, 'mesh triangles shown');
    assert.strictEqual(Number(reported.sourceTriangles), summary.input.triangles, 'mesh triangles');
    assert.strictEqual(reported.decimated, 'false');
    await checkFigures(page, summary, 'classic');
    // The figures lie outside the view: the canvas fills the view, below the header.
    const headerBox = await page.locator('header').boundingBox();
    const canvasBox = await page.locator('#view canvas').boundingBox();
    assert.ok(canvasBox.y >= headerBox.y + headerBox.height - 0.5, 'the header does not cover the canvas');
    assert.ok(canvasBox.height > 300, 'the view keeps most of the window');

    if (screenshotPath) await page.screenshot({ path: screenshotPath });

    const solid = await shot(page);
    await act(page, () => page.click('#mesh-transparent'));
    const transparent = await shot(page);
    await act(page, () => page.click('#mesh-wireframe'));
    const wireframe = await shot(page);
    await act(page, () => page.click('#mesh-hidden'));
    const hidden = await shot(page);
    await act(page, () => page.click('#explode'));
    assert.strictEqual(await page.evaluate(() => window.tolvexPreview.explode), 1, 'explode reaches its end');
    const exploded = await shot(page);
    await act(page, () => page.click('#hulls-none'));
    const empty = await shot(page);
    await act(page, () => page.click('#hulls-all'));
    await act(page, () => page.click('#explode'));
    const assembled = await shot(page);
    await act(page, () => page.click('#hull-list li:last-child input'));
    const oneOff = await shot(page);
    // Pointing at a row brings its hull forward; a click in the view picks a hull.
    await act(page, () => page.click('#hulls-all'));
    const all = await shot(page);
    await act(page, () => page.hover('#hull-list li:nth-child(10)'));
    const focused = await shot(page);
    assert.strictEqual(await page.evaluate(() => window.tolvexPreview.focus), 9, 'the row under the pointer is in focus');
    await act(page, () => page.mouse.move(5, 5));
    const box = await page.locator('#view canvas').boundingBox();
    await act(page, () => page.mouse.click(box.x + box.width / 2, box.y + box.height / 2));
    const picked = await page.evaluate(() => window.tolvexPreview.focus);
    assert.ok(picked >= 0, 'a click on the model picks a hull');
    assert.strictEqual(await page.locator('#hull-list li.focus').count(), 1);
    assert.strictEqual(await page.locator('#hull-list li.focus').getAttribute('data-hull'), String(picked));

    const { stats, changed } = await pixels(page, [solid, transparent, wireframe, hidden, exploded, empty,
                                                   assembled, oneOff, all, focused],
                                            [[0, 1], [0, 2], [0, 3], [3, 4], [6, 7], [8, 9]]);
    const [sSolid, , , sHidden, sExploded, sEmpty, sAssembled] = stats;
    const share = (n) => n / sSolid.total;
    console.log('foreground share: solid %s, hulls only %s, exploded %s, nothing %s',
                share(sSolid.foreground).toFixed(3), share(sHidden.foreground).toFixed(3),
                share(sExploded.foreground).toFixed(3), share(sEmpty.foreground).toFixed(4));
    console.log('changed pixels:', changed.map((n) => share(n).toFixed(3)).join(' '));
    assert.ok(share(sSolid.foreground) > 0.05, 'the model covers part of the view');
    assert.ok(share(changed[0]) > 0.01, 'transparent mesh differs from solid');
    assert.ok(share(changed[1]) > 0.01, 'wireframe mesh differs from solid');
    assert.ok(share(changed[2]) > 0.01, 'hiding the mesh changes the picture');
    assert.ok(share(changed[3]) > 0.01, 'exploding changes the picture');
    assert.ok(sExploded.box > sHidden.box * 1.1, 'exploded hulls take a larger box');
    assert.ok(sExploded.spread > sHidden.spread * 1.1, 'exploded hulls lie farther from their centre');
    assert.ok(share(sEmpty.foreground) < 0.005, 'nothing shown leaves the background');
    assert.ok(Math.abs(sAssembled.spread - sHidden.spread) < 0.02 * sHidden.spread, 'assembling puts hulls back');
    assert.ok(changed[4] > 0, 'hiding one hull changes the picture');
    assert.ok(share(changed[5]) > 0.005, 'the hull in focus stands out');
    assert.deepStrictEqual(errors, [], 'console errors');
    await page.close();

    const small = await open(browser, decimatedPath);
    const d = await small.page.evaluate(() => ({ ...document.body.dataset }));
    assert.strictEqual(d.decimated, 'true');
    assert.ok(Number(d.meshTriangles) > 0 && Number(d.meshTriangles) <= 1000, 'decimated under the budget');
    assert.strictEqual(Number(d.sourceTriangles), summary.input.triangles);
    assert.strictEqual(Number(d.hullTriangles), summary.totals.triangles, 'hulls are shown whole');
    assert.match(await small.page.locator('header').innerText(), /decimated for display/);
    const decimatedShot = await shot(small.page);
    const { stats: decimatedStats } = await pixels(small.page, [decimatedShot]);
    assert.ok(decimatedStats[0].foreground / decimatedStats[0].total > 0.05, 'the decimated model is drawn');
    assert.deepStrictEqual(small.errors, [], 'console errors (decimated page)');
    await small.page.close();

    // The precise method's page, also in a small window where the header's figures
    // wrap onto more lines and the view is wider than high by less.
    for (const viewport of [{ width: 1100, height: 700 }, { width: 720, height: 560 }]) {
      const what = `precise page at ${viewport.width}x${viewport.height}`;
      const precise = await open(browser, precisePath, viewport);
      const p = await precise.page.evaluate(() => ({ ...document.body.dataset }));
      assert.strictEqual(Number(p.hulls), preciseSummary.totals.hulls, what + ': hull count');
      assert.strictEqual(Number(p.hullTriangles), preciseSummary.totals.triangles, what + ': hull triangles');
      assert.strictEqual(Number(p.meshTriangles), preciseSummary.input.triangles, what + ': mesh triangles');
      await checkFigures(precise.page, preciseSummary, 'precise');
      await checkExplode(precise.page, what);
      assert.deepStrictEqual(precise.errors, [], 'console errors (' + what + ')');
      await precise.page.close();
    }
  } finally {
    await browser.close();
  }
  console.log('preview pages pass');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
