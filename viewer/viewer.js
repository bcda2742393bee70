// The page of `parallaxor view`: the picture, its depth, refocus and tilt, all in this file.
// Refocus follows the library's lens model (include/ParallaxorRender.h): a thin lens whose disc
// has the radius K * |1/d - 1/F| pixels with K = BlurAtInfinity * F (BlurAtInfinity a fraction
// of the width: the radius a point at infinity gets), capped at a tenth of the width; the focal
// distance F is the median of the depth map around the tapped point; blurred near things spill
// over what lies behind them, blurred far things never over a sharp near one.
'use strict';

(() => {
  const data = JSON.parse(document.getElementById('px-data').textContent);
  const $ = (id) => document.getElementById(id);
  const canvas = $('view');
  const page = { ready: false, frames: 0, error: '' };
  window.parallaxorPage = page;  // for scripts that drive the page (the browser tests)

  function bytesOf(base64) {
    const text = atob(base64);
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) out[i] = text.charCodeAt(i);
    return out;
  }

  // ---- state, kept in the URL fragment so that a link opens the same view ----
  const lens = data.lens || {};
  const kMaxAperture = 0.05;  // the library's renderer takes BlurAtInfinity up to 5 % of the width
  const state = {
    focus: null,  // [x, y], fractions of the picture as shown
    aperture: lens.blurAtInfinity > 0 ? Math.min(lens.blurAtInfinity, kMaxAperture) : 0.01,
    mix: 0,       // 0 the picture, 1 the depth
    tilt: true,
  };

  function readFragment() {
    const params = new URLSearchParams(location.hash.replace(/^#/, ''));
    const focus = (params.get('focus') || '').split(',').map(Number);
    state.focus = focus.length === 2 && focus.every((v) => Number.isFinite(v) && v >= 0 && v <= 1)
      ? focus : null;
    const aperture = Number(params.get('aperture'));
    if (params.has('aperture') && Number.isFinite(aperture) && aperture >= 0 && aperture <= kMaxAperture) {
      state.aperture = aperture;
    }
    const view = params.get('view');
    const mix = Number(params.get('mix'));
    if (params.has('mix') && Number.isFinite(mix)) state.mix = Math.min(1, Math.max(0, mix));
    else if (view === 'depth') state.mix = 1;
    else if (view === 'picture') state.mix = 0;
    if (params.has('tilt')) state.tilt = params.get('tilt') !== 'off';
  }

  function writeFragment() {
    const parts = [];
    if (state.focus) parts.push('focus=' + state.focus.map((v) => v.toFixed(3)).join(','));
    parts.push('aperture=' + state.aperture.toFixed(4));
    if (state.mix === 1) parts.push('view=depth');
    else if (state.mix === 0) parts.push('view=picture');
    else parts.push('mix=' + state.mix.toFixed(2));
    if (!state.tilt) parts.push('tilt=off');
    history.replaceState(null, '', '#' + parts.join('&'));
  }

  // ---- orientation: the page shows the picture as its Exif orientation says; the depth map
  // covers the stored grid, so every lookup goes through the same mapping ----
  const orientation = data.picture.orientation >= 1 && data.picture.orientation <= 8
    ? data.picture.orientation : 1;
  const swapped = orientation >= 5;
  // Shown (u, v) to stored (x, y), both fractions: x = a*u + b*v + c, y = d*u + e*v + f.
  const kOrient = {
    1: [1, 0, 0, 0, 1, 0], 2: [-1, 0, 1, 0, 1, 0], 3: [-1, 0, 1, 0, -1, 1],
    4: [1, 0, 0, 0, -1, 1], 5: [0, 1, 0, 1, 0, 0], 6: [0, 1, 0, -1, 0, 1],
    7: [0, -1, 1, -1, 0, 1], 8: [0, -1, 1, 1, 0, 0],
  }[orientation];
  const toStored = (u, v) => [kOrient[0] * u + kOrient[1] * v + kOrient[2],
    kOrient[3] * u + kOrient[4] * v + kOrient[5]];

  // ---- depth: inverse distance w (1/m when metric, the map's own nearness otherwise) ----
  const depth = data.depth;
  let inverse = null;  // Float32Array, stored grid, rows from the top
  let wNear = 1;
  let wFar = 0;
  if (depth) {
    const raw = new Float32Array(bytesOf(depth.samples).buffer);
    inverse = new Float32Array(raw.length);
    if (depth.metric) {
      for (let i = 0; i < raw.length; ++i) inverse[i] = raw[i] > 0 ? 1 / raw[i] : 0;
      wNear = 1 / depth.near;
      wFar = depth.far > 0 && Number.isFinite(depth.far) ? 1 / depth.far : 0;
    } else {
      inverse.set(raw);
      wNear = depth.near;
      wFar = depth.far;
    }
  }
  const wScale = Math.max(wNear, 1e-9);  // the texture holds w / wScale, within 0..1

  function inverseAt(x, y) {  // stored fractions, bilinear
    const W = depth.width;
    const H = depth.height;
    const fx = Math.min(Math.max(x * W - 0.5, 0), W - 1);
    const fy = Math.min(Math.max(y * H - 0.5, 0), H - 1);
    const x0 = Math.floor(fx);
    const y0 = Math.floor(fy);
    const x1 = Math.min(x0 + 1, W - 1);
    const y1 = Math.min(y0 + 1, H - 1);
    const tx = fx - x0;
    const ty = fy - y0;
    const at = (xx, yy) => inverse[yy * W + xx];
    return (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) +
      (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty;
  }
  const nearness = (w) => Math.min(1, Math.max(0, (w - wFar) / (wNear - wFar || 1)));

  // ---- WebGL2 ----
  const gl = canvas.getContext('webgl2', { antialias: false, preserveDrawingBuffer: true });
  if (!gl) {
    fatal('This browser has no WebGL2: the page can not show the photo.');
    return;
  }

  const kVertex = `#version 300 es
in vec2 aPos;
void main() { gl_Position = vec4(aPos, 0.0, 1.0); }`;

  // Pixel coordinates of every offscreen pass run from the picture's top row down.
  const kCommon = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D uDepth;   // w / wScale at the render's size, in two bytes (the upsample pass)
uniform vec2 uSize;         // the render's size in pixels
uniform float uRinf;        // circle-of-confusion radius at infinity, render pixels
uniform float uWf;          // w at the focus, / wScale
float wAt(vec2 p) {
  vec2 v = texelFetch(uDepth, ivec2(clamp(p, vec2(0.0), uSize - 1.0)), 0).rg;
  return (v.r * 65280.0 + v.g * 255.0) / 65535.0;
}
float cocOf(float w) {
  return uWf > 0.0 ? min(uRinf * abs(w - uWf) / uWf, 0.1 * uSize.x) : 0.0;
}
// Tile radii are kept in 8 bits, rounded up to whole pixels (a bound, not a value): colour
// buffers of 8 bits are the only ones WebGL2 renders to everywhere.
float encodeRadius(float r) { return min(ceil(r), 255.0) / 255.0; }
float decodeRadius(float v) { return v * 255.0; }
`;

  // The largest circle of confusion of each tile, so that each pixel gathers only as far as a
  // disc that may reach it.
  const kTileMax = kCommon + `
uniform int uTile;
out vec4 outColor;
void main() {
  ivec2 t = ivec2(gl_FragCoord.xy);
  float m = 0.0;
  for (int y = 0; y < 64; ++y) {
    if (y >= uTile) break;
    for (int x = 0; x < 64; ++x) {
      if (x >= uTile) break;
      vec2 p = vec2(t * uTile + ivec2(x, y)) + 0.5;
      if (p.x < uSize.x && p.y < uSize.y) m = max(m, cocOf(wAt(p)));
    }
  }
  outColor = vec4(encodeRadius(m), 0.0, 0.0, 1.0);
}`;

  const kDilate = kCommon + `
uniform sampler2D uTiles;
uniform int uReach;
out vec4 outColor;
void main() {
  ivec2 t = ivec2(gl_FragCoord.xy);
  ivec2 n = textureSize(uTiles, 0);
  float m = 0.0;
  for (int y = -8; y <= 8; ++y) {
    if (abs(y) > uReach) continue;
    for (int x = -8; x <= 8; ++x) {
      if (abs(x) > uReach) continue;
      ivec2 q = clamp(t + ivec2(x, y), ivec2(0), n - 1);
      m = max(m, texelFetch(uTiles, q, 0).r);
    }
  }
  outColor = vec4(m, 0.0, 0.0, 1.0);  // still encoded
}`;

  // The depth at the render's size, edge-aware: each of the 4 x 4 nearest depth samples counts
  // by its distance and by how like the pixel's colour the image is where it lies (a joint
  // bilateral upsample), so that the depth's edges follow the picture's.
  const kUpsample = `#version 300 es
precision highp float;
uniform sampler2D uLow;     // w / wScale, the depth map's own size
uniform sampler2D uImage;   // the all-in-focus image, with mipmaps
uniform vec2 uSize;
uniform float uLod;         // the image's mip level of one depth sample
out vec4 outColor;
void main() {
  vec2 uv = gl_FragCoord.xy / uSize;
  vec2 low = vec2(textureSize(uLow, 0));
  vec3 c = textureLod(uImage, uv, 0.0).rgb;
  vec2 lp = uv * low - 0.5;
  vec2 base = floor(lp);
  float sum = 0.0;
  float weights = 0.0;
  for (int y = -1; y <= 2; ++y) {
    for (int x = -1; x <= 2; ++x) {
      vec2 t = clamp(base + vec2(x, y), vec2(0.0), low - 1.0);
      float d = texelFetch(uLow, ivec2(t), 0).r;
      vec3 ct = textureLod(uImage, (t + 0.5) / low, uLod).rgb;
      vec2 dp = t - lp;
      vec3 dc = c - ct;
      float w = exp(-dot(dp, dp) / 1.5 - dot(dc, dc) / 0.02) + 1e-6;
      sum += d * w;
      weights += w;
    }
  }
  float v = floor(clamp(sum / weights, 0.0, 1.0) * 65535.0 + 0.5);
  outColor = vec4(floor(v / 256.0) / 255.0, mod(v, 256.0) / 255.0, 0.0, 1.0);
}`;

  // Scatter as gather: a sample q adds to pixel p where q's disc covers p. Samples nearer than p
  // form a layer in front (their coverage is its opacity); the others count only within p's
  // own disc too, so a blurred background stops at a sharp foreground's edge.
  const kGather = kCommon + `
uniform sampler2D uImage;
uniform sampler2D uTiles;
uniform int uTile;
uniform float uLod;         // the image's mip level at the render's size
out vec4 outColor;
const float kPi = 3.14159265;
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
void main() {
  vec2 p = gl_FragCoord.xy;
  vec3 c0 = textureLod(uImage, p / uSize, uLod).rgb;
  float wp = wAt(p);
  float rp = cocOf(wp);
  float R = decodeRadius(texelFetch(uTiles, ivec2(p) / uTile, 0).r);
  if (R < 0.5) { outColor = vec4(c0, 1.0); return; }
  int n = int(clamp(ceil(kPi * R * R / 2.0), 16.0, 256.0));
  float area = kPi * R * R / float(n);
  float w0 = 1.0 / (kPi * max(rp * rp, 0.25));
  vec3 back = c0 * w0;
  float backW = w0;
  vec3 front = vec3(0.0);
  float frontA = 0.0;
  float turn = hash(p) * 6.2831853;
  float tolerance = 0.03 * wp + 0.002;
  for (int i = 0; i < 256; ++i) {
    if (i >= n) break;
    float r = R * sqrt((float(i) + 0.5) / float(n));
    float a = float(i) * 2.39996323 + turn;
    vec2 q = p + r * vec2(cos(a), sin(a));
    float wq = wAt(q);
    float rq = cocOf(wq);
    vec3 cq = textureLod(uImage, q / uSize, uLod).rgb;
    float density = area / (kPi * max(rq * rq, 0.25));
    if (wq > wp + tolerance) {
      float cover = clamp(rq - r + 0.5, 0.0, 1.0) * density;
      front += cq * cover;
      frontA += cover;
    } else {
      float cover = clamp(min(rq, rp) - r + 0.5, 0.0, 1.0) * density;
      back += cq * cover;
      backW += cover;
    }
  }
  float alpha = min(frontA, 1.0);
  vec3 f = frontA > 0.0 ? front / frontA : vec3(0.0);
  outColor = vec4(mix(back / backW, f, alpha), 1.0);
}`;

  // The screen: the picture (or its refocus) as shown, tilted by depth, mixed with the depth's
  // colour map.
  const kShow = `#version 300 es
precision highp float;
uniform sampler2D uImage;
uniform sampler2D uDepth;
uniform bool uHaveDepth;
uniform vec4 uRect;         // the picture's place on the canvas, pixels from the top left
uniform float uCanvasH;
uniform mat3 uOrient;       // shown to stored fractions
uniform vec2 uShift;        // the tilt's largest shift, fractions of the shown picture
uniform float uMix;
uniform vec2 uNear;         // nearness = w * uNear.x + uNear.y
uniform vec3 uStops[8];
out vec4 outColor;
float nearnessAt(vec2 s) { return clamp(texture(uDepth, s).r * uNear.x + uNear.y, 0.0, 1.0); }
vec2 stored(vec2 u) { return (uOrient * vec3(u, 1.0)).xy; }
vec3 colourMap(float t) {
  float x = t * 7.0;
  int i = min(int(x), 6);
  return mix(uStops[i], uStops[i + 1], x - float(i)) / 255.0;
}
void main() {
  vec2 fc = vec2(gl_FragCoord.x, uCanvasH - gl_FragCoord.y);
  vec2 u = (fc - uRect.xy) / uRect.zw;
  if (any(lessThan(u, vec2(0.0))) || any(greaterThan(u, vec2(1.0)))) {
    outColor = vec4(0.067, 0.067, 0.067, 1.0);
    return;
  }
  vec2 q = u;
  if (uHaveDepth && (uShift.x != 0.0 || uShift.y != 0.0)) {
    // Near things move with the tilt, the far plane stays: find the point whose shifted place
    // is u.
    for (int i = 0; i < 8; ++i) q = clamp(u - uShift * nearnessAt(stored(q)), 0.0, 1.0);
  }
  vec2 s = stored(q);
  vec3 c = texture(uImage, s).rgb;
  if (uHaveDepth && uMix > 0.0) c = mix(c, colourMap(nearnessAt(s)), uMix);
  outColor = vec4(c, 1.0);
}`;

  function compile(fragment) {
    const program = gl.createProgram();
    for (const [type, text] of [[gl.VERTEX_SHADER, kVertex], [gl.FRAGMENT_SHADER, fragment]]) {
      const shader = gl.createShader(type);
      gl.shaderSource(shader, text);
      gl.compileShader(shader);
      if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
        throw new Error('shader: ' + gl.getShaderInfoLog(shader));
      }
      gl.attachShader(program, shader);
    }
    gl.bindAttribLocation(program, 0, 'aPos');
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      throw new Error('program: ' + gl.getProgramInfoLog(program));
    }
    const uniforms = {};
    const count = gl.getProgramParameter(program, gl.ACTIVE_UNIFORMS);
    for (let i = 0; i < count; ++i) {
      const name = gl.getActiveUniform(program, i).name.replace(/\[0\]$/, '');
      uniforms[name] = gl.getUniformLocation(program, name);
    }
    return { program, uniforms };
  }

  function texture(width, height, internal, format, type, pixels, filter) {
    const t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, filter);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter === gl.NEAREST ? gl.NEAREST : gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texImage2D(gl.TEXTURE_2D, 0, internal, width, height, 0, format, type, pixels);
    return { t, width, height };
  }

  function imageTexture(bitmap) {
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    const t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
    gl.generateMipmap(gl.TEXTURE_2D);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return { t, width: bitmap.width, height: bitmap.height };
  }

  function target(width, height, internal, format, type) {
    const tex = texture(width, height, internal, format, type, null, gl.NEAREST);
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex.t, 0);
    tex.fb = fb;
    return tex;
  }

  let programs;
  let picture;      // the picture's texture
  let sharpImage;   // the all-in-focus image's texture
  let depthTex = null;
  let refocused = null;  // the last render, with its parameters
  const kTile = 16;

  function setup() {
    programs = {
      upsample: compile(kUpsample), tileMax: compile(kTileMax), dilate: compile(kDilate),
      gather: compile(kGather), show: compile(kShow),
    };
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    if (depth) {
      const scaled = new Float32Array(inverse.length);
      for (let i = 0; i < inverse.length; ++i) scaled[i] = inverse[i] / wScale;
      // A half-float texture filters linearly everywhere WebGL2 runs.
      depthTex = texture(depth.width, depth.height, gl.R16F, gl.RED, gl.FLOAT, scaled, gl.LINEAR);
    }
  }

  function draw(program, fb, width, height, bind) {
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.viewport(0, 0, width, height);
    gl.useProgram(program.program);
    bind(program.uniforms);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }

  function bindTexture(unit, tex, location) {
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, tex.t);
    gl.uniform1i(location, unit);
  }

  // The refocus at the render's size: the all-in-focus image, or the shown picture's size when
  // that is smaller.
  function renderRefocus(width, height, wFocus) {
    const key = [width, height, wFocus, state.aperture].join();
    if (refocused && refocused.key === key) return refocused;
    if (refocused) {
      for (const t of refocused.textures) { gl.deleteFramebuffer(t.fb); gl.deleteTexture(t.t); }
    }
    const rInf = state.aperture * width;  // the stored grid's width
    const tilesW = Math.ceil(width / kTile);
    const tilesH = Math.ceil(height / kTile);
    const tiles = target(tilesW, tilesH, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE);
    const dilated = target(tilesW, tilesH, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE);
    const fine = target(width, height, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE);
    const out = target(width, height, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE);
    gl.bindTexture(gl.TEXTURE_2D, out.t);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    draw(programs.upsample, fine.fb, width, height, (u) => {
      bindTexture(0, depthTex, u.uLow);
      bindTexture(1, sharpImage, u.uImage);
      gl.uniform2f(u.uSize, width, height);
      gl.uniform1f(u.uLod, Math.max(0, Math.log2(sharpImage.width / depth.width)));
    });
    const common = (u) => {
      bindTexture(0, fine, u.uDepth);
      gl.uniform2f(u.uSize, width, height);
      gl.uniform1f(u.uRinf, rInf);
      gl.uniform1f(u.uWf, wFocus / wScale);
    };
    draw(programs.tileMax, tiles.fb, tilesW, tilesH, (u) => {
      common(u);
      gl.uniform1i(u.uTile, kTile);
    });
    const largest = Math.min(0.1 * width,
      rInf * Math.max(Math.abs(wNear - wFocus), Math.abs(wFar - wFocus)) / wFocus);
    draw(programs.dilate, dilated.fb, tilesW, tilesH, (u) => {
      common(u);
      bindTexture(1, tiles, u.uTiles);
      gl.uniform1i(u.uReach, Math.min(8, Math.ceil(largest / kTile)));
    });
    draw(programs.gather, out.fb, width, height, (u) => {
      common(u);
      bindTexture(1, dilated, u.uTiles);
      bindTexture(2, sharpImage, u.uImage);
      gl.uniform1i(u.uTile, kTile);
      gl.uniform1f(u.uLod, Math.max(0, Math.log2(sharpImage.width / width)));
    });
    refocused = { key, texture: out, textures: [fine, tiles, dilated, out] };
    return refocused;
  }

  // Where the picture sits on the canvas (device pixels), fitted whole and centred.
  function layout() {
    const dpr = window.devicePixelRatio || 1;
    const cw = Math.max(1, Math.round(canvas.clientWidth * dpr));
    const ch = Math.max(1, Math.round(canvas.clientHeight * dpr));
    if (canvas.width !== cw || canvas.height !== ch) { canvas.width = cw; canvas.height = ch; }
    const pw = swapped ? data.picture.height : data.picture.width;
    const ph = swapped ? data.picture.width : data.picture.height;
    const scale = Math.min(cw / pw, ch / ph);
    const w = Math.round(pw * scale);
    const h = Math.round(ph * scale);
    return { cw, ch, dpr, scale, rect: [Math.floor((cw - w) / 2), Math.floor((ch - h) / 2), w, h] };
  }

  const tilt = { x: 0, y: 0 };
  const kTiltShift = 0.03;  // of the shown picture's shorter side, at full tilt

  function tiltShift(rect) {
    if (!state.tilt || !depth) return [0, 0];
    const side = Math.min(rect[2], rect[3]) * kTiltShift;
    return [tilt.x * side / rect[2], tilt.y * side / rect[3]];
  }

  let pending = false;
  function requestFrame() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      try {
        frame();
      } catch (e) {
        fatal(String(e && e.message || e));
      }
    });
  }

  // The median of the depth map in a small window around the point, so that one stray sample
  // does not decide, as the library's renderer takes it.
  function focusInverse() {
    if (!state.focus || !depth) return null;
    const [x, y] = toStored(state.focus[0], state.focus[1]);
    const W = depth.width;
    const H = depth.height;
    const cx = Math.min(W - 1, Math.max(0, Math.floor(x * W)));
    const cy = Math.min(H - 1, Math.max(0, Math.floor(y * H)));
    const half = Math.max(2, Math.floor(W / 100));
    const window = [];
    for (let yy = Math.max(0, cy - half); yy <= Math.min(H - 1, cy + half); ++yy) {
      for (let xx = Math.max(0, cx - half); xx <= Math.min(W - 1, cx + half); ++xx) {
        window.push(inverse[yy * W + xx]);
      }
    }
    window.sort((a, b) => a - b);
    return Math.max(window[Math.floor((window.length - 1) / 2)], 1e-6);
  }

  function frame() {
    const { cw, ch, scale, rect } = layout();
    let source = picture;
    const wFocus = focusInverse();
    if (wFocus !== null && state.aperture > 0) {
      // Rendered no larger than it is shown (the blur is the same fraction of the width).
      const s = Math.min(1, scale * data.picture.width / sharpImage.width);
      const width = Math.max(1, Math.round(sharpImage.width * s));
      const height = Math.max(1, Math.round(sharpImage.height * s));
      source = renderRefocus(width, height, wFocus).texture;
    }
    const shift = tiltShift(rect);
    draw(programs.show, null, cw, ch, (u) => {
      bindTexture(0, source, u.uImage);
      if (depthTex) bindTexture(1, depthTex, u.uDepth);
      else bindTexture(1, picture, u.uDepth);
      gl.uniform1i(u.uHaveDepth, depthTex ? 1 : 0);
      gl.uniform4f(u.uRect, rect[0], rect[1], rect[2], rect[3]);
      gl.uniform1f(u.uCanvasH, ch);
      const k = kOrient;
      gl.uniformMatrix3fv(u.uOrient, false, [k[0], k[3], 0, k[1], k[4], 0, k[2], k[5], 1]);
      gl.uniform2f(u.uShift, shift[0], shift[1]);
      gl.uniform1f(u.uMix, depth ? state.mix : 0);
      const span = (wNear - wFar) || 1;
      gl.uniform2f(u.uNear, wScale / span, -wFar / span);
      gl.uniform3fv(u.uStops, data.colours.flat());
    });
    page.rect = rect.map((v) => v / (window.devicePixelRatio || 1));
    page.frames += 1;
    showStatus();
  }

  // ---- controls ----
  function showStatus() {
    const parts = [];
    if (state.focus && depth) {
      const w = focusInverse();
      parts.push(depth.metric ? 'focus ' + (1 / w).toFixed(1) + ' m' : 'focus set');
    }
    $('status').textContent = parts.join(' ');
  }

  function syncControls() {
    $('mix').value = state.mix;
    $('aperture').value = state.aperture;
    $('tilt').setAttribute('aria-pressed', String(state.tilt));
  }

  function shownFraction(event) {
    const r = canvas.getBoundingClientRect();
    const rect = page.rect;
    const u = (event.clientX - r.left - rect[0]) / rect[2];
    const v = (event.clientY - r.top - rect[1]) / rect[3];
    if (u < 0 || u > 1 || v < 0 || v > 1) return null;
    if (!state.tilt || !depth) return [u, v];
    // The point under the pointer is the one the tilt moved there.
    const shift = tiltShift(rect.map((x) => x * (window.devicePixelRatio || 1)));
    let q = [u, v];
    for (let i = 0; i < 8; ++i) {
      const n = nearness(inverseAt(...toStored(q[0], q[1])));
      q = [Math.min(1, Math.max(0, u - shift[0] * n)), Math.min(1, Math.max(0, v - shift[1] * n))];
    }
    return q;
  }

  function bindControls() {
    canvas.addEventListener('click', (event) => {
      if (!depth) return;
      const at = shownFraction(event);
      if (!at) return;
      state.focus = at;
      writeFragment();
      requestFrame();
    });
    canvas.addEventListener('pointermove', (event) => {
      if (!state.tilt) return;
      const r = canvas.getBoundingClientRect();
      tilt.x = Math.max(-1, Math.min(1, ((event.clientX - r.left) / r.width) * 2 - 1));
      tilt.y = Math.max(-1, Math.min(1, ((event.clientY - r.top) / r.height) * 2 - 1));
      requestFrame();
    });
    canvas.addEventListener('pointerleave', () => {
      tilt.x = 0;
      tilt.y = 0;
      requestFrame();
    });
    window.addEventListener('deviceorientation', (event) => {
      if (!state.tilt || event.gamma === null || event.beta === null) return;
      tilt.x = Math.max(-1, Math.min(1, event.gamma / 30));
      tilt.y = Math.max(-1, Math.min(1, (event.beta - 45) / 30));
      requestFrame();
    });
    $('mix').addEventListener('input', (e) => {
      state.mix = Number(e.target.value);
      writeFragment();
      requestFrame();
    });
    $('aperture').addEventListener('input', (e) => {
      state.aperture = Number(e.target.value);
      writeFragment();
      requestFrame();
    });
    $('tilt').addEventListener('click', () => {
      state.tilt = !state.tilt;
      tilt.x = 0;
      tilt.y = 0;
      syncControls();
      writeFragment();
      requestFrame();
    });
    $('reset').addEventListener('click', () => {
      state.focus = null;
      writeFragment();
      requestFrame();
    });
    $('info').addEventListener('click', () => {
      const panel = $('panel');
      panel.hidden = !panel.hidden;
      $('info').setAttribute('aria-expanded', String(!panel.hidden));
    });
    window.addEventListener('hashchange', () => {
      readFragment();
      syncControls();
      requestFrame();
    });
    window.addEventListener('resize', requestFrame);
  }

  // ---- the legend and the panel (text only: the photo's values are never markup) ----
  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  function legend() {
    if (!depth) return;
    $('legend').hidden = false;
    const bar = $('legend-bar').getContext('2d');
    const gradient = bar.createLinearGradient(0, 0, 256, 0);
    data.colours.forEach((c, i) => gradient.addColorStop(i / 7, `rgb(${c[0]},${c[1]},${c[2]})`));
    bar.fillStyle = gradient;
    bar.fillRect(0, 0, 256, 12);
    const ticks = $('legend-ticks');
    const place = (t, text) => {
      const s = el('span', text);
      s.style.left = (t * 100).toFixed(1) + '%';
      // The ends stay inside the legend.
      if (t < 0.05) s.style.transform = 'none';
      else if (t > 0.95) s.style.transform = 'translateX(-100%)';
      ticks.appendChild(s);
    };
    if (depth.metric) {
      const near = depth.near;
      const far = depth.far;
      const marks = [near, far];
      for (const d of [1, 2, 3, 5, 10, 20, 30, 50, 100, 200, 500, 1000]) {
        const t = nearness(1 / d);
        if (d > near * 1.15 && d < far / 1.15 && t > 0.12 && t < 0.88) marks.push(d);
      }
      for (const d of marks) place(nearness(1 / d), (d < 10 ? d.toFixed(1) : d.toFixed(0)) + ' m');
      $('legend-note').textContent = 'distance (' + depth.source + ', ' + depth.format + ')';
    } else {
      place(0, 'far');
      place(1, 'near');
      $('legend-note').textContent = 'not metric: ' + depth.note;
    }
  }

  function panel() {
    const p = $('panel');
    p.appendChild(el('h2', data.name));
    const facts = el('dl');
    const fact = (k, v) => { facts.appendChild(el('dt', k)); facts.appendChild(el('dd', v)); };
    fact('picture', data.picture.width + ' x ' + data.picture.height + ' stored, Exif orientation ' +
      orientation);
    fact('refocused from', data.sharp.source);
    if (depth) {
      fact('depth', depth.width + ' x ' + depth.height + ' from ' + depth.source +
        (depth.metric ? ', ' + depth.format + ' ' + depth.near + ' to ' + depth.far + ' m'
          : ', not metric'));
    } else {
      fact('depth', 'none');
    }
    fact('lens', lens.blurAtInfinity > 0
      ? 'GFocus: blur at infinity ' + lens.blurAtInfinity + ', focal distance ' +
        lens.focalDistance + ' m'
      : 'no GFocus values: the aperture opens at 1 % of the width');
    p.appendChild(facts);
    p.appendChild(el('h2', 'check'));
    const errors = data.check.findings.filter((f) => f.severity === 'error').length;
    p.appendChild(el('div', errors === 0 ? 'OK' : errors + ' error(s)', errors ? 'error' : 'ok'));
    for (const f of data.check.findings) {
      p.appendChild(el('div', f.severity + (f.offset >= 0 ? ' at 0x' + f.offset.toString(16) : '') +
        ': ' + f.message, f.severity === 'error' ? 'error' : ''));
    }
    p.appendChild(el('h2', 'records'));
    for (const [name, record] of Object.entries(data.records)) {
      const found = record.found || [];
      p.appendChild(el('h3', name + (found.length ? ' (in ' + found.join(', ') + ')' : ' (absent)')));
      p.appendChild(el('pre', JSON.stringify(record, null, 1)));
    }
  }

  function note(text) {
    const n = $('note');
    n.textContent = text;
    n.hidden = false;
  }

  function fatal(text) {
    page.error = text;
    note(text);
    console.error('parallaxor view: ' + text);
  }

  async function decode(base64) {
    // The JPEGs come without Exif (the tool takes it out): the bitmap is the stored grid, which
    // the depth map covers, and the page turns both alike.
    return createImageBitmap(new Blob([bytesOf(base64)], { type: 'image/jpeg' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  }

  async function start() {
    document.title = data.name + ' - parallaxor view';
    readFragment();
    syncControls();
    if (!depth) {
      note(data.depthNote || 'This photo holds no depth: only the picture is shown.');
      for (const id of ['mix', 'aperture', 'tilt', 'reset']) $(id).disabled = true;
    }
    setup();
    const pictureBitmap = await decode(data.picture.jpeg);
    picture = imageTexture(pictureBitmap);
    sharpImage = data.sharp.jpeg ? imageTexture(await decode(data.sharp.jpeg)) : picture;
    legend();
    panel();
    bindControls();
    frame();
    page.ready = true;
  }

  start().catch((e) => fatal(String(e && e.message || e)));
})();
