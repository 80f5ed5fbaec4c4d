// The page's geometry arrives as base64 of little-endian float32 and uint32 arrays.

function bytesOf(base64, count, what) {
  const text = atob(base64);
  if (text.length !== count * 4) {
    throw new Error(what + ': ' + text.length + ' bytes where ' + count * 4 + ' were expected');
  }
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

export function decodeFloats(base64, count) {
  const bytes = bytesOf(base64, count, 'positions');
  if (LITTLE_ENDIAN) return new Float32Array(bytes.buffer);
  const view = new DataView(bytes.buffer);
  const out = new Float32Array(count);
  for (let i = 0; i < count; i++) out[i] = view.getFloat32(i * 4, true);
  return out;
}

// Indices at or past vertexCount would make the GPU read outside the arrays.
export function decodeIndices(base64, count, vertexCount) {
  const bytes = bytesOf(base64, count, 'indices');
  let out;
  if (LITTLE_ENDIAN) {
    out = new Uint32Array(bytes.buffer);
  } else {
    const view = new DataView(bytes.buffer);
    out = new Uint32Array(count);
    for (let i = 0; i < count; i++) out[i] = view.getUint32(i * 4, true);
  }
  for (let i = 0; i < count; i++) {
    if (out[i] >= vertexCount) throw new Error('index ' + out[i] + ' out of range (' + vertexCount + ' vertices)');
  }
  return out;
}
