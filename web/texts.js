// The page's own words (keypads, dialogs, connection state). The component's
// texts come resolved from the station; these are only the page's frame.

// Exported for the tests that look for a word of the other language on a page.
export const words = {
  de: {
    hour: 'Stunde', minute: 'Minute', target: 'Stückzahl-Soll', value: 'Wert',
    current: 'Aktuell', limits: 'Grenzen', ok: 'OK', cancel: 'Abbrechen', clear: 'Löschen',
    backspace: 'Zeichen löschen', minus: 'Minus',
    enterValue: 'Bitte einen Wert eingeben.',
    notWhole: 'Nur ganze Zahlen.',
    belowLower: 'Zu klein: die Untergrenze ist {0}.',
    aboveUpper: 'Zu groß: die Obergrenze ist {0}.',
    parameters: 'Parameter', timeParameters: 'Schichtzeiten und Schalter',
    targetParameters: 'Stückzahl-Soll',
    level: 'Berechtigungsstufe', lower: 'Untergrenze', upper: 'Obergrenze',
    allowed: 'zulässig {0} … {1}', lowerAboveUpper: 'Die Untergrenze liegt über der Obergrenze.',
    belowAbsolute: '{0} liegt unter der absoluten Grenze {1}.',
    aboveAbsolute: '{0} liegt über der absoluten Grenze {1}.',
    levelRange: 'Die Stufe muss zwischen 0 und 32767 liegen.',
    login: 'Anmeldung', pin: 'PIN eingeben', logIn: 'Anmelden', logOut: 'Abmelden',
    wrongPin: 'Falsche PIN.', lockedOut: 'Zu viele falsche PINs. Nächster Versuch in {0} s.',
    machine: 'Maschine', disconnected: 'Verbindung zur Station unterbrochen.',
    retrying: 'Neuer Versuch in {0} s …', connecting: 'Verbinde mit der Station …',
    notConnected: 'Keine Verbindung zur Station.', station: 'Station',
    more: '+{0} weitere', times: '×{0}', language: 'Sprache',
    timeline: 'Wochenzeitleiste', timelineEmpty: 'Kein gültiger Plan vom Controller.',
    heldBy: '{0} bedient diese Maschine: der Plan ist hier nur zu lesen.',
    readOnlyBy: '{0} bedient diese Maschine – hier nur lesen',
    inputOpen: 'Erst die offene Eingabe schließen.',
    changesPending: 'Erst die Änderungen übernehmen oder verwerfen.',
    tooManyPanels: 'Die Station hat keine Bedienplätze mehr frei.',
    level_n: 'Stufe {0}', notLoggedIn: 'Nicht angemeldet', logOutWho: '{0} abmelden?',
    discardN: '{0} Änderungen verwerfen?', discardOne: '1 Änderung verwerfen?',
    discard: 'Verwerfen', keep: 'Behalten', close: 'Schließen',
    parameterMode: 'Parametermodus', magnifier: 'Lupe',
    fillTimes: 'Schichtbeginn und Schalter vom {0} auf alle Tage übertragen?',
    fillTargets: 'Stückzahl-Soll vom {0} auf alle Tage übertragen?', fill: 'Übertragen',
    finishInput: 'Zuerst die Eingabe beenden: OK oder Abbrechen.',
    editsLost: 'Die Station wurde neu gestartet. Nicht übernommene Änderungen sind verloren.',
    stalled: 'Die Station antwortet nicht.',
    controller: 'Steuerung', link_connected: 'verbunden', link_unreachable: 'nicht erreichbar',
    link_refusing: 'lehnt ab', link_unknown: 'Verbindungsaufbau',
    linkUnreachableSince: 'Steuerung nicht erreichbar seit {0}', linkRefusing: 'Steuerung lehnt ab',
    history: 'Verlauf', historyEmpty: 'Keine Änderungen.', newer: 'Neuere', older: 'Ältere', back: 'Zurück',
    versionOf: 'Woche nach',
    field_start: 'Beginn', field_switch: 'Schalter', field_target: 'Soll',
    field_level: 'Stufe', field_lower: 'Untergrenze', field_upper: 'Obergrenze',
    outcome_ok: 'ok', outcome_failed: 'fehlgeschlagen', outcome_saved: 'gespeichert', outcome_not_saved: 'nicht gespeichert', outcome_incomplete: 'unvollständig',
    kind_login: 'Anmeldung', kind_logout: 'Abmeldung', kind_wrong_pin: 'Falsche PIN', kind_lockout: 'Gesperrt',
    kind_automatic_logout: 'Automatisch abgemeldet', kind_write_intent: 'Übertragung', kind_write_block: 'Block übertragen',
    kind_write_readback: 'Rücklesen', kind_discard: 'Verworfen', kind_fill: 'Übertragen auf alle Tage',
    kind_load_version: 'Version geladen', kind_parameter: 'Parameter', kind_authority_taken: 'Bedienung übernommen',
    kind_authority_returned: 'Bedienung abgegeben', kind_changed_elsewhere: 'Anderswo geändert', kind_prune: 'Gekürzt',
    kind_draft: 'Entwurf',
    'code_input-open': 'Zuerst die offene Eingabe beenden.',
    'code_changes-pending': 'Es gibt nicht übernommene Änderungen: zuerst übernehmen oder verwerfen.',
    code_authority: 'Ein anderes Bedienfeld bedient diese Maschine gerade.',
    code_locked: 'Zu viele falsche PINs. Bitte später erneut versuchen.',
    'code_wrong-pin': 'Falsche PIN.',
    'code_not-released': 'Die Steuerung gibt die Eingabe nicht frei.',
    code_disabled: 'Das ist gerade gesperrt.',
    notTaken: 'Von der Steuerung nicht so übernommen, wie geschrieben.',
    planChanged: 'Plan in der Steuerung geändert', reload: 'Neu laden',
    writeAnyway: 'Trotzdem schreiben',
    plant: 'Anlage', plantOverview: 'Anlagenübersicht', backToPlan: 'Zum Schichtplan',
    noLink: 'keine Steuerungsverbindung',
    running: 'Läuft', noRunning: 'Keine laufende Schicht', shiftOff: 'Schicht aus',
    shift_n: '{0}. Schicht', targetOf: 'Soll {0}',
    planClean: 'Plan fehlerfrei', planNoData: 'Kein gültiger Plan vom Controller',
    planWaiting: 'Wartet auf die Steuerung …',
    heldByPanel: 'Bedient von {0}', pendingEdits: 'Änderungen offen', free: 'Frei',
    lastChange: 'Letzte Änderung: {0}, {1}', noChange: 'Keine Änderung aufgezeichnet',
    changedAtController: 'an der Steuerung', showPlan: 'Plan zeigen', print: 'Drucken',
    servedAt: 'Station {0}', stationOffline: 'offline', openStation: 'Station öffnen',
    noStationPage: 'Die Station {0} nennt keine Adresse.',
    days: 'So,Mo,Di,Mi,Do,Fr,Sa',
    printTitle: 'Wochenschichtplan', week: 'Woche {0}', printed: 'Gedruckt {0}',
    lastWrite: 'Letzte Übertragung: {0}, {1}', noWrite: 'Keine Übertragung aufgezeichnet',
    start: 'Beginn', switchOn: 'ein', switchOff: 'aus', switch: 'Schalter', loading: 'Lade …',
    runningNow: 'Jetzt: {0}, {1}, {2}',
    written: 'Geschrieben {0} · {1}', oneChange: '1 Änderung', nChanges: '{0} Änderungen',
    nothingToWrite: 'Keine Änderungen zum Übernehmen.',
    startTitle: 'HMI-Station', leftThePlan: 'Sie haben den Schichtplan verlassen.', openThePlan: 'Schichtplan öffnen',
    loadAsChange: 'Als Änderung laden',
    logInToEdit: 'Zum Bearbeiten zuerst anmelden.', valuesLocked: 'Diese Werte sind hier gesperrt.',
  },
  en: {
    hour: 'Hour', minute: 'Minute', target: 'Production target', value: 'Value',
    current: 'Current', limits: 'Limits', ok: 'OK', cancel: 'Cancel', clear: 'Clear',
    backspace: 'Delete digit', minus: 'Minus',
    enterValue: 'Please enter a value.',
    notWhole: 'Whole numbers only.',
    belowLower: 'Too small: the lower limit is {0}.',
    aboveUpper: 'Too large: the upper limit is {0}.',
    parameters: 'Parameters', timeParameters: 'Shift times and switches',
    targetParameters: 'Production target',
    level: 'Access level', lower: 'Lower limit', upper: 'Upper limit',
    allowed: 'allowed {0} … {1}', lowerAboveUpper: 'The lower limit is above the upper limit.',
    belowAbsolute: '{0} is below the absolute limit {1}.',
    aboveAbsolute: '{0} is above the absolute limit {1}.',
    levelRange: 'The level must lie between 0 and 32767.',
    login: 'Login', pin: 'Enter PIN', logIn: 'Log in', logOut: 'Log out',
    wrongPin: 'Wrong PIN.', lockedOut: 'Too many wrong PINs. Try again in {0} s.',
    machine: 'Machine', disconnected: 'Connection to the station lost.',
    retrying: 'Trying again in {0} s …', connecting: 'Connecting to the station …',
    notConnected: 'Not connected to the station.', station: 'Station',
    more: '+{0} more', times: '×{0}', language: 'Language',
    timeline: 'Week timeline', timelineEmpty: 'No valid plan from the controller.',
    heldBy: '{0} is operating this machine: the plan is read-only here.',
    readOnlyBy: '{0} is operating this machine – read-only here',
    inputOpen: 'Close the open input first.',
    changesPending: 'Accept or discard the changes first.',
    tooManyPanels: 'The station has no free panel left.',
    level_n: 'Level {0}', notLoggedIn: 'Not logged in', logOutWho: 'Log out {0}?',
    discardN: 'Discard {0} changes?', discardOne: 'Discard 1 change?',
    discard: 'Discard', keep: 'Keep', close: 'Close',
    parameterMode: 'Parameter mode', magnifier: 'Magnifier',
    fillTimes: 'Copy the shift starts and switches of {0} to every day?',
    fillTargets: 'Copy the production targets of {0} to every day?', fill: 'Copy',
    finishInput: 'Finish the input first: OK or Cancel.',
    editsLost: 'The station was restarted. Changes that were not accepted are lost.',
    stalled: 'The station does not answer.',
    controller: 'Controller', link_connected: 'connected', link_unreachable: 'not reachable',
    link_refusing: 'refusing', link_unknown: 'connecting',
    linkUnreachableSince: 'Controller not reachable since {0}', linkRefusing: 'Controller refusing',
    history: 'History', historyEmpty: 'No changes.', newer: 'Newer', older: 'Older', back: 'Back',
    versionOf: 'Week after',
    field_start: 'start', field_switch: 'switch', field_target: 'target',
    field_level: 'level', field_lower: 'lower limit', field_upper: 'upper limit',
    outcome_ok: 'ok', outcome_failed: 'failed', outcome_saved: 'saved', outcome_not_saved: 'not saved', outcome_incomplete: 'incomplete',
    kind_login: 'Login', kind_logout: 'Logout', kind_wrong_pin: 'Wrong PIN', kind_lockout: 'Locked',
    kind_automatic_logout: 'Logged out automatically', kind_write_intent: 'Write', kind_write_block: 'Block written',
    kind_write_readback: 'Read back', kind_discard: 'Discarded', kind_fill: 'Copied to every day',
    kind_load_version: 'Version loaded', kind_parameter: 'Parameter', kind_authority_taken: 'Took operation',
    kind_authority_returned: 'Gave back operation', kind_changed_elsewhere: 'Changed elsewhere', kind_prune: 'Pruned',
    kind_draft: 'Draft',
    'code_input-open': 'Close the open input first.',
    'code_changes-pending': 'There are changes not yet accepted: accept or discard them first.',
    code_authority: 'Another panel is operating this machine right now.',
    code_locked: 'Too many wrong PINs. Please try again later.',
    'code_wrong-pin': 'Wrong PIN.',
    'code_not-released': 'The controller does not release input.',
    code_disabled: 'That is locked right now.',
    notTaken: 'The controller did not take this as written.',
    planChanged: 'Plan changed in the controller', reload: 'Reload',
    writeAnyway: 'Write anyway',
    plant: 'Plant', plantOverview: 'Plant overview', backToPlan: 'To the shift plan',
    noLink: 'no controller link',
    running: 'Running', noRunning: 'No running shift', shiftOff: 'shift off',
    shift_n: 'Shift {0}', targetOf: 'target {0}',
    planClean: 'Plan without faults', planNoData: 'No valid plan from the controller',
    planWaiting: 'Waiting for the controller …',
    heldByPanel: 'Operated at {0}', pendingEdits: 'changes pending', free: 'Free',
    lastChange: 'Last change: {0}, {1}', noChange: 'No change recorded',
    changedAtController: 'at the controller', showPlan: 'Show plan', print: 'Print',
    servedAt: 'Station {0}', stationOffline: 'offline', openStation: 'Open the station',
    noStationPage: 'Station {0} gives no address.',
    days: 'Sun,Mon,Tue,Wed,Thu,Fri,Sat',
    printTitle: 'Weekly shift plan', week: 'Week {0}', printed: 'Printed {0}',
    lastWrite: 'Last write: {0}, {1}', noWrite: 'No write recorded',
    start: 'Start', switchOn: 'on', switchOff: 'off', switch: 'Switch', loading: 'Loading …',
    runningNow: 'Now: {0}, {1}, {2}',
    written: 'Written {0} · {1}', oneChange: '1 change', nChanges: '{0} changes',
    nothingToWrite: 'No changes to accept.',
    startTitle: 'HMI station', leftThePlan: 'You have left the shift plan.', openThePlan: 'Open the shift plan',
    loadAsChange: 'Load as changes',
    logInToEdit: 'Log in first to edit.', valuesLocked: 'These values are locked here.',
  },
};

let current = 'de';

export function setPageLanguage(code) {
  if (words[code]) current = code;
  document.documentElement.lang = current;
}

// The word of a key in the page language, with {0}, {1} … filled in.
export function t(key, ...args) {
  const text = (words[current] && words[current][key]) ?? words.en[key] ?? key;
  return text.replace(/\{(\d)\}/g, (_, n) => String(args[Number(n)] ?? ''));
}

export function pageLanguage() {
  return current;
}

// The short name of a day (1 = Sunday) where the page names days itself: "Do".
export function dayShort(day) {
  return t('days').split(',')[day - 1] ?? String(day);
}

// A refusal of the station in the page language: by its code where the page
// knows it, else the station's own sentence.
export function refusalText(answer) {
  const key = `code_${answer?.code ?? ''}`;
  if (answer?.code === 'authority' && answer.holder) return t('heldBy', answer.holder);
  if (answer?.code === 'locked' && answer.retryAfter > 0) return t('lockedOut', answer.retryAfter);
  if (answer?.code && words[current][key]) return t(key);
  return answer?.error ?? '';
}
