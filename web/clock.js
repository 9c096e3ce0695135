// Dates and times as the page shows them (24.12.2026, 05:05:06): the one
// place that pads numbers into clock faces.

export const two = (n) => String(n).padStart(2, '0');

export function dateText(d) {
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

export function timeText(d, { seconds = false } = {}) {
  return `${two(d.getHours())}:${two(d.getMinutes())}${seconds ? `:${two(d.getSeconds())}` : ''}`;
}

// Minutes of a day (or past it) as "hh:mm" of the day.
export function minutesText(minutes) {
  const m = ((minutes % 1440) + 1440) % 1440;
  return `${two(Math.floor(m / 60))}:${two(m % 60)}`;
}

// "2026-12-24T05:05:06.123+01:00" → "24.12.2026 05:05" (with seconds: "… 05:05:06"):
// the station's local time as it was recorded.
export function recordedText(iso, { seconds = false } = {}) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):?(\d{2})?/.exec(iso ?? '');
  if (!m) return iso ?? '';
  return `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}${seconds && m[6] ? `:${m[6]}` : ''}`;
}
