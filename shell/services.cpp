// The module's common services: error reports, file and picture lookup, the
// component's own name, and the shared objects created on first use.
#include <limits>

#include "shell/mglobal.h"

namespace corvel {

MGlobal::MGlobal(Environment env)
    : iniSections(1),  // record 0 holds the entries before the first heading
      iniEntries(1),
      presetTable(maxPresetRows),
      env_(std::move(env)) {}

MGlobal::~MGlobal() = default;

PathService& MGlobal::pathService() {
    if (!pathService_) {
        if (!env_.createPathService) throw PlatformError(err::ObjectMissing, "No path service");
        pathService_ = env_.createPathService();
    }
    return *pathService_;
}

ProcessVariables& MGlobal::processVariables() {
    if (!processVariables_) {
        if (!env_.createProcessVariables)
            throw PlatformError(err::ObjectMissing, "No process-variable object");
        processVariables_ = env_.createProcessVariables();
    }
    return *processVariables_;
}

MessageBox& MGlobal::messageBox() {
    if (!env_.messageBox) throw PlatformError(err::ObjectMissing, "No message box");
    return *env_.messageBox;
}

Language& MGlobal::language() {
    if (!env_.language) throw PlatformError(err::ObjectMissing, "No language selector");
    return *env_.language;
}

std::string MGlobal::errorReportText(const std::string& procedureName) const {
    return "###U:" + errorUser + "### ###B:" + (errorFlag ? "true" : "false") + "### ###F:" +
           std::to_string(errorCode) + "###" + procedureName;
}

void MGlobal::ErrMessage(double number, const std::string& description, const std::string& source,
                         const std::string& procedureName) {
    // The log is shared by the process. One that cannot be created, that fails,
    // or that an ending instance has released drops the report and is created
    // anew with the next one: no error reaches the reporting handler.
    Trap quiet{ErrorDisplay{}};
    bool first = false;
    if (errorReportCount == 0 || !errorLog) {
        first = true;
        errorLog.reset();
        quiet.step([&] {
            if (!env_.createErrorLog) throw PlatformError(err::ObjectMissing, "No error log");
            errorLog = env_.createErrorLog();
        });
    }
    const std::string text = errorReportText(procedureName);
    if (errorLog) {
        double n = number;
        std::string desc = description, src = source;
        if (!quiet.step([&] { errorLog->ErrMessage(n, desc, src, text, first); })) errorLog.reset();
    }
    // Only comparisons with 0 matter; stay positive past the 16-bit range.
    if (errorReportCount < std::numeric_limits<int16_t>::max()) ++errorReportCount;
}

ErrorDisplay MGlobal::reportAs(std::string procedureName) {
    return [this, procedureName](const PlatformError& e) {
        ErrMessage(static_cast<double>(e.number()), e.description(), e.source(), procedureName);
    };
}

ErrorDisplay MGlobal::reportAs(const char* procedureName) {
    return [this, procedureName](const PlatformError& e) {
        ErrMessage(static_cast<double>(e.number()), e.description(), e.source(), procedureName);
    };
}

const std::string& MGlobal::languageText(const std::string& key) {
    Language& lang = language();
    const std::optional<uint64_t> version = lang.textsVersion();
    if (!version) {
        // Nothing may be kept: the slot holds this one text until the next call.
        keptTexts_.language = nullptr;
        keptTexts_.byKey.clear();
        return keptTexts_.byKey[key] = lang.text(key);
    }
    if (keptTexts_.language != &lang || keptTexts_.version != *version) {
        keptTexts_.byKey.clear();
        keptTexts_.language = &lang;
        keptTexts_.version = *version;
    }
    if (auto it = keptTexts_.byKey.find(key); it != keptTexts_.byKey.end()) return it->second;
    std::string text = lang.text(key);  // a failure throws before anything is kept
    return keptTexts_.byKey.emplace(key, std::move(text)).first->second;
}

void MGlobal::showMessage(const std::string& text) {
    Trap quiet{ErrorDisplay{}};  // no message box: nothing to show it on
    quiet.step([&] { messageBox().show(text); });
}

void MGlobal::showDataServerMessage() {
    Trap quiet{ErrorDisplay{}};
    std::string text = quiet.value([&] { return language().text(textkey::standard(textkey::dataServerMessage)); }, std::string());
    showMessage("'Global.xls' " + text);
}

ErrorDisplay MGlobal::dataServerMessageDisplay() {
    return [this](const PlatformError&) { showDataServerMessage(); };
}

std::string MGlobal::HoleDateiNamen(const std::string& fileName) {
    Trap trap(reportAs("HoleDateiNamen"));
    std::string full;
    trap.step([&] { full = pathService().ResolvePath(fileName); });
    if (trap.holds([&] { return env_.files && env_.files->isPlainFile(full); })) return full;
    trap.step([&] { messageBox().show("File '" + full + "' can not be loaded !"); });
    return "";
}

MGlobal::PicturePass::PicturePass(MGlobal& m) : m_(m) {
    if (m_.picturePasses_++ == 0 && m_.env_.files) m_.env_.files->beginLooks();
}

MGlobal::PicturePass::~PicturePass() {
    if (--m_.picturePasses_ > 0) return;
    m_.passPictures_.clear();
    if (m_.env_.files) m_.env_.files->endLooks();
}

PicturePtr MGlobal::LadeBild(const std::string& fileName) {
    if (picturePasses_ > 0)
        for (const auto& [name, picture] : passPictures_)
            if (name == fileName) return picture;
    PicturePtr result;
    Trap quiet{ErrorDisplay{}};
    auto resolved = [&] { return pathService().ResolvePath(fileName); };
    bool loaded = quiet.step([&] {
        std::string full = resolved();
        if (!env_.files) throw PlatformError(err::ObjectMissing, "No picture loader");
        result = env_.files->loadPicture(full);
    });
    if (!loaded) {
        result.reset();
        // The name is resolved a second time for the message; a name the path
        // service refuses is shown as given, so the operator still learns which.
        std::string shown = quiet.value(resolved, fileName);
        showMessage("Picture '" + shown + "' can not be loaded !");
    } else if (picturePasses_ > 0) {
        passPictures_.emplace_back(fileName, result);
    }
    return result;
}

std::string MGlobal::HoleOCXNamen() {
    // A host that names no file takes the name the component was built with.
    return env_.ownFileName.empty() ? std::string(componentFileName) : env_.ownFileName;
}

}  // namespace corvel
