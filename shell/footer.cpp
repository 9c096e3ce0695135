// The footer bar: which keys a machine offers and how they look, locking and
// unlocking them around an input, the confirm keys of pending changes and the
// presses on a key.
#include "editing/editing.h"

namespace corvel {

using footer::acceptKey;
using footer::discardKey;
using footer::loginKey;
using footer::nextMachineKey;
using footer::parameterModeKey;
using footer::parameterModeLevel;

namespace {

// Text shown on footer key k of machine n (footer::keyTextNumber), in 16-bit
// arithmetic as the footer bar takes it (machines from 318 on overflow).
int16_t footerTextNumber(int16_t machine, int key) {
    int16_t hundreds = toInt16Rounded(machine * static_cast<double>(footer::textNumbersPerMachine));
    int16_t base = toInt16Rounded(hundreds + static_cast<double>(footer::firstTextNumber));
    return toInt16Rounded(base + static_cast<double>(key));
}

std::string withoutBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

// The footer keys this machine offers, their pictures and text numbers, from
// the component's own INI file; without the file every key counts as absent.
void Corvel::loadFooterConfiguration(Trap& trap) {
    const std::string machineSection = "Machine" + std::to_string(currentMachine);
    trap.step([&] { m_.OpenIni(ocxName + "\\" + ocxName + ".ini", true, false); });
    for (int key = 1; key <= footer::configuredKeys; ++key) {
        FooterKey& entry = footerKeyTable(key - 1);
        const std::string name = "F" + std::to_string(key);
        trap.step([&] { entry.available = m_.InputIniBoolean(machineSection, name, false); });
        if (entry.available)
            trap.step([&] { entry.picture = m_.InputIniString("Footer", name, true); });
        else
            entry.picture = "Standard\\empty_" + m_.resolutionSuffix + ".gif";
        trap.step([&] {
            Fußzeile.set(Prop::KeyTextNumber, Variant(footerTextNumber(currentMachine, key)), key);
        });
    }
    // The login key shows the access level: its picture name is completed with it.
    std::string accessPicture;
    trap.step([&] { accessPicture = m_.InputIniString("Footer", "F3", true); });
    footerKeyTable(loginKey - 1).picture = accessPicture + std::to_string(accessLevel) + "_" +
                                m_.resolutionSuffix + ".gif";
    trap.step([&] { m_.CloseIni(); });
}

void Corvel::showFooterKeys(Trap& trap) {
    const std::string& suffix = m_.resolutionSuffix;
    const std::string engine = "Standard\\F_engine_" + suffix + ".gif";
    auto picture = [&](int key, const std::string& name) {
        trap.step([&] { Fußzeile.set(Prop::KeyPicture, Variant(name), key); });
    };
    auto enable = [&](int key) {
        trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(true), key); });
    };

    if (trap.holds([&] { return footerKeyRuleHolds(nextMachineKey); }))
        picture(nextMachineKey, "Standard\\Machinesymbol_" + machineName + "_" + suffix + ".gif");
    if (accessLevel == parameterModeLevel) picture(parameterModeKey, engine);
    for (int key = 1; key <= footer::configuredKeys; ++key) {
        const FooterKey& entry = footerKeyTable(key - 1);
        if (!entry.available && key != parameterModeKey) continue;
        const std::string name = withoutBlanks(entry.picture);
        if (name.empty()) continue;
        switch (key) {
            case parameterModeKey:
                if (accessLevel == parameterModeLevel) picture(parameterModeKey, engine);
                break;
            case 1: case 2: case 3: case 7: case 8: case 10:
                picture(key, name);
                enable(key);
                break;
            default:  // 5, 6 and 9 are set elsewhere
                break;
        }
    }
    // The discard key is the exit key while no changes are pending.
    picture(discardKey, "Standard\\F_Exit_" + suffix + ".gif");
    enable(discardKey);
}

void Corvel::FußzeileFreigabe(bool Freigabe) {
    Trap trap(m_.reportAs("FußzeileFreigabe"));
    if (Freigabe)
        unlockFooter(trap);
    else
        lockFooter(trap);
}

