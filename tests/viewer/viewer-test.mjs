// The pages of `parallaxor view` in a real browser: Debian's chromium, headless, driven through
// puppeteer-core, its WebGL2 on the CPU (SwiftShader). Every photo is the demo's scene, so the
// ball, the box, the hills and the sky sit at the same fractions of every picture.
//
// usage: node viewer-test.mjs --chromium PATH --pages DIR --tool PARALLAXOR [--shot OUT.png]
// DIR holds NAME.html pages and NAME.jpg photos (see tests/viewer.sh). Prints one line per check
// and closes with "N passed, N failed".
import { mkdtempSync, readdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { execFileSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, word, i, all) => {
  if (word.startsWith('--')) pairs.push([word.slice(2), all[i + 1]]);
  return pairs;
}, []));

// The scene's places, fractions of the picture as shown (tools/DemoScene.cpp).
const kBall = { x: 0.33, y: 0.70 };
const kBox = { x: 0.72, y: 0.58 };
const kSky = { x: 0.30, y: 0.12 };
const kRegions = {
  ball: [0.22, 0.58, 0.44, 0.82],
  box: [0.60, 0.42, 0.84, 0.74],
  hills: [0.30, 0.30, 0.55, 0.46],
  hillsLeft: [0.02, 0.36, 0.16, 0.50],
};
const kViewport = { width: 640, height: 480, deviceScaleFactor: 1 };

let passed = 0;
let failed = 0;
function check(name, ok, detail) {
  if (ok) ++passed;
  else ++failed;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
}

// ---- pixels ----
const lum = (d, i) => 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];

function crop(img, rect) {
  const [x0, y0, w, h] = rect.map(Math.round);
  const out = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; ++y) {
    const from = ((y0 + y) * img.width + x0) * 4;
    out.set(img.data.subarray(from, from + w * 4), y * w * 4);
  }
  return { width: w, height: h, data: out };
}

function meanDifference(a, b) {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    for (let c = 0; c < 3; ++c) sum += Math.abs(a.data[i + c] - b.data[i + c]);
    n += 3;
  }
  return sum / n;
}

function psnr(a, b) {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    for (let c = 0; c < 3; ++c) sum += (a.data[i + c] - b.data[i + c]) ** 2;
    n += 3;
  }
  return 10 * Math.log10(255 * 255 / (sum / n));
}

function region(img, r) {
  const [x0, y0, x1, y1] = [r[0] * img.width, r[1] * img.height, r[2] * img.width, r[3] * img.height]
    .map(Math.round);
  return [x0, y0, x1, y1];
}

// Mean squared Laplacian of the luminance: what blur takes away first.
function highFrequency(img, r) {
  const [x0, y0, x1, y1] = region(img, r);
  const w = img.width;
  let sum = 0;
  let n = 0;
  for (let y = Math.max(1, y0); y < Math.min(img.height - 1, y1); ++y) {
    for (let x = Math.max(1, x0); x < Math.min(w - 1, x1); ++x) {
      const i = (y * w + x) * 4;
      const l = 4 * lum(img.data, i) - lum(img.data, i - 4) - lum(img.data, i + 4) -
        lum(img.data, i - 4 * w) - lum(img.data, i + 4 * w);
      sum += l * l;
      ++n;
    }
  }
  return sum / n;
}

// How far a region moved sideways from a to b, in pixels (least mean absolute difference).
function sidewaysShift(a, b, r, reach) {
  const [x0, y0, x1, y1] = region(a, r);
  let best = 0;
  let bestCost = Infinity;
  for (let s = -reach; s <= reach; ++s) {
    let cost = 0;
    let n = 0;
    for (let y = y0; y < y1; y += 2) {
      for (let x = Math.max(x0, -s); x < Math.min(x1, a.width - s); x += 2) {
        cost += Math.abs(lum(a.data, (y * a.width + x) * 4) - lum(b.data, (y * b.width + x + s) * 4));
        ++n;
      }
    }
    if (n && cost / n < bestCost) { bestCost = cost / n; best = s; }
  }
  return best;
}

