// Show, resize and end of the component.
#include "machine/items.h"
#include "shell/corvel.h"

namespace corvel {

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
