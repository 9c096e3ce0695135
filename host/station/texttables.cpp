#include "host/station/texttables.h"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace corvel::host {

namespace {

// The station's own words in German and English. A project translates them into
// another language, or words them otherwise, by the same keys in host/texts.json.
const TextTable& stationWords() {
    static const TextTable words = {
        // The plan against the controller's: the notice, the question before key 10, the read-back.
        {"Station.plan.changed", {{"de", "Plan in der Steuerung geändert"}, {"en", "Plan changed in the controller"}}},
        {"Station.plan.reload", {{"de", "Neu laden"}, {"en", "Reload"}}},
        {"Station.plan.writeConflict",
         {{"de", "Seit dieser Plan geladen wurde, wurde in der Steuerung geändert:"},
          {"en", "Changed in the controller since this plan was loaded:"}}},
        {"Station.plan.writeAnyway", {{"de", "Trotzdem schreiben"}, {"en", "Write anyway"}}},
        {"Station.plan.alreadyWritten", {{"de", "Bereits geschrieben: {blocks}"}, {"en", "Already written: {blocks}"}}},
        {"Station.block.start", {{"de", "Beginnzeiten"}, {"en", "start times"}}},
        {"Station.block.switch", {{"de", "Schalter"}, {"en", "switches"}}},
        {"Station.block.target", {{"de", "Sollwerte"}, {"en", "targets"}}},
        {"Station.plan.notWritten",
         {{"de", "Nicht geschrieben: der Plan in der Steuerung ließ sich vorher nicht lesen."},
          {"en", "Not written: the controller's plan could not be read first."}}},
        {"Station.plan.readBackMismatch",
         {{"de", "Die Steuerung hat nicht alle Werte übernommen:"}, {"en", "The controller did not take all values:"}}},
        {"Station.plan.readBackFailed",
         {{"de", "Geschrieben, aber das Zurücklesen aus der Steuerung ist fehlgeschlagen."},
          {"en", "Written, but reading back from the controller failed."}}},
        // The plan check's first fault in words, what to do about it, and the question before key 10 writes such a plan.
        {"Station.fault.startsBefore", {{"de", "{shift} beginnt vor {other}."}, {"en", "{shift} starts before {other}."}}},
        {"Station.fault.startsAfter", {{"de", "{shift} beginnt nach {other}."}, {"en", "{shift} starts after {other}."}}},
        {"Station.fault.noLength",
         {{"de", "{shift} ist eingeschaltet, hat aber keine Dauer."}, {"en", "{shift} is on but has no length."}}},
        {"Station.fault.afterMidnight",
         {{"de", "{shift} ist eingeschaltet, beginnt aber erst am {day}."}, {"en", "{shift} is on but starts only on {day}."}}},
        {"Station.fault.sameDay", {{"de", "der {shift}"}, {"en", "{shift}"}}},
        {"Station.fault.adviceOrder", {{"de", "Eine Beginnzeit ändern."}, {"en", "Change a start time."}}},
        {"Station.fault.adviceNoLength",
         {{"de", "Die Schicht ausschalten oder ihren Beginn ändern."}, {"en", "Switch the shift off or change its start."}}},
        {"Station.fault.adviceAfterMidnight",
         {{"de", "Die Schicht ausschalten oder vor Mitternacht beginnen lassen."},
          {"en", "Switch the shift off or let it start before midnight."}}},
        {"Station.fault.writeAsk",
         {{"de", "Der Plan hat Fehler: {fault} Trotzdem schreiben?"}, {"en", "The plan has faults: {fault} Write anyway?"}}},
        // The answers every question may offer.
        {"Station.cancel", {{"de", "Abbrechen"}, {"en", "Cancel"}}},
        {"Station.dismiss", {{"de", "Schließen"}, {"en", "Close"}}},
        // The authority held by an operator acting: released when idle, taken over after a question.
        {"Station.authority.releasedIdle",
         {{"de", "Bedienung nach {seconds} s ohne Eingabe freigegeben."},
          {"en", "Operation released after {seconds} s without input."}}},
        {"Station.authority.takenOver", {{"de", "{who} hat die Bedienung übernommen."}, {"en", "{who} took over operation."}}},
        {"Station.authority.takeOverAsk",
         {{"de", "{who} bedient Maschine {machine}. Übernehmen? Die dort nicht geschriebenen Änderungen werden als "
                 "Entwurf gespeichert."},
          {"en", "{who} is operating machine {machine}. Take over? The changes not written there are kept as a draft."}}},
        {"Station.authority.takeOver", {{"de", "Übernehmen"}, {"en", "Take over"}}},
        // A machine other stations reach too, operated under a lease of the plant's shared store.
        {"Station.authority.heldAt",
         {{"de", "bedient an Station {station} von {who}"}, {"en", "operated at station {station} by {who}"}}},
        {"Station.authority.storeAway",
         {{"de", "Hier nicht bedienbar: die gemeinsame Datenbank der Anlage antwortet nicht."},
          {"en", "Not operable here: the plant's shared store does not answer."}}},
        {"Station.authority.leaseLost",
         {{"de", "Bedienung beendet: die gemeinsame Datenbank der Anlage hat sie nicht rechtzeitig bestätigt."},
          {"en", "Operation ended: the plant's shared store did not confirm it in time."}}},
        // Edits not written, kept as a draft on the trail.
        {"Station.draft.kept",
         {{"de", "Die nicht geschriebenen Änderungen sind als Entwurf gespeichert:"},
          {"en", "The changes not written are kept as a draft:"}}},
        {"Station.draft.lost",
         {{"de", "Die nicht geschriebenen Änderungen ließen sich nicht als Entwurf speichern:"},
          {"en", "The changes not written could not be kept as a draft:"}}},
        {"Station.draft.of", {{"de", "Entwurf von {who}, nicht geschrieben:"}, {"en", "Draft of {who}, not written:"}}},
        {"Station.draft.load", {{"de", "Entwurf laden"}, {"en", "Load draft"}}},
        // The idle logout and its countdown.
        {"Station.login.loggedOutIdle",
         {{"de", "Nach {seconds} s ohne Eingabe abgemeldet."}, {"en", "Logged out after {seconds} s without input."}}},
        {"Station.login.idleLogoutSoon",
         {{"de", "Ohne Eingabe Abmeldung in {seconds} s."}, {"en", "Logging out in {seconds} s without input."}}},
        {"Station.login.idleLogoutDraft",
         {{"de", "Nicht geschriebene Änderungen werden dann als Entwurf gespeichert."},
          {"en", "Changes not written are then kept as a draft."}}},
        {"Station.login.continue", {{"de", "Weiter"}, {"en", "Continue"}}},
        // A past version loaded as pending edits.
        {"Station.plan.notLoaded", {{"de", "Nicht geladen:"}, {"en", "Not loaded:"}}},
        {"Station.plan.noInput", {{"de", "nicht bedienbar"}, {"en", "not editable"}}},
        {"Station.plan.notSwitched", {{"de", "nicht geschaltet"}, {"en", "not switched"}}},
        // A cell and its values as the operator reads them, where the project's texts name no day or shift.
        {"Station.day.1", {{"de", "Sonntag"}, {"en", "Sunday"}}},
        {"Station.day.2", {{"de", "Montag"}, {"en", "Monday"}}},
        {"Station.day.3", {{"de", "Dienstag"}, {"en", "Tuesday"}}},
        {"Station.day.4", {{"de", "Mittwoch"}, {"en", "Wednesday"}}},
        {"Station.day.5", {{"de", "Donnerstag"}, {"en", "Thursday"}}},
        {"Station.day.6", {{"de", "Freitag"}, {"en", "Friday"}}},
        {"Station.day.7", {{"de", "Samstag"}, {"en", "Saturday"}}},
        {"Station.shift", {{"de", "{shift}. Schicht"}, {"en", "Shift {shift}"}}},
        {"Station.field.start", {{"de", "Beginn"}, {"en", "start"}}},
        {"Station.field.switch", {{"de", "Ein/Aus"}, {"en", "on/off"}}},
        {"Station.field.target", {{"de", "Soll"}, {"en", "target"}}},
        {"Station.on", {{"de", "Ein"}, {"en", "on"}}},
        {"Station.off", {{"de", "Aus"}, {"en", "off"}}},
        {"Station.differenceBoth",
         {{"de", "{cell}: geladen {before}, Steuerung {controller}, hier {here}"},
          {"en", "{cell}: loaded {before}, controller {controller}, here {here}"}}},
        {"Station.difference",
         {{"de", "{cell}: Steuerung {controller}, hier {here}"}, {"en", "{cell}: controller {controller}, here {here}"}}},
        // The link to a controller, as every header shows it.
        {"Station.link.unknown", {{"de", "Verbindungsaufbau"}, {"en", "connecting"}}},
        {"Station.link.connected", {{"de", "verbunden"}, {"en", "connected"}}},
        {"Station.link.unreachable", {{"de", "nicht erreichbar seit {since}"}, {"en", "not reachable since {since}"}}},
        {"Station.link.refusing", {{"de", "lehnt ab: {reason}"}, {"en", "refusing: {reason}"}}},
        {"Station.link.slow", {{"de", "langsam: seit {seconds} s keine Antwort"}, {"en", "slow: no answer for {seconds} s"}}},
        // Why a data-server call failed: the operator's line of the reason.
        {"Station.failure.modbus", {{"de", "Steuerung {controller} Einheit {unit}"}, {"en", "controller {controller} unit {unit}"}}},
        {"Station.failure.embedded", {{"de", "Steuerungstabelle {controller}"}, {"en", "controller table {controller}"}}},
        {"Station.failure.register", {{"de", "Register {first}"}, {"en", "register {first}"}}},
        {"Station.failure.registers", {{"de", "Register {first}\u2013{last}"}, {"en", "registers {first}\u2013{last}"}}},
        {"Station.failure.timeout",
         {{"de", "Zeitüberschreitung nach {ms} ms: {who}{registers}"}, {"en", "Time-out after {ms} ms: {who}{registers}"}}},
        {"Station.failure.unreachable", {{"de", "Keine Verbindung{os}: {who}"}, {"en", "No connection{os}: {who}"}}},
        {"Station.failure.noneWithin", {{"de", "keine innerhalb von {ms} ms"}, {"en", "none within {ms} ms"}}},
        {"Station.failure.refused",
         {{"de", "Abgelehnt, Ausnahme {exception} ({name}): {who}{registers}"},
          {"en", "Refused, exception {exception} ({name}): {who}{registers}"}}},
        {"Station.failure.faulty", {{"de", "Fehlerhafte Antwort: {who}{registers}"}, {"en", "Faulty answer: {who}{registers}"}}},
        {"Station.failure.lost",
         {{"de", "Verbindung abgebrochen{os}: {who}{registers}"}, {"en", "Connection lost{os}: {who}{registers}"}}},
        {"Station.failure.file", {{"de", "Dateifehler{os}: {who}"}, {"en", "File error{os}: {who}"}}},
        {"Station.failure.limit", {{"de", "Steuerungstabelle voll: {item}"}, {"en", "Controller table full: {item}"}}},
        {"Station.failure.invalid", {{"de", "Ungültiger Aufruf: {item}"}, {"en", "Invalid call: {item}"}}},
        {"Station.failure.written", {{"de", "; bereits geschrieben: {written}"}, {"en", "; already written: {written}"}}},
        // The system's reasons a link or file failed, by name (linkjson.cpp names them).
        {"Station.os.connectionRefused", {{"de", "Verbindung abgewiesen"}, {"en", "connection refused"}}},
        {"Station.os.hostUnreachable", {{"de", "Rechner nicht erreichbar"}, {"en", "host unreachable"}}},
        {"Station.os.networkUnreachable", {{"de", "Netz nicht erreichbar"}, {"en", "network unreachable"}}},
        {"Station.os.connectionReset", {{"de", "Verbindung zurückgesetzt"}, {"en", "connection reset"}}},
        {"Station.os.connectionClosed", {{"de", "Verbindung geschlossen"}, {"en", "connection closed"}}},
        {"Station.os.timedOut", {{"de", "Zeitüberschreitung"}, {"en", "timed out"}}},
        {"Station.os.diskFull", {{"de", "Datenträger voll"}, {"en", "disk full"}}},
        {"Station.os.quotaExceeded", {{"de", "Kontingent erschöpft"}, {"en", "quota exceeded"}}},
        {"Station.os.readOnly", {{"de", "schreibgeschützt"}, {"en", "read-only file system"}}},
        {"Station.os.permissionDenied", {{"de", "keine Berechtigung"}, {"en", "permission denied"}}},
        {"Station.os.fileTooLarge", {{"de", "Datei zu groß"}, {"en", "file too large"}}},
        {"Station.os.fileExists", {{"de", "Datei besteht bereits"}, {"en", "file exists"}}},
        {"Station.os.isDirectory", {{"de", "ist ein Verzeichnis"}, {"en", "is a directory"}}},
        {"Station.os.symbolicLink", {{"de", "symbolische Verknüpfung"}, {"en", "symbolic link"}}},
        {"Station.os.ioError", {{"de", "Ein-/Ausgabefehler"}, {"en", "input/output error"}}},
        {"Station.os.other", {{"de", "Fehler {number}"}, {"en", "{system}"}}},
        // The exceptions a Modbus controller answers with, by code.
        {"Station.modbus.1", {{"de", "unzulässige Funktion"}, {"en", "illegal function"}}},
        {"Station.modbus.2", {{"de", "unzulässige Adresse"}, {"en", "illegal data address"}}},
        {"Station.modbus.3", {{"de", "unzulässiger Wert"}, {"en", "illegal data value"}}},
        {"Station.modbus.4", {{"de", "Gerätefehler"}, {"en", "server device failure"}}},
        {"Station.modbus.5", {{"de", "quittiert"}, {"en", "acknowledge"}}},
        {"Station.modbus.6", {{"de", "beschäftigt"}, {"en", "server busy"}}},
        {"Station.modbus.8", {{"de", "Speicherfehler"}, {"en", "memory parity error"}}},
        {"Station.modbus.10", {{"de", "Gateway-Pfad nicht verfügbar"}, {"en", "gateway path unavailable"}}},
        {"Station.modbus.11", {{"de", "Gateway-Ziel antwortet nicht"}, {"en", "gateway target failed to respond"}}},
        {"Station.modbus.unknown", {{"de", "unbekannt"}, {"en", "unknown"}}},
        // The calendar: a planned week's changeover, its alarm and what to do; planning panels.
        {"Station.calendar.date", {{"de", "{day}.{month}.{year}"}, {"en", "{year}-{month}-{day}"}}},
        {"Station.calendar.alarm",
         {{"de", "Woche ab {week} nicht geschrieben: {reason}."}, {"en", "Week of {week} not written: {reason}."}}},
        {"Station.calendar.reason.changed-elsewhere",
         {{"de", "der Plan in der Steuerung wurde anderswo geändert"}, {"en", "the controller's plan was changed elsewhere"}}},
        {"Station.calendar.reason.pending-edits",
         {{"de", "ein Bedienfeld hat nicht geschriebene Änderungen"}, {"en", "a panel holds edits not written"}}},
        {"Station.calendar.reason.unreachable",
         {{"de", "die Steuerung ist nicht erreichbar"}, {"en", "the controller cannot be reached"}}},
        {"Station.calendar.reason.no-plan",
         {{"de", "die Woche hat keinen Plan (Vorlage fehlt)"}, {"en", "the week has no plan (its template is missing)"}}},
        {"Station.calendar.reason.write-failed",
         {{"de", "das Schreiben ist fehlgeschlagen"}, {"en", "the write failed"}}},
        {"Station.calendar.reason.audit",
         {{"de", "das Protokoll lässt sich nicht schreiben"}, {"en", "the audit trail cannot be written"}}},
        {"Station.calendar.todo.changed-elsewhere",
         {{"de", "Plan in der Steuerung prüfen, dann die Woche jetzt schreiben oder auslassen."},
          {"en", "Look at the controller's plan, then write the week now or skip it."}}},
        {"Station.calendar.todo.pending-edits",
         {{"de", "Die Änderungen am Bedienfeld schreiben oder verwerfen, dann die Woche jetzt schreiben oder auslassen."},
          {"en", "Write or discard the edits at the panel, then write the week now or skip it."}}},
        {"Station.calendar.todo.unreachable",
         {{"de", "Die Steuerung wieder verbinden, dann die Woche jetzt schreiben oder auslassen."},
          {"en", "Bring the controller back, then write the week now or skip it."}}},
        {"Station.calendar.todo.no-plan",
         {{"de", "Die Woche neu planen oder auslassen."}, {"en", "Plan the week anew or skip it."}}},
        {"Station.calendar.todo.write-failed",
         {{"de", "Die Verbindung zur Steuerung prüfen, dann die Woche jetzt schreiben oder auslassen."},
          {"en", "Check the link to the controller, then write the week now or skip it."}}},
        {"Station.calendar.todo.audit",
         {{"de", "Das Protokoll wieder beschreibbar machen, dann die Woche jetzt schreiben oder auslassen."},
          {"en", "Make the audit trail writable again, then write the week now or skip it."}}},
        {"Station.calendar.missed",
         {{"de", "Verpasst, während die Station gestoppt war."}, {"en", "Missed while the station was stopped."}}},
        {"Station.calendar.writeNow", {{"de", "Jetzt schreiben"}, {"en", "Write now"}}},
        {"Station.calendar.skip", {{"de", "Woche auslassen"}, {"en", "Skip the week"}}},
        {"Station.calendar.plannerOnly",
         {{"de", "Antworten kann ein Planer (Zugriffsstufe {level})."}, {"en", "A planner (access level {level}) can answer."}}},
        {"Station.calendar.inPart",
         {{"de", "Woche ab {week} geschrieben, die laufende Schicht um {time}."},
          {"en", "Week of {week} written, the running shift at {time}."}}},
        {"Station.calendar.retrying",
         {{"de", "Woche ab {week}: Steuerung nicht erreichbar, nächster Versuch um {time}."},
          {"en", "Week of {week}: controller not reachable, next try at {time}."}}},
        {"Station.calendar.planningWeek",
         {{"de", "Planung: {machine}, Woche ab {week}"}, {"en", "Planning: {machine}, week of {week}"}}},
        {"Station.calendar.planningTemplate",
         {{"de", "Planung: Vorlage „{name}“ ({whose})"}, {"en", "Planning: template \"{name}\" ({whose})"}}},
        {"Station.calendar.plantWide", {{"de", "ganze Anlage"}, {"en", "plant-wide"}}},
        {"Station.calendar.planningHint",
         {{"de", "Taste 10 speichert im Kalender, nicht in der Steuerung."},
          {"en", "Key 10 stores into the calendar, not into the controller."}}},
        {"Station.calendar.storedWeek",
         {{"de", "Woche ab {week} für {machine} im Kalender gespeichert."},
          {"en", "Week of {week} for {machine} stored in the calendar."}}},
        {"Station.calendar.storedTemplate",
         {{"de", "Vorlage „{name}“ im Kalender gespeichert."}, {"en", "Template \"{name}\" stored in the calendar."}}},
        {"Station.calendar.notStored",
         {{"de", "Nicht im Kalender gespeichert: {reason}."}, {"en", "Not stored in the calendar: {reason}."}}},
        {"Station.calendar.refused.bad-value", {{"de", "unzulässiger Wert"}, {"en", "a value is not allowed"}}},
        {"Station.calendar.refused.unknown-region", {{"de", "unbekannte Region"}, {"en", "unknown region"}}},
        {"Station.calendar.refused.unknown-template", {{"de", "unbekannte Vorlage"}, {"en", "unknown template"}}},
        {"Station.calendar.refused.unknown-entry", {{"de", "unbekannter Eintrag"}, {"en", "unknown entry"}}},
        {"Station.calendar.refused.overlap", {{"de", "überschneidet andere Tage"}, {"en", "overlaps other days"}}},
        {"Station.calendar.refused.in-use", {{"de", "wird noch verwendet"}, {"en", "still in use"}}},
        {"Station.calendar.refused.closed",
         {{"de", "die Woche hat begonnen oder liegt zu weit voraus"}, {"en", "the week has begun or lies too far ahead"}}},
        {"Station.calendar.refused.bad-file", {{"de", "Datei nicht lesbar"}, {"en", "the file cannot be read"}}},
        {"Station.calendar.refused.unavailable",
         {{"de", "der Kalender ist nicht verfügbar"}, {"en", "the calendar is not available"}}},
    };
    return words;
}

std::optional<std::string> textIn(const TextTable& table, const std::string& key, const std::string& language) {
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    auto t = it->second.find(language);
    if (t == it->second.end()) return std::nullopt;
    return t->second;
}

// One pass over the text: what a field puts in is never read as a field again.
std::string filled(const std::string& text, const TextFields& fields) {
    if (fields.empty()) return text;
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find('{', at);
        size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) break;
        out.append(text, at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        auto field = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        if (field != fields.end())
            out += field->second;
        else
            out.append(text, open, close - open + 1);
        at = close + 1;
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

LanguageTables::LanguageTables(TextTable texts, std::vector<std::string> languages,
                               std::string current)
    : LanguageTables(std::make_shared<const TextTable>(std::move(texts)), std::move(languages), std::move(current)) {}

LanguageTables::LanguageTables(std::shared_ptr<const TextTable> texts, std::vector<std::string> languages,
                               std::string current)
    : texts_(std::move(texts)), languages_(std::move(languages)), current_(std::move(current)) {}

bool LanguageTables::knows(const std::string& code) const {
    for (const auto& l : languages_)
        if (l == code) return true;
    return false;
}

bool LanguageTables::select(const std::string& code) {
    if (!knows(code)) return false;
    if (code != current_) ++selections_;
    current_ = code;
    return true;
}

std::optional<std::string> LanguageTables::find(const std::string& key) const {
    auto it = texts_->find(key);
    if (it == texts_->end()) return std::nullopt;
    const auto& perLanguage = it->second;
    if (auto t = perLanguage.find(current_); t != perLanguage.end()) return t->second;
    for (const auto& code : languages_)
        if (auto t = perLanguage.find(code); t != perLanguage.end()) return t->second;
    return std::nullopt;
}

std::string LanguageTables::text(const std::string& key) {
    if (auto t = find(key)) return *t;
    if (missing_.insert(key).second) spdlog::warn("no text for the key {}", key);
    return key;
}

std::string LanguageTables::footerText(int number, int key) const {
    if (key)
        if (auto t = find("Standard." + std::to_string(number) + "." + std::to_string(key))) return *t;
    if (auto t = find("Standard." + std::to_string(number))) return *t;
    return std::to_string(number);
}

std::string LanguageTables::say(const std::string& key, const TextFields& fields) const {
    std::vector<std::string> order{current_};
    order.insert(order.end(), languages_.begin(), languages_.end());
    order.push_back("en");
    for (const auto& language : order) {
        if (auto t = textIn(*texts_, key, language)) return filled(*t, fields);
        if (auto t = textIn(stationWords(), key, language)) return filled(*t, fields);
    }
    return key;
}

LanguageTables LanguageTables::in(const std::string& language) const {
    return LanguageTables(texts_, languages_, language);
}

}  // namespace corvel::host