function meanLuminance(img, at, radius) {
  const cx = Math.round(at.x * img.width);
  const cy = Math.round(at.y * img.height);
  let sum = 0;
  let n = 0;
  for (let y = cy - radius; y <= cy + radius; ++y) {
    for (let x = cx - radius; x <= cx + radius; ++x) { sum += lum(img.data, (y * img.width + x) * 4); ++n; }
  }
  return sum / n;
}

// ---- the browser ----
const root = typeof process.getuid === 'function' && process.getuid() === 0;
const profile = mkdtempSync(join(tmpdir(), 'parallaxor-view-'));
const browser = await puppeteer.launch({
  executablePath: args.chromium,
  headless: true,
  userDataDir: profile,
  // WebGL2 without a GPU: ANGLE over SwiftShader. Chromium refuses to start as root with its
  // sandbox, so only root runs without it.
  args: ['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-quic', '--no-first-run', '--allow-file-access-from-files',
    ...(root ? ['--no-sandbox'] : [])],
});

// A blank page that decodes images with the browser's own decoder, for the references.
const helper = await browser.newPage();
async function decodeImage(bytes, width, height) {
  const result = await helper.evaluate(async (b64, w, h) => {
    const bin = atob(b64);
    const u = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; ++i) u[i] = bin.charCodeAt(i);
    const bitmap = await createImageBitmap(new Blob([u]), { imageOrientation: 'from-image' });
    const c = new OffscreenCanvas(w || bitmap.width, h || bitmap.height);
    const g = c.getContext('2d');
    g.imageSmoothingQuality = 'high';
    g.drawImage(bitmap, 0, 0, c.width, c.height);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode(...d.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, data: btoa(s) };
  }, Buffer.from(bytes).toString('base64'), width || 0, height || 0);
  return { width: result.width, height: result.height, data: new Uint8ClampedArray(Buffer.from(result.data, 'base64')) };
}

async function openPage(file, fragment, viewport) {
  const page = await browser.newPage();
  await page.setViewport(viewport || kViewport);
  const events = { errors: [], requests: [] };
  const own = pathToFileURL(file).href;
  page.on('console', (m) => { if (m.type() === 'error') events.errors.push(m.text()); });
  page.on('pageerror', (e) => events.errors.push(String(e)));
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    const url = r.url();
    if (url.split('#')[0] === own) return r.continue();
    events.requests.push(url.slice(0, 80));
    return r.abort();
  });
  await page.goto(own + (fragment ? '#' + fragment : ''));
  await page.waitForFunction(() => window.parallaxorPage &&
    (window.parallaxorPage.ready || window.parallaxorPage.error), { timeout: 20000 });
  return { page, events };
}

// The picture alone: the controls, the legend and the note float over it.
async function shot(page) {
  const overlays = (visibility) => page.evaluate((v) => {
    for (const id of ['bar', 'legend', 'note']) document.getElementById(id).style.visibility = v;
  }, visibility);
  await overlays('hidden');
  const png = await page.screenshot({ type: 'png' });
  await overlays('');
  const full = await decodeImage(png);
  const rect = await page.evaluate(() => window.parallaxorPage.rect);
  return { full, picture: crop(full, rect), rect };
}

async function nextFrame(page, action) {
  const before = await page.evaluate(() => window.parallaxorPage.frames);
  await action();
  await page.waitForFunction((n) => window.parallaxorPage.frames > n, { timeout: 20000 }, before);
}

async function clickAt(page, rect, at) {
  await nextFrame(page, () => page.mouse.click(rect[0] + at.x * rect[2], rect[1] + at.y * rect[3]));
}

async function pageData(page) {
  return page.evaluate(() => {
    const d = JSON.parse(document.getElementById('px-data').textContent);
    return { sharp: d.sharp.jpeg, depth: !!d.depth, note: document.getElementById('note').textContent };
  });
}

// `parallaxor render refocus` at the same point and aperture: the library's own render.
function libraryRender(photo, at, aperture) {
  const out = join(profile, 'render.jpg');
  rmSync(out, { force: true });
  execFileSync(args.tool, ['render', 'refocus', photo, '--at', `${at.x},${at.y}`,
    '--aperture', String(aperture), '-o', out], { stdio: 'ignore' });
  return readFileSync(out);
}

