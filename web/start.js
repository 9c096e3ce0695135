// The station's start page, where key 11 leads: in the language its address asks
// for (lang=), else in the language of the panel that left the plan.

import { setPageLanguage, t } from './texts.js';

async function show() {
  const asked = new URLSearchParams(window.location.search).get('lang');
  const health = asked ? {} : await fetch('/api/health').then((r) => r.json()).catch(() => ({}));
  setPageLanguage(asked ?? health.language ?? 'de');
  document.title = `Corvel – ${t('startTitle')}`;
  const say = (role, key) => { document.querySelector(`[data-role="${role}"]`).textContent = t(key); };
  say('title', 'startTitle');
  say('left', 'leftThePlan');
  say('plan', 'openThePlan');
  say('plant', 'plantOverview');
  document.body.dataset.ready = 'true';
}

show();
