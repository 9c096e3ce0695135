// What the component requires of its surroundings. Every method states its
// contract in one sentence; a failure is always a thrown PlatformError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/design_facts.h"
#include "platform/variant.h"

namespace corvel {

class DatabaseEngine;  // platform/database.h

// The host's process variables ("Ch-1.intern<.passwort>", ...).
class ProcessVariables {
public:
    virtual ~ProcessVariables() = default;
    // Current value; a variable that does not exist throws.
    virtual Variant ReadVariable(const std::string& name) = 0;
    // The variable holds value afterwards.
    virtual void WriteVariable(const std::string& name, const Variant& value) = 0;
};

// The language selector's text lookup (member 34 of the selector).
class Language {
public:
    virtual ~Language() = default;
    // Text of a key such as "@Corvel.21" in the current language; throws when the lookup fails.
    virtual std::string text(const std::string& key) = 0;
    // A number that changes whenever a key may give another text (another language, other
    // tables), so that texts once given can be kept until then; none when any lookup may
    // give another text at any time.
    virtual std::optional<uint64_t> textsVersion() const { return std::nullopt; }
};

// The host's path service over the project folder.
class PathService {
public:
    virtual ~PathService() = default;
    // Full path of a project file for a short name such as "Standard\x.gif"; throws for
    // a name that would leave the project folder. Does not check that the file exists.
    virtual std::string ResolvePath(const std::string& fileName) = 0;
    // True when the plan may be operated at this station.
    virtual bool permission() = 0;
};

// The maker's error log, called by name.
class ErrorLog {
public:
    virtual ~ErrorLog() = default;
    // Stores one report; first is true on the call that follows the log's creation.
    virtual void ErrMessage(double& number, std::string& description, std::string& source,
                            const std::string& text, bool first) = 0;
    // Closes the log; the object is released afterwards.
    virtual void CloseMe() = 0;
};

// A loaded picture: the resolved file it came from and its format.
struct Picture {
    std::string path;    // as resolved by the path service
    std::string format;  // "gif", "bmp", "png", "svg", "wmf"; "" for the empty picture
};
using PicturePtr = std::shared_ptr<const Picture>;

// Operating-system services of files, pictures and profiles.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // True when a plain file (no folder, hidden or system file) of that full name exists.
    virtual bool isPlainFile(const std::string& fullPath) = 0;
    // Loads a picture; an empty name gives the empty picture; throws for anything unloadable.
    virtual PicturePtr loadPicture(const std::string& fullPath) = 0;
    // Opens a text file for line-wise reading; throws when it cannot be opened.
    class LineReader {
    public:
        virtual ~LineReader() = default;
        // Next line without its line end; false at the end of the file; throws on a read error.
        virtual bool next(std::string& line) = 0;
    };
    virtual std::unique_ptr<LineReader> openText(const std::string& fullPath) = 0;
    // The private-profile lookup: the value of key in section of file, cut to size - 1
    // characters; defaultText (with trailing blanks dropped) when nothing is found.
    virtual std::string privateProfileString(const std::string& section, const std::string& key,
                                             const std::string& defaultText,
                                             const std::string& fileName, int size) = 0;
    // Between the two, on the calling thread, pictures and resolved names may be taken as
    // they were at the first look (one event showing many cells): a change meanwhile
    // is seen by the looks after endLooks. The pairs nest.
    virtual void beginLooks() {}
    virtual void endLooks() {}
};

// The wall clock.
class Clock {
public:
    virtual ~Clock() = default;
    // Local date and time now.
    virtual Date now() = 0;
};

// Message boxes of the host: an OK button only and no caption of their own.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Shows the text; returns at once (the box is modal for the operator, not for the caller).
    virtual void show(const std::string& text) = 0;
};

// The machine data server: the controller's data as cells addressed by item strings.
class DataServer {
public:
    virtual ~DataServer() = default;
    // Watches the item; OnNewData is raised later. Throws on an error result.
    virtual void SubscribeItem(const std::string& item, int32_t flags, int32_t timeout) = 0;
    // Ends the subscription of this object; no further OnNewData.
    virtual void Unsubscribe() = 0;
    // Values of one range of the subscribed item: a 2-D array (column, row), lower bounds 0.
    virtual void GetRangeValues(int16_t range, Variant& values, int32_t a, int32_t b,
                                int32_t c) = 0;
    // Reads an item into a 2-D array whose element (0, 0) is the first cell.
    virtual void ReadItem(const std::string& item, Variant& result, int32_t timeout,
                          int32_t flags) = 0;
    // Writes a 1-D array of values to the cells of the item in value order.
    virtual void WriteItem(const std::string& item, const Variant& values, int32_t timeout) = 0;

    // The event sink of OnNewData; the data server calls it on the UI thread.
    void setOnNewData(std::function<void()> handler) { onNewData_ = std::move(handler); }

protected:
    void raiseOnNewData() {
        if (onNewData_) onNewData_();
    }

private:
    std::function<void()> onNewData_;
};

// Creates data-server objects (the component makes a new one per show and per write).
class DataServerFactory {
public:
    virtual ~DataServerFactory() = default;
    virtual std::unique_ptr<DataServer> create() = 0;
};

// The process-level surroundings the host hands to the module state.
struct Environment {
    std::function<std::unique_ptr<PathService>()> createPathService;
    std::function<std::unique_ptr<ErrorLog>()> createErrorLog;
    std::function<std::unique_ptr<ProcessVariables>()> createProcessVariables;
    FileSystem* files = nullptr;
    Clock* clock = nullptr;
    MessageBox* messageBox = nullptr;
    Language* language = nullptr;
    DataServerFactory* dataServers = nullptr;
    DatabaseEngine* database = nullptr;
    // The screen's twips per pixel.
    float twipsPerPixelX = 15.0f;
    float twipsPerPixelY = 15.0f;
    // The component's own file name without folder and extension.
    std::string ownFileName = componentFileName;
};

}  // namespace corvel
