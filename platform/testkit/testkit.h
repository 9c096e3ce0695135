// Stand-ins of the platform for tests: everything records what the component
// did and can be told to fail.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/services.h"
#include "platform/variant.h"

namespace corvel::testkit {

class RecordingMessageBox : public MessageBox {
public:
    void show(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

struct ErrorReport {
    double number;
    std::string description;
    std::string source;
    std::string text;
    bool first;
};

// Shared record of every error log the module creates.
struct ErrorLogRecord {
    std::vector<ErrorReport> reports;
    int created = 0;
    int closed = 0;
    bool failCreate = false;
    bool failReport = false;
};

class RecordingErrorLog : public ErrorLog {
public:
    explicit RecordingErrorLog(std::shared_ptr<ErrorLogRecord> r) : record_(std::move(r)) {}
    void ErrMessage(double& number, std::string& description, std::string& source,
                    const std::string& text, bool first) override;
    void CloseMe() override { ++record_->closed; }

private:
    std::shared_ptr<ErrorLogRecord> record_;
};

class MemoryProcessVariables : public ProcessVariables {
public:
    Variant ReadVariable(const std::string& name) override;
    void WriteVariable(const std::string& name, const Variant& value) override;
    std::map<std::string, Variant> values;
    std::set<std::string> failing;  // reads and writes of these throw
};

class SettableClock : public Clock {
public:
    Date now() override { return time; }
    // Sets a local date and time.
    void set(int year, int month, int day, int hour, int minute, int second = 0);
    Date time{46023.25};  // some Thursday morning
};

// A container that counts every access that may change it, so that a test's
// edits of the texts reach the component's kept texts.
template <class Base>
class ChangeCounted : public Base {
public:
    using Base::Base;
    ChangeCounted& operator=(std::initializer_list<typename Base::value_type> items) {
        ++changes;
        Base::operator=(items);
        return *this;
    }
    template <class K>
    auto& operator[](K&& key) {
        ++changes;
        return Base::operator[](std::forward<K>(key));
    }
    template <class... A>
    auto insert(A&&... a) {
        ++changes;
        return Base::insert(std::forward<A>(a)...);
    }
    template <class... A>
    auto emplace(A&&... a) {
        ++changes;
        return Base::emplace(std::forward<A>(a)...);
    }
    template <class... A>
    auto erase(A&&... a) {
        ++changes;
        return Base::erase(std::forward<A>(a)...);
    }
    void clear() {
        ++changes;
        Base::clear();
    }
    uint64_t changes = 0;
};

// Texts by key; an unknown key gives the key itself, a failing key throws.
class MapLanguage : public Language {
public:
    std::string text(const std::string& key) override;
    std::optional<uint64_t> textsVersion() const override { return texts.changes + failing.changes; }
    ChangeCounted<std::map<std::string, std::string>> texts;
    ChangeCounted<std::set<std::string>> failing;
    int lookups = 0;
};

class MemoryPathService : public PathService {
public:
    // Resolves "a\b" to root + "/a/b"; names with ".." throw; drive names stay as given.
    std::string ResolvePath(const std::string& fileName) override;
    bool permission() override { return permitted; }
    std::string root = "/project";
    bool permitted = true;
};

// Files held in memory under their full names.
class MemoryFileSystem : public FileSystem {
public:
    bool isPlainFile(const std::string& fullPath) override { return files.count(fullPath) != 0; }
    PicturePtr loadPicture(const std::string& fullPath) override;
    std::unique_ptr<LineReader> openText(const std::string& fullPath) override;
    std::string privateProfileString(const std::string& section, const std::string& key,
                                     const std::string& defaultText, const std::string& fileName,
                                     int size) override;
    std::map<std::string, std::string> files;  // full path -> content
    // Every picture name counts as loadable unless listed here.
    std::set<std::string> unloadablePictures;
    bool allPicturesLoad = true;
    // privateProfileString answers: (file, section, key) -> value
    std::map<std::tuple<std::string, std::string, std::string>, std::string> profiles;
    std::vector<std::string> pictureLoads;
};

// One call the component made on a fake data server.
struct DataServerCall {
    std::string op;  // "SubscribeItem", "Unsubscribe", "GetRangeValues", "ReadItem", "WriteItem"
    std::string item;
    int range = -1;
    Variant values;
    int32_t timeout = 0;
};

// The shared state of all fake data servers of one test.
struct FakeDataServerState {
    std::vector<DataServerCall> calls;
    // Scripted answers.
    std::map<int, Variant> ranges;          // GetRangeValues by range index
    std::map<std::string, Variant> reads;   // ReadItem by item
    std::set<std::string> failingOps;       // ops that throw (by op name)
    std::set<std::string> failingItems;     // WriteItem/ReadItem of these items throw
    std::set<int> failingRanges;
    int created = 0;
    class FakeDataServer* subscriber = nullptr;  // the last object that subscribed
};

class FakeDataServer : public DataServer {
public:
    explicit FakeDataServer(std::shared_ptr<FakeDataServerState> s) : s_(std::move(s)) {}
    ~FakeDataServer() override;
    void SubscribeItem(const std::string& item, int32_t flags, int32_t timeout) override;
    void Unsubscribe() override;
    void GetRangeValues(int16_t range, Variant& values, int32_t a, int32_t b, int32_t c) override;
    void ReadItem(const std::string& item, Variant& result, int32_t timeout, int32_t flags) override;
    void WriteItem(const std::string& item, const Variant& values, int32_t timeout) override;
    // Raises OnNewData as the data server would.
    void fire() { raiseOnNewData(); }

private:
    void maybeFail(const std::string& op, const std::string& item = "");
    std::shared_ptr<FakeDataServerState> s_;
};

class FakeDataServerFactory : public DataServerFactory {
public:
    explicit FakeDataServerFactory(std::shared_ptr<FakeDataServerState> s) : s_(std::move(s)) {}
    std::unique_ptr<DataServer> create() override {
        ++s_->created;
        return std::make_unique<FakeDataServer>(s_);
    }

private:
    std::shared_ptr<FakeDataServerState> s_;
};

// A whole station of fakes: hand env() to MGlobal.
struct Station {
    Station();
    Environment env();
    // A station on a real project folder: the Linux services of the folder
    // (path service, files and pictures, error log file) with this station's
    // message box, language, clock, process variables and data servers. The
    // database is the caller's to add. (platform/testkit/linux_station.cpp)
    Environment onProject(const std::filesystem::path& projectDir);

    RecordingMessageBox messages;
    std::shared_ptr<ErrorLogRecord> errorLog = std::make_shared<ErrorLogRecord>();
    std::shared_ptr<MemoryProcessVariables> variables = std::make_shared<MemoryProcessVariables>();
    SettableClock clock;
    MapLanguage language;
    MemoryFileSystem files;
    std::shared_ptr<MemoryPathService> paths = std::make_shared<MemoryPathService>();
    std::shared_ptr<FakeDataServerState> dataServer = std::make_shared<FakeDataServerState>();
    FakeDataServerFactory dataServers{dataServer};
    DatabaseEngine* database = nullptr;
    float twipsPerPixel = 15.0f;
};

// A 4 x 7 range array (column = shift - 1, row = day - 1) from 28 values in cell order.
Variant planRange(const std::vector<Variant>& cellValues);
// Start times in cell order as "hh:mm" texts -> a range of date/time values.
Variant timeRange(const std::vector<std::string>& hhmm);

}  // namespace corvel::testkit
