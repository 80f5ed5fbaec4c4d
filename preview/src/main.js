// The preview page: the input mesh and its convex hulls, from the data block that
// tolvex writes into the page (see cli/preview_page.h for its layout).
//
// For tests and scripts the page reports what it shows in window.tolvexPreview and in
// data- attributes of <body>: data-ready once the first frame is drawn, data-frames,
// data-hulls, data-hull-triangles, data-mesh-triangles (shown) and
// data-source-triangles (of the input).

import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { decodeFloats, decodeIndices } from './decode.js';
import { figureLabel, formatValue } from './format.js';

const BACKGROUND = 0x1d2127;
const MESH_MODES = ['solid', 'transparent', 'wireframe', 'hidden'];
const EXPLODE_SECONDS = 0.35;

function hullColor(k) {
  // Golden-ratio steps around the hue circle keep neighbours in the list apart.
  const color = new THREE.Color();
  color.setHSL((k * 0.6180339887 + 0.08) % 1, 0.68, 0.56, THREE.SRGBColorSpace);
  return color;
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function geometryOf(part) {
  const geometry = new THREE.BufferGeometry();
  const positions = decodeFloats(part.positions, part.vertices * 3);
  const indices = decodeIndices(part.indices, part.triangles * 3, part.vertices);
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setIndex(new THREE.BufferAttribute(indices, 1));
  geometry.computeVertexNormals();
  geometry.computeBoundingBox();
  return geometry;
}

function figureSpans(parent, figures) {
  for (const [key, value] of figures) {
    const span = element('span', 'figure');
    span.append(figureLabel(key) + ' ');
    span.append(element('b', null, formatValue(value)));
    parent.append(span);
  }
}

function buildHeader(data) {
  document.title = data.title + ' - tolvex preview';
  const header = document.getElementById('header');
  document.getElementById('title').textContent = data.title;
  if (data.figures.length) {
    const line = element('div', 'line figures');
    figureSpans(line, data.figures);
    header.append(line);
  }
  if (data.options.length) {
    const line = element('div', 'line options');
    line.append('options: ');
    figureSpans(line, data.options);
    header.append(line);
  }
  for (const note of data.notes) header.append(element('div', 'line note', note));
}

function start() {
  const data = JSON.parse(document.getElementById('tolvex-data').textContent);
  buildHeader(data);

  const view = document.getElementById('view');
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(BACKGROUND, 1);
  view.prepend(renderer.domElement);

  const scene = new THREE.Scene();
  scene.add(new THREE.HemisphereLight(0xffffff, 0x404850, 1.6));
  const camera = new THREE.PerspectiveCamera(40, 1, 0.01, 1000);
  const sun = new THREE.DirectionalLight(0xffffff, 1.8);
  sun.position.set(0.4, 0.8, 1);
  camera.add(sun);
  scene.add(camera);

  // Everything sits in one group that turns the model's up axis to the screen's.
  const world = new THREE.Group();
  scene.add(world);
  const bounds = new THREE.Box3();
  let mesh = null;
  let meshTriangles = 0;
  if (data.mesh) {
    const geometry = geometryOf(data.mesh);
    meshTriangles = data.mesh.triangles;
    bounds.union(geometry.boundingBox);
    mesh = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({
      color: 0xb8bec8, roughness: 0.8, metalness: 0.0, side: THREE.DoubleSide,
      polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
    }));
    world.add(mesh);
  }

  const hulls = [];
  let hullTriangles = 0;
  const hullOpacity = document.getElementById('hull-opacity');
  data.hulls.forEach((hull, k) => {
    const geometry = geometryOf(hull);
    hullTriangles += hull.triangles;
    bounds.union(geometry.boundingBox);
    const color = hullColor(k);
    const group = new THREE.Group();
    const material = new THREE.MeshStandardMaterial({
      color, roughness: 0.55, metalness: 0.0, flatShading: true,
      transparent: true, opacity: Number(hullOpacity.value), depthWrite: false,
    });
    group.add(new THREE.Mesh(geometry, material));
    group.add(new THREE.LineSegments(new THREE.EdgesGeometry(geometry, 1), new THREE.LineBasicMaterial({
      color: color.clone().multiplyScalar(0.6), transparent: true, opacity: 0.6 })));
    const centre = new THREE.Vector3();
    geometry.boundingBox.getCenter(centre);
    world.add(group);
    hulls.push({ group, material, centre, color });
  });

  // The explode directions start at the model's centre (in the model's own axes).
  const centre = new THREE.Vector3();
  const size = new THREE.Vector3();
  if (bounds.isEmpty()) bounds.set(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
  bounds.getCenter(centre);
  bounds.getSize(size);
  const radius = Math.max(size.length() / 2, 1e-6);
  const distance = radius / Math.sin(THREE.MathUtils.degToRad(camera.fov / 2)) * 1.05;
  camera.near = distance / 200;
  camera.far = distance * 20;
  camera.updateProjectionMatrix();
  const controls = new OrbitControls(camera, renderer.domElement);

  // Frames the whole model from the front, a little above and to the right.
  function resetView() {
    world.updateMatrixWorld(true);
    const target = centre.clone().applyMatrix4(world.matrixWorld);
    camera.position.copy(target).add(new THREE.Vector3(0.55, 0.45, 0.7).normalize().multiplyScalar(distance));
    controls.target.copy(target);
    controls.update();
  }

  let frames = 0;
  let pending = false;
  const body = document.body;
  const state = {
    hulls: data.hulls.length,
    hullTriangles,
    meshTriangles,
    sourceTriangles: data.mesh ? data.mesh.sourceTriangles : 0,
    decimated: data.mesh ? data.mesh.decimated : false,
    meshMode: 'solid',
    focus: -1,         // the hull in focus, or -1
    explode: 0,        // 0 assembled, 1 exploded
    exploding: false,  // an explode or assemble animation is running
    frames: 0,
    ready: false,
  };
  body.dataset.hulls = String(state.hulls);
  body.dataset.hullTriangles = String(hullTriangles);
  body.dataset.meshTriangles = String(meshTriangles);
  body.dataset.sourceTriangles = String(state.sourceTriangles);
  body.dataset.decimated = String(state.decimated);

  function draw() {
    pending = false;
    renderer.render(scene, camera);
    frames += 1;
    state.frames = frames;
    body.dataset.frames = String(frames);
    if (!state.ready) {
      state.ready = true;
      body.dataset.ready = 'true';
    }
  }
  function redraw() {
    if (!pending) {
      pending = true;
      requestAnimationFrame(draw);
    }
  }
  controls.addEventListener('change', redraw);

  function resize() {
    const width = Math.max(view.clientWidth, 1);
    const height = Math.max(view.clientHeight, 1);
    renderer.setSize(width, height);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    redraw();
  }
  window.addEventListener('resize', resize);

  // Mesh display.
  const modeButtons = new Map();
  function setMeshMode(mode) {
    if (!MESH_MODES.includes(mode)) throw new Error('unknown mesh mode ' + mode);
    state.meshMode = mode;
    body.dataset.meshMode = mode;
    for (const [m, button] of modeButtons) button.setAttribute('aria-pressed', String(m === mode));
    if (mesh) {
      mesh.visible = mode !== 'hidden';
      mesh.material.wireframe = mode === 'wireframe';
      mesh.material.transparent = mode === 'transparent';
      mesh.material.opacity = mode === 'transparent' ? 0.3 : 1;
      mesh.material.depthWrite = mode !== 'transparent';
      mesh.material.needsUpdate = true;
    }
    redraw();
  }
  const modes = document.getElementById('mesh-modes');
  for (const mode of MESH_MODES) {
    const button = element('button', null, mode);
    button.type = 'button';
    button.id = 'mesh-' + mode;
    button.addEventListener('click', () => setMeshMode(mode));
    modeButtons.set(mode, button);
    modes.append(button);
  }
  if (!mesh) for (const button of modeButtons.values()) button.disabled = true;

  // Hull list: one row per hull with its colour, figures and a visibility box.
  const list = document.getElementById('hull-list');
  const boxes = [];
  data.hulls.forEach((hull, k) => {
    const row = element('li');
    row.dataset.hull = String(k);
    const box = element('input');
    box.type = 'checkbox';
    box.checked = true;
    box.id = 'hull-' + k;
    box.setAttribute('aria-label', 'show ' + hull.name);
    const swatch = element('span', 'swatch');
    swatch.style.background = '#' + hulls[k].color.getHexString(THREE.SRGBColorSpace);
    const text = element('label');
    text.htmlFor = box.id;
    text.append(element('span', 'name', hull.name));
    const facts = element('div', 'facts');
    facts.textContent = hull.figures.map(([key, value]) => figureLabel(key) + ' ' + formatValue(value)).join(' · ');
    text.append(facts);
    row.append(box, swatch, text);
    box.addEventListener('change', () => setHullVisible(k, box.checked));
    boxes.push(box);
    list.append(row);
  });
  function setHullVisible(k, visible) {
    hulls[k].group.visible = visible;
    boxes[k].checked = visible;
    boxes[k].parentElement.classList.toggle('off', !visible);
    redraw();
  }
  document.getElementById('hulls-all').addEventListener('click', () => hulls.forEach((_, k) => setHullVisible(k, true)));
  document.getElementById('hulls-none').addEventListener('click', () => hulls.forEach((_, k) => setHullVisible(k, false)));
  // One hull in focus (pointer over its row, or clicked in the view) stands out
  // against the others, which fade.
  let focused = -1;
  function applyOpacity() {
    const base = Number(hullOpacity.value);
    hulls.forEach((h, k) => {
      const opacity = focused < 0 ? base : k === focused ? Math.max(base, 0.9) : Math.min(base, 0.12);
      h.material.opacity = opacity;
      h.material.transparent = opacity < 1;
      h.material.depthWrite = !h.material.transparent;
      h.material.needsUpdate = true;
      boxes[k].parentElement.classList.toggle('focus', k === focused);
    });
    redraw();
  }
  function focusHull(k) {
    focused = k;
    state.focus = k;
    applyOpacity();
  }
  hullOpacity.addEventListener('input', applyOpacity);
  boxes.forEach((box, k) => {
    const row = box.parentElement;
    row.addEventListener('mouseenter', () => focusHull(k));
    row.addEventListener('mouseleave', () => focusHull(-1));
  });

  // A click (not a drag) on a hull in the view focuses it and shows its row.
  const raycaster = new THREE.Raycaster();
  let downAt = null;
  renderer.domElement.addEventListener('pointerdown', (event) => { downAt = [event.clientX, event.clientY]; });
  renderer.domElement.addEventListener('pointerup', (event) => {
    if (!downAt || Math.hypot(event.clientX - downAt[0], event.clientY - downAt[1]) > 4) return;
    const rect = renderer.domElement.getBoundingClientRect();
    const pointer = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1,
                                      -((event.clientY - rect.top) / rect.height) * 2 + 1);
    raycaster.setFromCamera(pointer, camera);
    const shown = hulls.filter((h) => h.group.visible).map((h) => h.group.children[0]);
    const hit = raycaster.intersectObjects(shown, false)[0];
    const k = hit ? hulls.findIndex((h) => h.group.children[0] === hit.object) : -1;
    focusHull(k === focused ? -1 : k);
    if (k >= 0) boxes[k].parentElement.scrollIntoView({ block: 'nearest' });
  });

  // Explode: every hull moves away from the model's centre along the line through its
  // own centre, by up to half the model's size; the mesh stays where it is.
  const explodeButton = document.getElementById('explode');
  let target = 0;
  let last = 0;
  function placeHulls() {
    const reach = state.explode * radius;
    const away = new THREE.Vector3();
    for (const h of hulls) {
      away.subVectors(h.centre, centre);
      if (away.lengthSq() < 1e-12 * radius * radius) away.set(0, 0, 0);
      else away.normalize().multiplyScalar(reach);
      h.group.position.copy(away);
    }
  }
  function animate(now) {
    const step = last ? (now - last) / 1000 / EXPLODE_SECONDS : 0;
    last = now;
    state.explode = target > state.explode ? Math.min(target, state.explode + step)
                                           : Math.max(target, state.explode - step);
    placeHulls();
    draw();
    if (state.explode !== target) {
      requestAnimationFrame(animate);
    } else {
      state.exploding = false;
      body.dataset.explode = String(state.explode);
    }
  }
  function setExploded(exploded) {
    target = exploded ? 1 : 0;
    explodeButton.setAttribute('aria-pressed', String(exploded));
    explodeButton.textContent = exploded ? 'Assemble' : 'Explode';
    if (!state.exploding && state.explode !== target) {
      state.exploding = true;
      last = 0;
      requestAnimationFrame(animate);
    }
  }
  explodeButton.addEventListener('click', () => setExploded(target === 0));

  // Up axis: Z for most CAD, STL and robot meshes, Y for glTF and many modelling tools.
  const upButtons = new Map();
  function setUp(axis) {
    if (axis !== 'y' && axis !== 'z') throw new Error('unknown up axis ' + axis);
    state.up = axis;
    body.dataset.up = axis;
    world.rotation.x = axis === 'z' ? -Math.PI / 2 : 0;
    for (const [a, button] of upButtons) button.setAttribute('aria-pressed', String(a === axis));
    resetView();
    redraw();
  }
  const ups = document.getElementById('up-axes');
  for (const axis of ['z', 'y']) {
    const button = element('button', null, axis.toUpperCase() + ' up');
    button.type = 'button';
    button.id = 'up-' + axis;
    button.addEventListener('click', () => setUp(axis));
    upButtons.set(axis, button);
    ups.append(button);
  }
  document.getElementById('reset-view').addEventListener('click', () => { resetView(); redraw(); });

  state.setMeshMode = setMeshMode;
  state.setUp = setUp;
  state.setHullVisible = setHullVisible;
  state.setExploded = setExploded;
  window.tolvexPreview = state;
  setMeshMode('solid');
  setUp(data.up === 'y' ? 'y' : 'z');
  body.dataset.explode = '0';
  resize();
}

try {
  start();
} catch (error) {
  const failure = element('p', null, 'The preview cannot be shown: ' + error.message);
  failure.id = 'failure';
  document.getElementById('view').append(failure);
  throw error;
}
