// The page's own words (keypads, dialogs, connection state). The component's
// texts come resolved from the station; these are only the page's frame.

const words = {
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
    inputOpen: 'Erst die offene Eingabe schließen.',
    changesPending: 'Erst die Änderungen übernehmen oder verwerfen.',
    tooManyPanels: 'Die Station hat keine Bedienplätze mehr frei.',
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
    inputOpen: 'Close the open input first.',
    changesPending: 'Accept or discard the changes first.',
    tooManyPanels: 'The station has no free panel left.',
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
