// Where the page puts its own elements on the component's screen: in twips, as
// the component places its controls, and scaled with them. The one place of
// these positions: the station buttons in the heading band (timeline and
// history), the strip under the target table, the error line's room below it.

// Twips of the 1280 design, scaled as the component scales its own.
function unitOf(view) {
  return (Number(view.screen?.width) || 19200) / 19200;
}

function propsOf(view, name, fallback) {
  return view.control(name)?.props ?? fallback;
}

// A finger's 48 CSS px in twips of the screen, at the window's present scale.
export function fingerTwips(view) {
  return (48 * view.cssUnit) / view.pixelsPerTwip;
}

export function places(view) {
  const unit = unitOf(view);
  const band = propsOf(view, 'Überschrift', { left: 0, top: 1560 * unit, width: 19200 * unit, height: 680 * unit });
  const top = band.top + band.height * 0.09;
  const height = Math.max(band.height * 0.82, fingerTwips(view));
  // Narrow enough to leave the centred title free on its right.
  const timelineWidth = 3750 * unit, historyWidth = 2250 * unit, gap = 150 * unit;
  const timeline = { left: band.left + band.width - 165 * unit - timelineWidth, top, width: timelineWidth, height };
  const history = { left: timeline.left - gap - historyWidth, top, width: historyWidth, height };
  // The band left of the station buttons: where the plan says it is read-only here.
  const lock = { left: band.left + gap, top, width: history.left - gap / 3 - band.left - gap, height: band.height * 0.82 };

  const heading = propsOf(view, 'UeberschriftZiel', { left: 165 * unit, top: 7155 * unit, width: 18870 * unit });
  const fill = propsOf(view, 'ZielAuffuellen', { top: 11175 * unit, height: 525 * unit });
  const error = propsOf(view, 'FehlerText', { left: 210 * unit, top: 12525 * unit, width: 18780 * unit, height: 675 * unit });
  const footer = propsOf(view, 'Fußzeile', { top: 13740 * unit });
  const margin = 45 * unit;
  // Between the target table's fill bar and the error line: what runs now.
  const stripTop = fill.top + fill.height + margin;
  const strip = { left: heading.left, top: stripTop, width: heading.width, height: error.top - margin - stripTop };
  // The error line with the room under it, down to the footer.
  const errorRoom = { ...error, height: footer.top - margin - error.top };
  // The timeline lies over the target table, down to the strip.
  const timelinePanel = { left: heading.left, top: heading.top, width: heading.width, height: fill.top + fill.height - heading.top };
  return { timeline, history, lock, strip, errorRoom, timelinePanel, footer };
}