// ---- the checks ----
async function depthPhoto(name, file, photo) {
  const { page, events } = await openPage(file, 'tilt=off');
  const loaded = await shot(page);
  const reference = await decodeImage(readFileSync(photo), loaded.picture.width, loaded.picture.height);
  const difference = meanDifference(loaded.picture, reference);
  check(`${name}: the picture shown is the decoded picture`, difference < 4,
    `mean difference ${difference.toFixed(2)} levels at ${loaded.picture.width}x${loaded.picture.height}`);

  const data = await pageData(page);
  const sharp = await decodeImage(Buffer.from(data.sharp || '', 'base64').length
    ? Buffer.from(data.sharp, 'base64') : readFileSync(photo), loaded.picture.width, loaded.picture.height);
  const energy = (img, r) => highFrequency(img, r) / highFrequency(sharp, r);

  const started = Date.now();
  await clickAt(page, loaded.rect, kBall);
  const onBall = (await shot(page)).picture;
  const renderTime = Date.now() - started;
  await clickAt(page, loaded.rect, kBox);
  const onBox = (await shot(page)).picture;
  const e = {
    ballOnBall: energy(onBall, kRegions.ball), hillsOnBall: energy(onBall, kRegions.hills),
    boxOnBox: energy(onBox, kRegions.box), ballOnBox: energy(onBox, kRegions.ball),
  };
  const f = (v) => v.toFixed(2);
  check(`${name}: a tap on the ball keeps the ball sharp and blurs the hills`,
    e.ballOnBall > 0.85 && e.hillsOnBall < 0.5,
    `high-frequency energy of the all-in-focus image: ball ${f(e.ballOnBall)}, hills ${f(e.hillsOnBall)}; ${renderTime} ms`);
  check(`${name}: a tap on the box keeps the box sharp and blurs the ball`,
    e.boxOnBox > 0.85 && e.ballOnBox < 0.5, `box ${f(e.boxOnBox)}, ball ${f(e.ballOnBox)}`);
  const fragment = await page.evaluate(() => location.hash);
  check(`${name}: the fragment holds the focus`, /focus=0\.7[0-9]*,0\.5[0-9]*/.test(fragment), fragment);

  const aperture = await page.evaluate(() => Number(document.getElementById('aperture').value));
  const theirs = await decodeImage(libraryRender(photo, kBall, aperture), onBall.width, onBall.height);
  const db = psnr(onBall, theirs);
  check(`${name}: the page's refocus on the ball matches the library's`, db >= 30,
    `${db.toFixed(1)} dB PSNR at aperture ${aperture}`);

  // A link opens the same view.
  const linked = await openPage(file, fragment.slice(1));
  const again = (await shot(linked.page)).picture;
  const same = meanDifference(again, onBox);
  check(`${name}: a link with the fragment opens the same view`, same < 1, `mean difference ${same.toFixed(2)}`);
  await linked.page.close();

  // Tilt: the pointer at the left edge, then at the right one.
  await nextFrame(page, () => page.evaluate(() => { location.hash = 'tilt=on&view=picture'; }));
  await nextFrame(page, () => page.mouse.move(loaded.rect[0] + 2, loaded.rect[1] + loaded.rect[3] / 2));
  const left = (await shot(page)).picture;
  await nextFrame(page, () => page.mouse.move(loaded.rect[0] + loaded.rect[2] - 2, loaded.rect[1] + loaded.rect[3] / 2));
  const right = (await shot(page)).picture;
  const ballShift = sidewaysShift(left, right, kRegions.ball, 60);
  const hillShift = sidewaysShift(left, right, kRegions.hillsLeft, 60);
  check(`${name}: tilting moves the ball more than the hills`, Math.abs(ballShift) > Math.abs(hillShift) + 8,
    `ball ${ballShift} px, hills ${hillShift} px`);

  await nextFrame(page, () => page.evaluate(() => { location.hash = 'tilt=off&view=depth'; }));
  const depthView = (await shot(page)).picture;
  const ballLum = meanLuminance(depthView, kBall, 4);
  const skyLum = meanLuminance(depthView, kSky, 4);
  check(`${name}: the depth view shows the ball nearer than the sky`, ballLum > skyLum + 60,
    `luminance ball ${ballLum.toFixed(0)}, sky ${skyLum.toFixed(0)}`);
  if (args.shot && name === 'demo') await documentationShot(file);
  report(name, events);

  // The page's policy lets nothing out, whatever a script there would try.
  const blocked = await page.evaluate(() => new Promise((done) => {
    document.addEventListener('securitypolicyviolation', (e) => done(e.effectiveDirective));
    fetch('http://127.0.0.1:9/').catch(() => {});
  }));
  check(`${name}: the page's policy refuses a fetch`, blocked === 'connect-src', blocked);
  await page.close();
}

