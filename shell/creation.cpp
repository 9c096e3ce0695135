// Creation of the component: configuration from the host, the data-server
// configuration file and the controller, then the layout pass.
#include "machine/items.h"
#include "shell/corvel.h"

namespace corvel {

void Corvel::UserControl_Initialize() {
    // Until the release flag has been read, failures show the data-server message.
    Trap trap(m_.dataServerMessageDisplay());
    auto variable = [&](const std::string& name) {
        return m_.processVariables().ReadVariable(name);
    };

    trap.step([&] { ocxName = m_.HoleOCXNamen(); });
    trap.step([&] { m_.processVariables().WriteVariable(hostvar::ocxName, Variant(ocxName)); });
    trap.step([&] { currentMachine = variable(hostvar::currentMachine).toInt16(); });
    trap.step([&] {
        machineName =
            variable(hostvar::machineName(currentMachine)).toString();
    });
    trap.step([&] {
        dcsTopic = m_.LoadIniString(dcs::machineSection(currentMachine), "Topic", dcs::configuration, false, true);
    });
    if (!dcsTopic.empty()) {
        readReleaseFlag(trap);
        trap.setDisplay(m_.reportAs("UserControl_Initialize"));
    }

    trap.step([&] { m_.HoleAufloesung(design::Width); });
    trap.step([&] { timeInputAllowed = variable(hostvar::timeInputAllowed).toBool(); });
    changesPending = false;
    parameterMode = false;
    confirmKeysActive = false;
    for (Widget* input : {&Eingabemaske, &IniEingabe}) {
        trap.step([&] { input->set(Prop::Active, Variant(false)); });
        if (trap.holds([&] { return input->visible(); }))
            trap.step([&] { input->setVisible(false); });
    }
    trap.step([&] { operationPermitted = m_.pathService().permission(); });
    trap.step([&] { accessLevel = variable(hostvar::accessLevel).toInt16(); });
    savedKeyColours.fill(colour::Silver);
    layoutPass(trap);
}

// The controller's release flag, read once through a data-server object of its own.
void Corvel::readReleaseFlag(Trap& trap) {
    std::unique_ptr<DataServer> dcs;
    Variant result;
    trap.step([&] {
        if (!m_.env().dataServers) throw PlatformError(err::ObjectMissing, "No data server");
        dcs = m_.env().dataServers->create();
    });
    trap.step([&] {
        if (!dcs) throw PlatformError(err::ObjectMissing, "Object variable not set");
        dcs->ReadItem(releaseFlagItem(dcsTopic), result, design::DataServerTimeout, 0);
    });
    if (!result.isEmpty())
        trap.step([&] { controllerInputEnabled = releasesInput(result); });
    dcs.reset();
}

}  // namespace corvel
