// Labels and values of the summary figures, whatever keys the summary holds.

// "volumeRatio" and "volume_ratio" read as "volume ratio".
export function figureLabel(key) {
  return String(key).replace(/_/g, ' ').replace(/([a-z0-9])([A-Z])/g, '$1 $2').toLowerCase();
}

export function formatValue(value) {
  if (value === null || value === undefined) return '-';
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  if (typeof value === 'number') {
    if (Number.isInteger(value)) return String(value);
    const magnitude = Math.abs(value);
    if (magnitude !== 0 && (magnitude < 1e-3 || magnitude >= 1e7)) return value.toExponential(3);
    return String(Number(value.toPrecision(5)));
  }
  return String(value);
}
