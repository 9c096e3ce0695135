// Presses act on release: the pressed look shows at once on touch-down, the
// press acts when the finger lifts inside the element it began on, and sliding
// off cancels it. A keyboard's Enter or Space on a focused button still acts.

function inside(el, ev) {
  const at = document.elementFromPoint(ev.clientX, ev.clientY);
  return !!at && el.contains(at);
}

// act(down, up) gets the pointer events of touch-down and release (none from a keyboard).
export function onPress(el, act, { enabled = () => !el.disabled, buttons = [0] } = {}) {
  let down = null;
  const cancel = () => {
    down = null;
    el.classList.remove('pressed');
  };
  el.addEventListener('pointerdown', (ev) => {
    if (!buttons.includes(ev.button) || !ev.isPrimary) return;
    ev.preventDefault();
    if (!enabled()) return;
    down = ev;
    el.classList.add('pressed');
    try {
      el.setPointerCapture(ev.pointerId);
    } catch {
      // a pointer the browser does not let us capture still works without
    }
  });
  el.addEventListener('pointermove', (ev) => {
    if (down && ev.pointerId === down.pointerId && !inside(el, ev)) cancel();
  });
  el.addEventListener('pointerup', (ev) => {
    if (!down || ev.pointerId !== down.pointerId) return;
    const first = down;
    cancel();
    if (inside(el, ev) && enabled()) act(first, ev);
  });
  el.addEventListener('pointercancel', cancel);
  el.addEventListener('click', (ev) => {
    if (ev.detail === 0 && enabled()) act(null, ev);
  });
  el.addEventListener('contextmenu', (ev) => ev.preventDefault());
}
