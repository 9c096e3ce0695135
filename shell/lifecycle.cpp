// Show, resize and end of the component.
#include "machine/items.h"
#include "shell/corvel.h"

namespace corvel {

namespace {

// Text shown on footer key k of machine n: n * 100 + 1000 + k, in 16-bit
// arithmetic as the footer bar takes it (machines from 318 on overflow).
int16_t keyTextNumber(int16_t machine, int key) {
    int16_t hundreds = toInt16Rounded(machine * 100.0);
    int16_t base = toInt16Rounded(hundreds + 1000.0);
    return toInt16Rounded(base + static_cast<double>(key));
}

std::string withoutBlanks(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

void Corvel::UserControl_Show() {
    Trap trap(m_.reportAs("UserControl_Show"));
    loadFooterConfiguration(trap);
    trap.step([&] {
        assignPicture(UserControl,
                      m_.LadeBild(ocxName + "\\" + ocxName + "_" + m_.resolutionSuffix + ".bmp"));
    });
    trap.step([&] { IniLesen(); });
    trap.step([&] { EingabeDarstellen(false); });
    trap.step([&] { FußzeileFreigabe(true); });
    subscribePlan(trap);
    showFooterKeys(trap);
}

// The footer keys this machine offers, their pictures and text numbers, from
// the component's own INI file; without the file every key counts as absent.
void Corvel::loadFooterConfiguration(Trap& trap) {
    const std::string machineSection = "Machine" + std::to_string(currentMachine);
    trap.step([&] { m_.OpenIni(ocxName + "\\" + ocxName + ".ini", true, false); });
    for (int key = 1; key <= 10; ++key) {
        FooterKey& entry = footerKeyTable(key - 1);
        const std::string name = "F" + std::to_string(key);
        trap.step([&] { entry.available = m_.InputIniBoolean(machineSection, name, false); });
        if (entry.available)
            trap.step([&] { entry.picture = m_.InputIniString("Footer", name, true); });
        else
            entry.picture = "Standard\\empty_" + m_.resolutionSuffix + ".gif";
        trap.step([&] {
            Fußzeile.set(Prop::KeyTextNumber, Variant(keyTextNumber(currentMachine, key)), key);
        });
    }
    // Key 3 shows the access level: its picture name is completed with it.
    std::string accessPicture;
    trap.step([&] { accessPicture = m_.InputIniString("Footer", "F3", true); });
    footerKeyTable(2).picture = accessPicture + std::to_string(accessLevel) + "_" +
                                m_.resolutionSuffix + ".gif";
    trap.step([&] { m_.CloseIni(); });
}

// A fresh data-server object per show; the one of an earlier show is dropped
// without a further call. Failures here show the data-server message.
void Corvel::subscribePlan(Trap& trap) {
    trap.setDisplay(m_.dataServerMessageDisplay());
    trap.step([&] {
        if (!m_.env().dataServers) throw PlatformError(err::ObjectMissing, "No data server");
        std::unique_ptr<DataServer> fresh = m_.env().dataServers->create();
        if (!fresh) throw PlatformError(err::ObjectMissing, "No data-server object");
        fresh->setOnNewData([this] { StaticDcs_OnNewData(); });
        StaticDcs = std::move(fresh);
    });
    trap.step([&] {
        if (!StaticDcs) throw PlatformError(err::ObjectMissing, "Object variable not set");
        StaticDcs->SubscribeItem(subscriptionItem(dcsTopic, currentMachine), 0,
                                 design::DataServerTimeout);
    });
    trap.setDisplay(m_.reportAs("UserControl_Show"));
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

    if (trap.holds([&] {
            return m_.processVariables().ReadVariable(hostvar::machineCount).toDouble() > 1;
        }))
        picture(9, "Standard\\Machinesymbol_" + machineName + "_" + suffix + ".gif");
    if (accessLevel == 5) picture(4, engine);
    for (int key = 1; key <= 10; ++key) {
        const FooterKey& entry = footerKeyTable(key - 1);
        if (!entry.available && key != 4) continue;
        const std::string name = withoutBlanks(entry.picture);
        if (name.empty()) continue;
        switch (key) {
            case 4:
                if (accessLevel == 5) picture(4, engine);
                break;
            case 1: case 2: case 3: case 7: case 8: case 10:
                picture(key, name);
                enable(key);
                break;
            default:  // 5, 6 and 9 are set elsewhere
                break;
        }
    }
    picture(11, "Standard\\F_Exit_" + suffix + ".gif");
    enable(11);
}

void Corvel::UserControl_Resize() {
    Trap trap(m_.reportAs("UserControl_Resize"));
    restoreComponentSize(trap);
}

void Corvel::UserControl_Terminate() {
    Trap trap(m_.reportAs("UserControl_Terminate"));
    trap.step([&] { Timer.set(Prop::Enabled, Variant(false)); });
    trap.step([&] {
        if (!StaticDcs) throw PlatformError(err::ObjectMissing, "Object variable not set");
        StaticDcs->Unsubscribe();
    });
    StaticDcs.reset();
    // The error log is shared by the process: it is closed after reports and
    // re-created by the next report of any instance.
    trap.ignoreErrors();
    if (m_.errorReportCount > 0) {
        trap.step([&] {
            if (!m_.errorLog) throw PlatformError(err::ObjectMissing, "Object variable not set");
            m_.errorLog->CloseMe();
        });
        m_.errorLog.reset();
    }
}

}  // namespace corvel