// Locking saves the colours it finds, so a second lock saves its own silver.
void Corvel::lockFooter(Trap& trap) {
    for (int key = 1; key <= footer::keyCount; ++key) {
        trap.step([&] { savedKeyColours(key - 1) = Fußzeile.get(Prop::KeyColour, key).toInt32(); });
        trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(false), key); });
        trap.step([&] { Fußzeile.set(Prop::KeyColour, Variant(colour::Silver), key); });
    }
}

// A key whose rule does not hold keeps its enabled state; every key gets its colour back.
void Corvel::unlockFooter(Trap& trap) {
    for (int key = 1; key <= footer::keyCount; ++key) {
        if (trap.holds([&] { return footerKeyRuleHolds(key); }))
            trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(true), key); });
        trap.step([&] { Fußzeile.set(Prop::KeyColour, Variant(savedKeyColours(key - 1)), key); });
    }
}

bool Corvel::footerKeyRuleHolds(int key) {
    switch (key) {
        case parameterModeKey: return accessLevel == parameterModeLevel;
        case nextMachineKey:
            return m_.processVariables().ReadVariable(hostvar::machineCount).toDouble() > 1;
        case discardKey: return true;  // the exit key
        default: return footerKeyTable(key - 1).available;
    }
}

void Corvel::Fußzeile_TasteClick(int16_t key) {
    Trap trap(m_.reportAs("Fußzeile_TasteClick"));
    switch (key) {
        case parameterModeKey:
            if (trap.holds([&] { return editing::noInputOpen(*this) && !confirmKeysActive; }) &&
                accessLevel == parameterModeLevel) {
                parameterMode = !parameterMode;
                int32_t c = parameterMode ? colour::BrightGreen : colour::Silver;
                trap.step([&] { Fußzeile.set(Prop::KeyColour, Variant(c), parameterModeKey); });
            }
            break;
        case acceptKey:
            confirmKeysActive = false;
            if (changesPending) trap.step([&] { WerteSchreiben(); });
            break;
        case discardKey:
            if (confirmKeysActive) {
                confirmKeysActive = false;
                if (changesPending) trap.step([&] { WerteLesen(); });
            }
            break;
        default:
            break;
    }
}

// Keys 10 and 11 become the accept and the discard key. Each write is its own
// step, so one failing key member does not leave the other key unarmed.
void Corvel::armConfirmKeys(Trap& trap) {
    trap.step([&] { Fußzeile.set(Prop::KeyPicture, Variant("Standard\\OK.wmf"), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyPicture, Variant("Standard\\ESC.wmf"), discardKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyTextNumber, Variant(footer::confirmTextNumber), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyTextNumber, Variant(footer::confirmTextNumber), discardKey); });
    confirmKeysActive = true;
    trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(true), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(true), discardKey); });
}

void Corvel::armConfirmKeys() {
    Trap trap(m_.reportAs("armConfirmKeys"));
    armConfirmKeys(trap);
}

void Corvel::restoreFooterKeys(Trap& trap) {
    changesPending = false;
    trap.step([&] { Fußzeile.set(Prop::KeyColour, Variant(colour::Silver), acceptKey); });
    trap.step([&] { Fußzeile.set(Prop::KeyEnabled, Variant(false), acceptKey); });
    savedKeyColours(acceptKey - 1) = colour::Silver;
    trap.step([&] {
        Fußzeile.set(Prop::KeyPicture, Variant(footerKeyTable(acceptKey - 1).picture), acceptKey);
    });
    trap.step([&] {
        std::string exit = "Standard\\F_Exit_" + m_.resolutionSuffix + ".gif";
        Fußzeile.set(Prop::KeyPicture, Variant(exit), discardKey);
    });
    // The numbers showing the component gives the keys.
    for (int key : {acceptKey, discardKey})
        trap.step([&] { Fußzeile.set(Prop::KeyTextNumber, Variant(footerTextNumber(currentMachine, key)), key); });
}

}  // namespace corvel