function report(name, events) {
  check(`${name}: no console error`, events.errors.length === 0, events.errors.slice(0, 3).join(' | '));
  check(`${name}: no request leaves the page`, events.requests.length === 0, events.requests.slice(0, 3).join(' '));
}

// A photo checked for its picture and depth only (another profile, another orientation).
async function pictureAndDepth(name, file, photo) {
  const { page, events } = await openPage(file, 'tilt=off');
  const loaded = await shot(page);
  const reference = await decodeImage(readFileSync(photo), loaded.picture.width, loaded.picture.height);
  const difference = meanDifference(loaded.picture, reference);
  const orientation = await page.evaluate(() =>
    JSON.parse(document.getElementById('px-data').textContent).picture.orientation);
  check(`${name}: the picture shown is the decoded picture, upright`, difference < 4,
    `mean difference ${difference.toFixed(2)} levels at ${loaded.picture.width}x${loaded.picture.height}, Exif orientation ${orientation}`);
  // Where the scene's places are shown: turned a quarter clockwise for orientation 6.
  const shown = (at) => (orientation === 6 ? { x: 1 - at.y, y: at.x } : at);
  await nextFrame(page, () => page.evaluate(() => { location.hash = 'tilt=off&view=depth'; }));
  const depthView = (await shot(page)).picture;
  const ballLum = meanLuminance(depthView, shown(kBall), 4);
  const skyLum = meanLuminance(depthView, shown(kSky), 4);
  check(`${name}: the depth view shows the ball nearer than the sky`, ballLum > skyLum + 60,
    `luminance ball ${ballLum.toFixed(0)}, sky ${skyLum.toFixed(0)}`);
  await page.close();
  report(name, events);
}

async function plainPhoto(name, file, photo) {
  const { page, events } = await openPage(file);
  const loaded = await shot(page);
  const reference = await decodeImage(readFileSync(photo), loaded.picture.width, loaded.picture.height);
  const difference = meanDifference(loaded.picture, reference);
  const data = await pageData(page);
  check(`${name}: the picture opens, with a note that there is no depth`,
    difference < 4 && !data.depth && /no depth/.test(data.note),
    `mean difference ${difference.toFixed(2)}, note "${data.note}"`);
  await page.close();
  report(name, events);
}

// The README's picture: the demo refocused on the ball, the depth half over it, the panel open.
async function documentationShot(file) {
  const { page } = await openPage(file, 'focus=0.33,0.70&mix=0.3&tilt=off',
    { width: 960, height: 540, deviceScaleFactor: 1 });
  await page.evaluate(() => document.getElementById('info').click());
  await page.screenshot({ type: 'png', path: args.shot });
  await page.close();
}

const started = Date.now();
try {
  const dir = resolve(args.pages);
  for (const entry of readdirSync(dir).filter((f) => f.endsWith('.html')).sort()) {
    const name = entry.replace(/\.html$/, '');
    const photo = join(dir, name + '.jpg');
    if (!existsSync(photo)) continue;
    const begun = Date.now();
    if (name.startsWith('plain')) await plainPhoto(name, join(dir, entry), photo);
    else if (name.startsWith('picture')) await pictureAndDepth(name, join(dir, entry), photo);
    else await depthPhoto(name, join(dir, entry), photo);
    console.log(`     ${name}: ${((Date.now() - begun) / 1000).toFixed(1)} s`);
  }
} catch (e) {
  check('the browser ran every check', false, String(e && e.stack || e));
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`browser checks took ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
